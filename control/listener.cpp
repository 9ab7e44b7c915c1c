#include "control/listener.h"

#include <atomic>
#include <cstdio>

#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "control/login_guard.h"
#include "control/password.h"
#include "control/session.h"
#include "control/web_admin.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/shortage.h"

namespace {

constexpr int32_t kSpeakFirstWaitMs = 500;
constexpr size_t kPasswordLineMax = 1023;
constexpr int32_t kPasswordIdleSeconds = 10;

void ToConnReply(ControlReply&& r, ConnReply& out) {
  out.text = std::move(r.text);
  out.file = std::move(r.file);
  out.fileOffset = r.fileOffset;
  out.trailer = std::move(r.trailer);
  out.delayMs = r.delayMs;
}

// ---- The control port and the web port ----

// A connection of the control port (requests through
// DispatchControlCommand) or of the web port (DispatchHttpRequest).
class ControlConnection : public ConnSession {
 public:
  using Dispatch = int32_t (*)(ControlSession&, std::string_view, ControlReply&);
  ControlConnection(const std::string& client, bool greeted, Dispatch dispatch) : dispatch_(dispatch) {
    session_.ClientAddress = client;
    session_.Greeted = greeted;
  }

  // Nearly every request reads or writes the user database, the settings
  // or a service's state, which another program may hold: each is the
  // reply's work, so that the other sessions are served meanwhile.
  void Command(ConnectionContext&, std::string_view request, ConnReply& reply) override {
    reply.work = [this, text = std::string(request)](ConnectionContext& c, ConnReply& r) { Run(c, text, r); };
  }
  bool Data(ConnectionContext&, const char*, size_t, size_t& consumed, ConnReply&) override {
    consumed = 0;  // the control protocol has no data phase
    return true;
  }
  void Close(ConnectionContext&, bool) override {}

 private:
  void Run(ConnectionContext& c, std::string_view request, ConnReply& reply) {
    ControlReply r;
    dispatch_(session_, request, r);
    c.loggedIn = session_.State == ControlStateLoggedIn;
    const bool close = r.closeAfter || session_.State == ControlStateClosing;
    ToConnReply(std::move(r), reply);
    reply.next = close ? ConnNextClose : ConnNextCommand;
  }

  Dispatch dispatch_;
  ControlSession session_;
};

class ControlProtocol : public ConnProtocol {
 public:
  std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed, ConnReply& greeting) override {
    const bool greeted = allowed && !c.spokeFirst;
    if (!allowed) {
      greeting.text = ControlRefusal(c.spokeFirst);
    } else if (greeted) {
      greeting.text = ControlBanner();
    }
    // A client that spoke first is a browser: its request is already
    // waiting and is answered first.
    return NewControlSession(c.clientAddress, greeted);
  }

 private:
  static std::unique_ptr<ConnSession> NewControlSession(const std::string& clientAddress, bool greeted) {
    return std::make_unique<ControlConnection>(clientAddress, greeted, DispatchControlCommand);
  }
};

ControlProtocol g_controlProtocol;

// Every client of the web port is a browser: nothing is said before its
// request, whenever that comes.
class WebProtocol : public ConnProtocol {
 public:
  std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed, ConnReply& greeting) override {
    if (!allowed) greeting.text = ControlRefusal(true);
    return std::make_unique<ControlConnection>(c.clientAddress, false, DispatchHttpRequest);
  }
};

WebProtocol g_webProtocol;

// ---- The password port ----

class PasswordConnection : public ConnSession {
 public:
  explicit PasswordConnection(const std::string& client) : exchange_(client) {}

  // A step may check or change a password in the user database: the
  // reply's work, as on the control port.
  void Command(ConnectionContext&, std::string_view received, ConnReply& reply) override {
    reply.work = [this, line = std::string(RecvPasswordLine(received))](ConnectionContext&, ConnReply& r) {
      PasswordStep step = exchange_.Line(line);
      r.text = std::move(step.reply);
      r.delayMs = step.delayMs;
      r.next = step.close ? ConnNextClose : ConnNextCommand;
    };
  }
  bool Data(ConnectionContext&, const char*, size_t, size_t& consumed, ConnReply&) override {
    consumed = 0;
    return true;
  }
  void Close(ConnectionContext&, bool) override {}

