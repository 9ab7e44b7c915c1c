#include "pop3/listener.h"

#include <string>
#include <thread>

#include "common/ascii.h"
#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "pop3/service.h"
#include "pop3/session.h"

namespace {

constexpr size_t kMaxCommandLine = 12288;

void LogConn(const ConnectionContext& c, const Pop3Session& s, int32_t level, const char* marker,
             std::string_view text, bool sent = false) {
  if (text.empty()) return;
  WriteLogLine(level, c.number, c.clientAddress.c_str(), c.listenAddress.c_str(), marker, text.data(),
               static_cast<int32_t>(text.size()), kPop3Skeleton.logPrefix, s.userName.empty() ? nullptr : s.userName.c_str(), sent);
}

// A command as the log shows it: the new password of NEWPASS is masked as
// the event log masks PASS.
std::string ShownCommand(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (AsciiStartsWithNoCase(line, "NEWPASS")) return "NEWPASS **********";
  return std::string(line);
}

// The reply as the connection server writes it, logged: the status line at
// the protocol level, a message's text at the data level, or else its byte
// count as a transfer event.
void ToConnReply(const ConnectionContext& c, const Pop3Session& s, Pop3Reply&& r, ConnReply& reply) {
  const bool message = r.result == Pop3ResultMessage || r.result == Pop3ResultTop;
  if (message) {
    std::string_view status(r.text);
    status = status.substr(0, status.find("\r\n") + 2);
    LogConn(c, s, 4, "<--", status);
    if (GetServerSettings()->LogLevel >= 5) {
      LogConn(c, s, 5, "<DATA>", r.logText, true);
    } else {
      std::string marker = "<BYTES>" + std::to_string(r.messageBytes);
      std::string text = "Transfer of " + std::to_string(r.messageBytes) + " bytes completed";
      LogConn(c, s, 3, marker.c_str(), text, true);
    }
  } else {
    LogConn(c, s, 4, "<--", r.text);
  }
  reply.text = std::move(r.text);
  reply.file = std::move(r.file);
  reply.next = r.close ? ConnNextClose : ConnNextCommand;
  reply.delayMs = r.delayMs;
}

class Pop3Connection : public ConnSession {
 public:
  explicit Pop3Connection(std::unique_ptr<Pop3Session> session) : session_(std::move(session)) {}

  // A command that may wait (a login, a large listing, a message not in
  // memory) is run again as the reply's work, away from the loop that
  // serves the other sessions.
  void Command(ConnectionContext& c, std::string_view line, ConnReply& reply) override {
    LogConn(c, *session_, 4, "-->", ShownCommand(line));
    Pop3Reply r = DispatchPop3Command(*session_, line, false);
    if (r.wait) {
      reply.work = [this, command = std::string(line)](ConnectionContext& wc, ConnReply& wr) {
        Answer(wc, DispatchPop3Command(*session_, command, true), wr);
      };
      return;
    }
    Answer(c, std::move(r), reply);
  }

  // POP3 has no data phase.
  bool Data(ConnectionContext&, const char*, size_t length, size_t& consumed, ConnReply&) override {
    consumed = length;
    return false;
  }

  void Close(ConnectionContext&, bool) override { FreePop3Session(std::move(session_)); }

 private:
  void Answer(ConnectionContext& c, Pop3Reply&& r, ConnReply& reply) {
    ToConnReply(c, *session_, std::move(r), reply);
    c.loggedIn = session_->state == Pop3StateTransaction;
  }

  std::unique_ptr<Pop3Session> session_;
};

class Pop3Protocol : public ConnProtocol {
 public:
  std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed, ConnReply& greeting) override {
    std::unique_ptr<Pop3Session> s = NewPop3Session(c.clientAddress, c.listenAddress, c.number);
    greeting.text = allowed ? Pop3Greeting() : std::string(kPop3Refusal);
    LogConn(c, *s, 4, "<--", greeting.text);
    return std::make_unique<Pop3Connection>(std::move(s));
  }
};

Pop3Protocol g_protocol;

}  // namespace

ConnProtocol& Pop3ConnectionProtocol() { return g_protocol; }

ConnServerOptions Pop3PortOptions() {
  // A POP3 client mostly asks and waits for each answer; its commands are
  // short (a message is read from one file), so a loop of its own per
  // worker (the skeleton's loop mode) serves it without waking a second
  // thread per command.
  ConnServerOptions o = ServicePortOptions(kPop3Skeleton, GetPop3Settings()->Port);
  o.firewallService = FwPop3;
  o.maxLine = kMaxCommandLine;
  o.honourDenyTelnet = true;
  o.idleTimeoutSeconds = Pop3IdleTimeoutSeconds;
  ApplyClientLimits(o);
  o.busyGreeting = kPop3Busy;
  o.overloadGreeting = kPop3Unavailable;
  unsigned cpus = std::thread::hardware_concurrency();
  o.workers = 4 * static_cast<int32_t>(cpus == 0 ? 1 : cpus);
  return o;
}

void Pop3CompletionWorker(ConnServer& port) { CompletionWorker(port); }

std::unique_ptr<ConnServer> CreatePop3Port() {
  auto port = std::make_unique<ConnServer>(Pop3PortOptions(), g_protocol);
  if (!port->StartWorkers(Pop3CompletionWorker)) return nullptr;
  return port;
}

int Pop3Listen(ConnServer& port) {
  return ListenForClients(port, kPop3Skeleton, GetPop3Settings()->Port);
}

int Pop3AcceptLoop(ConnServer& port) { return port.RunAcceptLoop(); }
