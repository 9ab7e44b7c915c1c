#include "smtp/listener.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/records.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "mailproc/delivery.h"
#include "mailproc/routetable.h"
#include "smtp/delivery_queue.h"
#include "smtp/service.h"
#include "smtp/session.h"
#include "smtp/session_hooks.h"
#include "smtp/timers.h"

namespace {

// The abuse limit: command text that grows beyond this without CRLF
// closes the connection. Lines up to it are read whole and answered (one
// over the command length limit with "500 Line too long").
constexpr size_t kMaxCommandLine = 12288;

void LogConn(const ConnectionContext& c, int32_t level, const char* marker, const std::string& text) {
  if (text.empty()) return;
  WriteLogLine(level, c.number, c.clientAddress.c_str(), c.listenAddress.c_str(), marker, text.c_str(),
               static_cast<int32_t>(text.size()), kSmtpSkeleton.logPrefix, nullptr, false);
}

ConnNext NextAfterReply(const SmtpSession& s) {
  return s.state == SmtpStateClosing ? ConnNextClose : ConnNextCommand;
}

std::atomic<bool> g_releaseForRefused{true};

// One connection's SMTP session.
class SmtpConnection : public ConnSession {
 public:
  explicit SmtpConnection(std::unique_ptr<SmtpSession> session) : session_(std::move(session)) {}

  // A command that looks something up (the user database, the DNS) is the
  // reply's work: however long it waits, the other sessions are served.
  void Command(ConnectionContext& c, std::string_view line, ConnReply& reply) override {
    LogConn(c, 4, "-->", std::string(line));
    if (SmtpCommandMayWait(line)) {
      reply.work = [this, command = std::string(line)](ConnectionContext& wc, ConnReply& wr) {
        Run(wc, command, wr);
      };
      return;
    }
    Run(c, line, reply);
  }

  bool Data(ConnectionContext&, const char* data, size_t length, size_t& consumed,
            ConnReply& reply) override {
    SmtpDataResult r = ReceiveMessageData(*session_, data, length);
    if (!r.complete) return false;
    // The next MAIL need not wait for this one's mailbox files.
    DeliverInBackground(*session_);
    consumed = r.consumed;
    reply.text = std::move(r.reply);  // the data receiver has logged it
    reply.next = NextAfterReply(*session_);
    return true;
  }

  // What the session accepted goes to the lanes, never delivered here; an
  // unfinished message is dropped.
  void Close(ConnectionContext&, bool) override {
    DeliverInBackground(*session_);
    CloseSmtpSession(std::move(session_));
  }

 private:
  void Run(ConnectionContext& c, std::string_view line, ConnReply& reply) {
    std::string text;
    ReplyAction action = DispatchSmtpCommand(*session_, line, text);
    if (action == ReplyActionNone) return;  // nothing to answer: read on
    LogConn(c, 4, "<--", text);
    reply.text = std::move(text);
    reply.next = action == ReplyActionData ? ConnNextData : NextAfterReply(*session_);
  }

  std::unique_ptr<SmtpSession> session_;
};

class SmtpProtocol : public ConnProtocol {
 public:
  std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed, ConnReply& greeting) override {
    std::unique_ptr<SmtpSession> s =
        NewSmtpSession(c.clientAddress.c_str(), c.listenAddress.c_str(), c.number);
    // A host that has a route queue waiting gets it on connecting, also
    // when the firewall turns it away: the release connects back to it.
    if (!GetRouteTable()->hosts.empty() && (allowed || g_releaseForRefused.load())) {
      ROUTESTRUCT route{};
      if (FindRouteByField(c.clientAddress.c_str(), &route, RouteFieldHost, nullptr))
        StartSmtpRouteRelease(route.Name);
    }
    greeting.text = allowed ? SmtpGreeting() : std::string("550 Permission denied\r\n");
    LogConn(c, 4, "<--", greeting.text);
    return std::make_unique<SmtpConnection>(std::move(s));
  }
};

SmtpProtocol g_protocol;

}  // namespace

std::string SmtpGreeting() {
  char buf[256];
  snprintf(buf, sizeof buf, "220 TAVRIN SMTP-Server (v%s %s) for %s ready at %s\r\n",
           kSmtpVersion, kReleaseTag, GreetingSystemName(), FormatLocalDate());
  return buf;
}

ConnProtocol& SmtpConnectionProtocol() { return g_protocol; }

void SetSmtpRouteReleaseForRefusedHosts(bool release) { g_releaseForRefused.store(release); }

ConnServerOptions SmtpPortOptions() {
  ConnServerOptions o = ServicePortOptions(kSmtpSkeleton, GetSmtpSettings()->Port);
  o.firewallService = FwSmtp;
  o.maxLine = kMaxCommandLine;
  o.honourDenyTelnet = true;
  o.idleTimeoutSeconds = SmtpIdleTimeoutSeconds;
  o.dataTimeoutSeconds = SmtpIdleTimeoutSeconds;
  ApplyClientLimits(o);
  o.busyGreeting = "421 " + GetServerSettings()->HostName +
                   " Too many connections from your address; try again later\r\n";
  o.overloadGreeting = "421 " + GetServerSettings()->HostName + " Service not available; try again later\r\n";
  // SMTP has no login; its clients keep the idle limit RFC 5321 asks for.
  o.loginIdleTimeoutSeconds = 0;
  o.onActivity = [] { SmtpState().IdleTime.store(0, std::memory_order_relaxed); };
  return o;
}

std::unique_ptr<ConnServer> CreateCompletionPort() {
  auto port = std::make_unique<ConnServer>(SmtpPortOptions(), g_protocol);
  if (!port->StartWorkers()) return nullptr;
  return port;
}

int SmtpListen(ConnServer& port) {
  return ListenForClients(port, kSmtpSkeleton, GetSmtpSettings()->Port);
}

int SmtpAcceptLoop(ConnServer& port) { return port.RunAcceptLoop(); }

void StopSmtpListener(ConnServer& port) { port.StopAccepting(); }

void ShutdownCompletionPort(std::unique_ptr<ConnServer> port) {
  StopSmtpTimerThreads();
  port.reset();
  WaitForBackgroundDeliveries();
}