 private:
  // The line the port framed, without its line end.
  static std::string_view RecvPasswordLine(std::string_view received) {
    if (!received.empty() && received.back() == '\n') received.remove_suffix(1);
    if (!received.empty() && received.back() == '\r') received.remove_suffix(1);
    return received;
  }

  PasswordExchange exchange_;
};

class PasswordProtocol : public ConnProtocol {
 public:
  std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed, ConnReply& greeting) override {
    // Only a port that is checked against the firewall (the desktop build's)
    // refuses here.
    greeting.text = allowed ? PasswordExchange::Banner() : std::string("500 Permission denied\r\n");
    return NewPasswordSession(c.clientAddress);
  }

 private:
  static std::unique_ptr<ConnSession> NewPasswordSession(const std::string& clientAddress) {
    return std::make_unique<PasswordConnection>(clientAddress);
  }
};

PasswordProtocol g_passwordProtocol;

std::atomic<bool> g_failWorkers{false};

std::unique_ptr<ConnServer> Started(const ConnServerOptions& o, ConnProtocol& protocol,
                                    void (*worker)(ConnServer&) = CompletionWorker) {
  if (g_failWorkers.load()) return nullptr;
  auto server = std::make_unique<ConnServer>(o, protocol);
  if (!server->StartWorkers(worker)) return nullptr;
  return server;
}

}  // namespace

ConnProtocol& ControlConnectionProtocol() { return g_controlProtocol; }
ConnProtocol& PasswordConnectionProtocol() { return g_passwordProtocol; }
ConnProtocol& WebConnectionProtocol() { return g_webProtocol; }

ConnServerOptions ControlPortOptions() {
  ConnServerOptions o = ServicePortOptions(kControlSkeleton, GetServerSettings()->Port);
  o.firewallService = FwConfig;
  o.maxLine = kHttpMaxRequest;
  o.speakFirstWaitMs = kSpeakFirstWaitMs;
  o.frameRequest = ControlRequestLength;
  // Before the wait the client's kind is unknown: the protocol's words
  // (browsers have the web port); no prompt, as the connection ends.
  o.overloadGreeting = std::string("ERR ") + platform::kShortOfResources + "\r\n";
  ApplyClientLimits(o);
  return o;
}

ConnServerOptions WebPortOptions() {
  ConnServerOptions o = ServicePortOptions(kControlSkeleton, GetServerSettings()->WebPort);
  o.firewallService = FwConfig;
  o.maxLine = kHttpMaxRequest;
  o.frameRequest = HttpRequestLength;
  o.overloadGreeting = WebComeBackAnswer("The server is short of resources");
  // Nobody logs in on a connection of its own here: an idle one ends after
  // LoginTimeout seconds, and the browser opens another when it wants one.
  ApplyClientLimits(o);
  return o;
}

std::unique_ptr<ConnServer> CreateWebPort() { return Started(WebPortOptions(), g_webProtocol); }

void ControlCompletionWorker(ConnServer& port) { CompletionWorker(port); }

std::unique_ptr<ConnServer> StartControlThreads() {
  return Started(ControlPortOptions(), g_controlProtocol, ControlCompletionWorker);
}

int ControlAcceptLoop(ConnServer& port) { return port.RunAcceptLoop(); }

void PasswordServiceThread(ConnServer& port) { port.RunAcceptLoop(); }

ConnServerOptions PasswordPortOptions() {
  ConnServerOptions o;
  o.logPrefix = kControlLogPrefix;
  o.bindAddress = "0.0.0.0";
  o.port = GetServerSettings()->PasswordPort;
  o.workers = 2;
  o.maxLine = kPasswordLineMax;
  o.idleTimeoutSeconds = kPasswordIdleSeconds;
  o.overloadGreeting = PasswordExchange::ComeBackLater();
  ApplyClientLimits(o);
  return o;
}

std::unique_ptr<ConnServer> CreatePasswordPort() { return Started(PasswordPortOptions(), g_passwordProtocol); }

void SetWorkerStartFailureForTest(bool fail) { g_failWorkers.store(fail); }
