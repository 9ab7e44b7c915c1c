#include "collect/imap_collector.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "collect/header_addresses.h"
#include "collect/remote_mailbox.h"
#include "collect/remote_client.h"
#include "common/ascii.h"
#include "common/dialup.h"
#include "common/eventlog.h"
#include "common/settings.h"

namespace {

// Longest line of a reply taken.
constexpr size_t kMaxLine = 64 * 1024;

// One reply: its untagged lines (a literal inside one is kept in place,
// its bytes following the "{n}" line, unless it went to a sink) and the
// tagged line.
struct ImapReply {
  std::vector<std::string> untagged;
  std::string tagged;       // the text after the tag and its blank
  bool sunk = false;        // a message's text went whole to the sink
  bool Ok() const { return AsciiStartsWithNoCase(tagged, "OK"); }
};

// Where the first message text of a reply (the literal of a "BODY[]" item)
// goes as it arrives, straight into its spool file, instead of into the
// reply. One larger than
// `limit` bytes (0: no limit) breaks the dialogue off before any of it is
// read: the server announced a size within the limit, and memory and disk
// are not its to decide.
struct LiteralSink {
  std::function<void(std::string_view piece)> write;
  long long limit = 0;
};

// The announced size of a literal that ends `line` ("{n}" CRLF), or -1.
long long LiteralSize(const std::string& line) {
  if (line.size() < 5 || line.compare(line.size() - 3, 3, "}\r\n") != 0) return -1;
  size_t open = line.rfind('{');
  if (open == std::string::npos) return -1;
  std::string digits = line.substr(open + 1, line.size() - 3 - open - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 15) return -1;
  return std::strtoll(digits.c_str(), nullptr, 10);
}

// Whether the literal announced at the end of `line` is a "BODY[]" item's.
bool IsBodyLiteral(const std::string& line) {
  std::string_view before(line.data(), line.rfind('{'));
  while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
  return AsciiEndsWithNoCase(before, "BODY[]");
}

// An IMAP quoted string; false for a text no quoted string can carry.
bool Quoted(const std::string& text, std::string& out) {
  out = "\"";
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return true;
}

// The number after `name` and a blank in `text` (any case); -1 when missing.
long long NumberAfter(const std::string& text, const char* name) {
  size_t at = AsciiFindNoCase(text, name);
  if (at == std::string::npos) return -1;
  size_t i = at + std::char_traits<char>::length(name);
  while (i < text.size() && text[i] == ' ') ++i;
  size_t end = i;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  if (end == i || end - i > 15) return -1;
  return std::strtoll(text.substr(i, end - i).c_str(), nullptr, 10);
}

class Dialogue {
 public:
  explicit Dialogue(const MailboxRun& run) : run_(run), reader_(run.sock) {}

  void Log(int32_t level, const char* marker, const std::string& text) {
    WriteLogLine(level, 0, run_.serverAddress.c_str(), nullptr, marker, text.c_str(),
                 static_cast<int32_t>(text.size()), "i", run_.logUser.empty() ? nullptr : run_.logUser.c_str(),
                 false);
  }

  bool Greeting() {
    std::string line;
    if (!reader_.ReadLine(line, kMaxLine)) return Broken("No greeting from the server");
    Log(4, "-->", line);
    return AsciiStartsWithNoCase(line, "* OK") || AsciiStartsWithNoCase(line, "* PREAUTH");
  }

  // Sends "<tag> <command>" (logged as `shown` when given) and reads the
  // reply up to its tagged line. False when the connection broke; the
  // reply's own verdict is in reply.Ok().
  bool Command(const std::string& command, ImapReply& reply, const std::string& shown = "",
               const LiteralSink* sink = nullptr) {
    char tag[16];
    std::snprintf(tag, sizeof tag, "I%03d", ++counter_);
    const std::string line = std::string(tag) + " " + command + "\r\n";
    Log(4, "<--", shown.empty() ? line : std::string(tag) + " " + shown + "\r\n");
    if (!SendRemote(run_.sock, line)) return Broken("Cannot send to the server");
    return Read(tag, reply, sink);
  }

