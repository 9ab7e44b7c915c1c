#include "pop3/fetcher.h"

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "collect/header_addresses.h"
#include "collect/remote_mailbox.h"
#include "collect/remote_client.h"
#include "common/ascii.h"
#include "common/dialup.h"
#include "common/dotstuff.h"
#include "common/eventlog.h"
#include "common/settings.h"
#include "pop3/router.h"

namespace {

// Longest reply line taken (the reply buffer of the dialogue).
constexpr size_t kMaxReply = 4799;

class Dialogue {
 public:
  Dialogue(const MailboxRun& run) : run_(run), reader_(run.sock) {}

  void Log(int32_t level, const char* marker, const std::string& text) {
    WriteLogLine(level, 0, run_.serverAddress.c_str(), nullptr, marker, text.c_str(),
                 static_cast<int32_t>(text.size()), "p", run_.logUser.empty() ? nullptr : run_.logUser.c_str(),
                 false);
  }

  // One reply line; false when it is missing or too long.
  bool Reply(std::string& reply) {
    if (!reader_.ReadLine(reply, kMaxReply)) {
      Log(1, "***", "No reply from the server; the dialogue is broken off\r\n");
      return false;
    }
    Log(4, "-->", reply);
    return true;
  }

  // Sends `command` (logged as `shown`) and reads the reply; true when it
  // begins with "+OK".
  bool Command(const std::string& command, std::string& reply, const std::string& shown = "") {
    Log(4, "<--", shown.empty() ? command : shown);
    if (!SendRemote(run_.sock, command)) return false;
    return Reply(reply) && AsciiStartsWithNoCase(reply, "+OK");
  }

  RemoteReader& reader() { return reader_; }

 private:
  const MailboxRun& run_;
  RemoteReader reader_;
};

// The words of a reply line.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n')) ++i;
    size_t end = line.find_first_of(" \t\r\n", i);
    if (end == std::string::npos) end = line.size();
    if (end > i) out.push_back(line.substr(i, end - i));
    i = end;
  }
  return out;
}

bool ParseNumber(const std::string& word, long long& out) {
  if (word.empty()) return false;
  char* end = nullptr;
  out = std::strtoll(word.c_str(), &end, 10);
  return end && *end == '\0';
}

enum class Retrieved { Whole, Refused, Broken };

// RETR: the message into `spool`, unstuffed, up to its end marker. The
// server listed it within the run's size limit (`limit` bytes, 0: none):
// one that goes on past the limit is broken off, whatever it said.
Retrieved Retrieve(Dialogue& d, int n, int64_t limit, CollectSpool& spool, CollectedHeaderScanner& scanner) {
  std::string status;
  if (!d.Command("RETR " + std::to_string(n) + "\r\n", status)) {
    // A refusal is one line: the dialogue stays in step.
    return status.empty() ? Retrieved::Broken : Retrieved::Refused;
  }
  const bool logData = GetServerSettings()->LogLevel >= 5;
  DotUnstuffer decoder;
  std::string wire, text;
  for (;;) {
    wire.clear();
    if (!d.reader().ReadSome(wire)) {
      d.Log(1, "***", "The message " + std::to_string(n) + " did not arrive whole; the dialogue is broken off\r\n");
      return Retrieved::Broken;
    }
    text.clear();
    size_t used = 0;
    bool end = decoder.Feed(wire.data(), wire.size(), text, used);
    spool.Write(text);
    scanner.Feed(text);
    if (logData) d.Log(5, "<DATA>", text);
    if (limit > 0 && spool.size() > limit) {
      d.Log(1, "***", "The message " + std::to_string(n) + " is larger than the size limit; the dialogue is broken off\r\n");
      return Retrieved::Broken;
    }
    // Bytes after the end marker would be the answer to a command not sent
    // yet: a server that sends them is out of step.
    if (end) return used == wire.size() ? Retrieved::Whole : Retrieved::Broken;
  }
}

}  // namespace

