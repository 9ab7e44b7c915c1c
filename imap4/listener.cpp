#include "imap4/listener.h"

#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/name_turns.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "imap4/service.h"
#include "imap4/session.h"

namespace {

// A command line is never longer than a whole command with its literals.
constexpr size_t kMaxCommandLine = kMaxCommandText;
// Pieces of a reply file in the log: at most this much, cut after a line end.
constexpr size_t kLogPiece = 2048;

void LogConn(const ConnectionContext& c, const ImapSession& s, int32_t level, const char* marker,
             const char* text, size_t length, bool sent) {
  if (length == 0) return;
  WriteLogLine(level, c.number, c.clientAddress.c_str(), c.listenAddress.c_str(), marker, text,
               static_cast<int32_t>(length), kImap4Skeleton.logPrefix, s.user.empty() ? nullptr : s.user.c_str(), sent);
}

void LogConn(const ConnectionContext& c, const ImapSession& s, int32_t level, const char* marker,
             const std::string& text) {
  LogConn(c, s, level, marker, text.data(), text.size(), false);
}

// The untagged lines of a reply file: in pieces as the event log takes
// them; a FETCH reply (message text) only at the data level.
void LogReplyFile(const ConnectionContext& c, const ImapSession& s, int fd, const std::string& tagged) {
  const int32_t level = GetServerSettings()->LogLevel;
  if (level < 3) return;
  const bool fetch = tagged.find(" FETCH ") != std::string::npos;
  off_t size = lseek(fd, 0, SEEK_END);
  int64_t logged = 0;
  if (level >= 4 && (level > 4 || !fetch)) {
    const int32_t pieceLevel = fetch ? 5 : 4;
    const char* marker = fetch ? "<DATA>" : "<--";
    char buf[kLogPiece];
    off_t offset = 0;
    while (offset < size) {
      ssize_t n = pread(fd, buf, sizeof buf, offset);
      if (n <= 0) break;
      size_t len = static_cast<size_t>(n);
      if (offset + n < size) {
        size_t cut = std::string_view(buf, len).rfind('\n');
        if (cut != std::string_view::npos) len = cut + 1;
      }
      LogConn(c, s, pieceLevel, marker, buf, len, true);
      offset += static_cast<off_t>(len);
      logged += static_cast<int64_t>(len);
    }
  } else {
    logged = size;
  }
  if (level <= 4) {
    std::string marker = "<BYTES>" + std::to_string(logged);
    std::string text = "Transfer of " + std::to_string(logged) + " bytes completed";
    LogConn(c, s, 3, marker.c_str(), text.data(), text.size(), true);
  }
}

// The session's reply as the connection server writes it.
void ToConnReply(const ConnectionContext& c, const ImapSession& s, ImapReply&& r, ConnReply& reply) {
  if (r.file) LogReplyFile(c, s, r.file.get(), r.text);
  LogConn(c, s, 4, "<--", r.text);
  switch (r.next) {
    case ImapNext::Command: reply.next = ConnNextCommand; break;
    case ImapNext::Literal: reply.next = ConnNextData; break;
    case ImapNext::Close: reply.next = ConnNextClose; break;
  }
  reply.delayMs = r.delayMs;
  if (r.file) {
    reply.file = std::move(r.file);
    reply.trailer = std::move(r.text);
  } else {
    reply.text = std::move(r.text);
  }
}

class ImapConnection : public ConnSession {
 public:
  explicit ImapConnection(std::unique_ptr<ImapSession> session) : session_(std::move(session)) {}

  // A command is tried on the loop that serves this connection and others;
  // one that may wait (a login, a folder not scanned before, a message not
  // in memory, any change to the store) is run again as the reply's work,
  // away from that loop.
  void Command(ConnectionContext& c, std::string_view line, ConnReply& reply) override {
    std::string_view shown = line;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.remove_suffix(1);
    LogConn(c, *session_, 4, "-->", shown.data(), shown.size(), false);
    ImapReply tried = DispatchImapCommand(*session_, line, false);
    if (tried.wait) {
      reply.work = [this, command = std::string(line)](ConnectionContext& wc, ConnReply& wr) {
        Answer(wc, DispatchImapCommand(*session_, command), wr);
      };
      return;
    }
    Answer(c, std::move(tried), reply);
  }