  bool Broken(const std::string& why) {
    Log(1, "***", why + "; the dialogue is broken off\r\n");
    return false;
  }

 private:
  bool Read(const std::string& tag, ImapReply& reply, const LiteralSink* sink) {
    const std::string tagged = tag + " ";
    std::string line;
    for (;;) {
      if (!reader_.ReadLine(line, kMaxLine)) return Broken("No complete reply from the server");
      if (line.compare(0, tagged.size(), tagged) == 0) {
        Log(4, "-->", line);
        reply.tagged = line.substr(tagged.size());
        return true;
      }
      std::string response = line;
      // A response may carry literals: each announced count is read whole
      // before the rest of its response line. Only the sink's literal may
      // be large; any other is kept in the reply, within a line's bound.
      const bool logData = GetServerSettings()->LogLevel >= 5;
      for (long long n = LiteralSize(line); n >= 0; n = LiteralSize(line)) {
        const std::string size = std::to_string(n) + " bytes";
        if (sink && !reply.sunk && IsBodyLiteral(line)) {
          if (sink->limit > 0 && n > sink->limit) return Broken("A literal of " + size + " is over the size limit");
          const bool whole = reader_.ReadExactly(static_cast<size_t>(n), [&](std::string_view piece) {
            if (logData) Log(5, "<DATA>", std::string(piece));
            sink->write(piece);
            return true;
          });
          if (!whole) return Broken("A literal of " + size + " did not arrive whole");
          reply.sunk = true;
        } else {
          if (static_cast<size_t>(n) > kMaxLine) return Broken("A literal of " + size + " is more than a reply holds");
          std::string bytes;
          if (!reader_.ReadExactly(static_cast<size_t>(n), bytes))
            return Broken("A literal of " + size + " did not arrive whole");
          if (logData) Log(5, "<DATA>", bytes);
          response += bytes;
        }
        if (!reader_.ReadLine(line, kMaxLine)) return Broken("No complete reply from the server");
        response += line;
      }
      Log(4, "-->", line);
      reply.untagged.push_back(std::move(response));
    }
  }

  const MailboxRun& run_;
  RemoteReader reader_;
  int counter_ = 0;
};

}  // namespace