bool FetchPop3Mailbox(const MailboxRun& run, const CollectRouter& route) {
  const ACCOUNTSTRUCT& a = *run.account;
  Dialogue d(run);
  RemoteMailbox box(run, CollectorProtocol::Pop3, true,
                    [&d](int32_t level, const std::string& text) { d.Log(level, "***", text); });
  std::string reply;
  if (!d.Reply(reply) || !AsciiStartsWithNoCase(reply, "+OK")) return false;
  if (!d.Command("USER " + run.login + "\r\n", reply)) return false;
  if (!d.Command("PASS " + run.password + "\r\n", reply, "PASS **********")) return false;
  if (!d.Command("STAT\r\n", reply)) return false;
  std::vector<std::string> w = Words(reply);
  long long count = 0;
  if (w.size() < 2 || !ParseNumber(w[1], count)) return false;

  for (long long i = 1; i <= count; ++i) {
    const std::string number = std::to_string(i);
    const std::string dele = "DELE " + number + "\r\n";
    // The UIDL names the message in the ledger; in unread mode, with its
    // line end, in the UID file too (the form the list files have always
    // held).
    std::string uid, id;
    if (box.unreadMode()) {
      if (!d.Command("UIDL " + number + "\r\n", reply)) return false;
      w = Words(reply);
      if (w.size() < 3) return false;
      id = w[2];
      uid = id + "\r\n";
    } else if (box.keepsLedger()) {
      reply.clear();
      if (d.Command("UIDL " + number + "\r\n", reply) && (w = Words(reply)).size() >= 3) {
        id = w[2];
      } else if (AsciiStartsWithNoCase(reply, "-ERR")) {
        box.NotListed();  // a server without UIDL: nothing to recognise messages by
      } else {
        return false;
      }
    }
    if (!id.empty()) box.Present(id);
    switch (box.Look(uid, id, number)) {
      case RemoteMailbox::Next::Skip:
        continue;
      case RemoteMailbox::Next::RemoveOnly:
        if (!d.Command(dele, reply)) return false;
        box.RemovalAsked(id);
        continue;
      case RemoteMailbox::Next::Fetch:
        break;
    }
    if (!d.Command("LIST " + number + "\r\n", reply)) return false;
    w = Words(reply);
    long long size = 0;
    if (w.size() < 3 || !ParseNumber(w[2], size)) return false;
    if (!box.WithinLimit(size, number)) continue;
    CollectSpool spool;
    CollectedHeaderScanner scanner(a.Flags, run.shared, kPop3AddressForm);
    switch (Retrieve(d, static_cast<int>(i), run.sizeLimit, spool, scanner)) {
      case Retrieved::Broken:
        return false;
      case Retrieved::Refused:
        continue;
      case Retrieved::Whole:
        break;
    }
    std::string marker = "<BYTES>" + std::to_string(spool.size());
    d.Log(3, marker.c_str(), "Transfer of " + std::to_string(spool.size()) + " bytes completed");
    DeliveryOutcome outcome;
    if (spool.ok()) {
      CollectedMessage m;
      m.spool = &spool;
      m.originator = scanner.Originator();
      m.recipients = scanner.Recipients();
      outcome = box.Deliver(id, number, m, route, CollectedDeliveryRules{});
    }
    if (!box.LetGo(uid, id, number, outcome)) continue;
    if (!d.Command(dele, reply)) return false;
    if (!id.empty()) box.RemovalAsked(id);
  }
  if (!box.deleteMode() && !d.Command("NOOP\r\n", reply)) return false;
  d.Log(4, "<--", "QUIT\r\n");
  if (!SendRemote(run.sock, "QUIT\r\n")) return false;
  // Deletions take effect with the server's answer to QUIT.
  if (!d.Reply(reply) || !AsciiStartsWithNoCase(reply, "+OK")) return false;
  box.Confirmed();
  return true;
}

CollectorKind Pop3CollectorKind(std::function<bool()> stopping) {
  CollectorKind k;
  k.logPrefix = "p";
  k.rasOwner = kRasOwnerPop3;
  int32_t port = GetPop3Settings()->PortEx;
  k.port = port > 0 ? port : 110;
  k.perUserLogin = [](const ACCOUNTSTRUCT& a, const USERSTRUCT& u, MailboxRun& run) {
    run.logUser = u.Alias;
    if (a.Flags & AccountFlagUserLogin) {
      run.login = (a.Flags & AccountFlagUserAlias) ? u.Alias : u.Account;
      run.password = u.Password;
    }
  };
  k.fetch = [](const MailboxRun& run) { return FetchPop3Mailbox(run, Pop3DeliverMessage); };
  k.stopping = std::move(stopping);
  return k;
}

bool Pop3FetchAccountThread(const CollectionRequest& request, RemoteAccountTable& table,
                            std::function<bool()> stopping) {
  return RunAccountCollection(request, table, Pop3CollectorKind(std::move(stopping)));
}