  // What a literal completes (an APPEND's message stored, a command run) is
  // the reply's work.
  bool Data(ConnectionContext& c, const char* data, size_t length, size_t& consumed, ConnReply& reply) override {
    ImapLiteralResult r = ReceiveLiteral(*session_, data, length, false);
    if (!r.complete) return false;
    consumed = r.consumed;
    if (!r.reply.wait) {
      // Ended without work (a literal past its deadline).
      Answer(c, std::move(r.reply), reply);
      return true;
    }
    reply.work = [this](ConnectionContext& wc, ConnReply& wr) { Answer(wc, FinishLiteral(*session_), wr); };
    return true;
  }

  void Close(ConnectionContext&, bool graceful) override { CloseImapConnection(graceful); }

 private:
  void Answer(ConnectionContext& c, ImapReply&& r, ConnReply& reply) {
    if (r.retryAfterMs > 0) {
      // Waiting for what another writer holds: carried on after the pause,
      // no thread waits meanwhile.
      reply.workDelayMs = r.retryAfterMs;
      reply.work = [this](ConnectionContext& wc, ConnReply& wr) { Answer(wc, ResumeImapCommand(*session_), wr); };
      return;
    }
    ToConnReply(c, *session_, std::move(r), reply);
    c.loggedIn = session_->state != ImapStateNotAuthenticated;
  }

  // The connection server has closed the socket (gracefully or not); what
  // is left is the session.
  void CloseImapConnection(bool /*graceful*/) { FreeImapSession(std::move(session_)); }

  std::unique_ptr<ImapSession> session_;
};

class ImapProtocol : public ConnProtocol {
 public:
  std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed, ConnReply& greeting) override {
    std::unique_ptr<ImapSession> s = NewImapSession(c.clientAddress, c.listenAddress, "", c.number);
    greeting.text = allowed ? ImapGreeting() : std::string(kImapRefusal);
    LogConn(c, *s, 4, "<--", greeting.text);
    return std::make_unique<ImapConnection>(std::move(s));
  }
};

ImapProtocol g_protocol;

}  // namespace

ConnProtocol& ImapConnectionProtocol() { return g_protocol; }

ConnServerOptions ImapPortOptions() {
  // A client mostly asks and waits for each answer: a loop of its own per
  // worker (the skeleton's loop mode) answers it without waking a second
  // thread per command (half the time of a SELECT or FETCH of one message,
  // and a tenth of the spread under load). What may wait runs on the
  // threads for work instead.
  ConnServerOptions o = ServicePortOptions(kImap4Skeleton, GetImap4Settings()->Port);
  o.firewallService = FwImap4;
  o.maxLine = kMaxCommandLine;
  o.honourDenyTelnet = true;
  const int32_t idle = GetImap4Settings()->IdleTimeout * 60;
  o.idleTimeoutSeconds = idle;
  // A literal must be in within its time limit (the session ends one that
  // goes on past it): silence within one is never allowed longer.
  o.dataTimeoutSeconds = std::min(idle, ImapLiteralSeconds());
  ApplyClientLimits(o);
  o.busyGreeting = "* BYE Too many connections from your address; try again later\r\n";
  o.overloadGreeting = "* BYE [UNAVAILABLE] Service not available; try again later\r\n";
  unsigned cpus = std::thread::hardware_concurrency();
  o.workers = 4 * static_cast<int32_t>(cpus == 0 ? 1 : cpus);
  o.waitingWork = o.workers / 2;
  return o;
}

void ImapCompletionWorker(ConnServer& port) { CompletionWorker(port); }

void BoundImapNameWaiters() {
  // Sessions wait for a busy folder's names without a thread; what else
  // waits for names in this process (mail it routes itself) holds a thread
  // for work: at most half of them do, so the others still serve logins and
  // the other sessions' work.
  const int waitingWork = ImapPortOptions().waitingWork;
  name_turns::SetWaitersLimit(waitingWork / 2 > 0 ? waitingWork / 2 : 1);
}

std::unique_ptr<ConnServer> StartImapWorkers() {
  auto port = std::make_unique<ConnServer>(ImapPortOptions(), g_protocol);
  if (!port->StartWorkers(ImapCompletionWorker)) return nullptr;
  return port;
}

int ImapAcceptLoop(ConnServer& port) { return port.RunAcceptLoop(); }

int ImapListen(ConnServer& port) {
  return ListenForClients(port, kImap4Skeleton, GetImap4Settings()->Port);
}