bool FetchImapMailbox(const MailboxRun& run, const CollectRouter& route) {
  const ACCOUNTSTRUCT& a = *run.account;
  Dialogue d(run);
  if (!d.Greeting()) return false;
  std::string login, password;
  if (!Quoted(run.login, login) || !Quoted(run.password, password))
    return d.Broken("The login cannot be sent in a quoted string");
  ImapReply reply;
  if (!d.Command("LOGIN " + login + " " + password, reply, "LOGIN " + login + " **********") || !reply.Ok())
    return false;
  reply = ImapReply();
  if (!d.Command("SELECT INBOX", reply) || !reply.Ok()) return false;
  long long count = 0, validity = -1;
  for (const std::string& u : reply.untagged) {
    if (AsciiFindNoCase(u, " EXISTS") != std::string::npos) count = std::strtoll(u.c_str() + 2, nullptr, 10);
    if (AsciiFindNoCase(u, "[UIDVALIDITY ") != std::string::npos) validity = NumberAfter(u, "[UIDVALIDITY");
  }
  // UIDs name messages lastingly only with the mailbox's UIDVALIDITY.
  RemoteMailbox box(run, CollectorProtocol::Imap4, validity >= 0,
                    [&d](int32_t level, const std::string& text) { d.Log(level, "***", text); });
  auto flagDeleted = [&](const std::string& n, const std::string& id) {
    reply = ImapReply();
    if (!d.Command("STORE " + n + " +FLAGS (\\Deleted)", reply)) return false;
    if (reply.Ok() && !id.empty()) box.RemovalAsked(id);
    if (!reply.Ok()) d.Log(1, "***", "Message " + n + " could not be flagged for removal\r\n");
    return true;
  };

  for (long long i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    reply = ImapReply();
    if (!d.Command("FETCH " + n + " (UID RFC822.SIZE)", reply)) return false;
    if (!reply.Ok() || reply.untagged.empty()) {
      box.NotListed();
      continue;
    }
    const std::string info = reply.untagged.front();
    const long long uidValue = NumberAfter(info, "UID");
    const std::string uid = uidValue >= 0 ? std::to_string(uidValue) : std::string();
    std::string id;
    if (box.keepsLedger() && !uid.empty()) {
      id = std::to_string(validity) + "/" + uid;
      box.Present(id);
    } else {
      box.NotListed();
    }
    switch (box.Look(uid, id, n)) {
      case RemoteMailbox::Next::Skip:
        continue;
      case RemoteMailbox::Next::RemoveOnly:
        if (!flagDeleted(n, id)) return false;
        continue;
      case RemoteMailbox::Next::Fetch:
        break;
    }
    if (!box.WithinLimit(std::max<long long>(NumberAfter(info, "RFC822.SIZE"), 0), n)) continue;
    // The message goes to its spool file as it arrives.
    CollectSpool spool;
    CollectedHeaderScanner scanner(a.Flags, run.shared, kImapAddressForm);
    const LiteralSink body{[&](std::string_view piece) {
                             spool.Write(piece);
                             scanner.Feed(piece);
                           },
                           run.sizeLimit};
    reply = ImapReply();
    if (!d.Command("FETCH " + n + " (BODY[])", reply, "", &body)) return false;
    if (!reply.Ok() || !reply.sunk) {
      d.Log(1, "***", "Message " + n + " was refused; it stays on the server\r\n");
      continue;
    }
    std::string marker = "<BYTES>" + std::to_string(spool.size());
    d.Log(3, marker.c_str(), "Transfer of " + std::to_string(spool.size()) + " bytes completed");
    DeliveryOutcome outcome;
    if (spool.ok()) {
      CollectedMessage m;
      m.spool = &spool;
      m.originator = scanner.Originator();
      m.recipients = scanner.Recipients();
      CollectedDeliveryRules rules;
      rules.sharedPeer = false;
      outcome = box.Deliver(id, n, m, route, rules);
    }
    if (box.LetGo(uid, id, n, outcome) && !flagDeleted(n, id)) return false;
  }
  // CLOSE removes what was flagged; without it nothing is expunged.
  reply = ImapReply();
  if (!d.Command("CLOSE", reply)) return false;
  if (reply.Ok()) box.Confirmed();
  reply = ImapReply();
  return d.Command("LOGOUT", reply);
}

CollectorKind ImapCollectorKind(CollectRouter route, std::function<bool()> stopping) {
  CollectorKind k;
  k.logPrefix = "i";
  k.rasOwner = kRasOwnerImap4;
  int32_t port = GetImap4Settings()->PortEx;
  k.port = port > 0 ? port : 143;
  k.perUserLogin = [](const ACCOUNTSTRUCT& a, const USERSTRUCT& u, MailboxRun& run) {
    run.logUser = (a.Flags & AccountFlagUserAlias) ? u.Alias : u.Account;
    if (a.Flags & AccountFlagUserLogin) {
      run.login = u.Alias;
      run.password = u.Password;
    }
  };
  k.fetch = [route = std::move(route)](const MailboxRun& run) { return FetchImapMailbox(run, route); };
  k.stopping = std::move(stopping);
  return k;
}

bool ImapCollectAccountThread(const CollectionRequest& request, RemoteAccountTable& table, CollectRouter route,
                              std::function<bool()> stopping) {
  return RunAccountCollection(request, table, ImapCollectorKind(std::move(route), std::move(stopping)));
}
