#include "control/listener.h"

#include <atomic>

#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/service_runtime.h"
#include "common/settings.h"
#include "control/login_guard.h"
#include "control/password.h"
#include "control/session.h"
#include "platform/files.h"
#include "platform/home.h"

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

// ---- The control port ----

class ControlConnection : public ConnSession {
 public:
  explicit ControlConnection(const std::string& client) { session_.ClientAddress = client; }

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
    DispatchControlCommand(session_, request, r);
    c.loggedIn = session_.State == ControlStateLoggedIn;
    const bool close = r.closeAfter || session_.State == ControlStateClosing;
    ToConnReply(std::move(r), reply);
    reply.next = close ? ConnNextClose : ConnNextCommand;
  }

  ControlSession session_;
};

class ControlProtocol : public ConnProtocol {
 public:
  std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed, ConnReply& greeting) override {
    if (!allowed) {
      greeting.text = ControlRefusal(c.spokeFirst);
    } else if (!c.spokeFirst) {
      greeting.text = ControlBanner();
    }
    // A client that spoke first is a browser: its request is already
    // waiting and is answered first.
    return NewControlSession(c.clientAddress);
  }

 private:
  static std::unique_ptr<ConnSession> NewControlSession(const std::string& clientAddress) {
    return std::make_unique<ControlConnection>(clientAddress);
  }
};

ControlProtocol g_controlProtocol;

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

ConnServerOptions ControlPortOptions() {
  ConnServerOptions o = ServicePortOptions(kControlSkeleton, GetServerSettings()->Port);
  o.firewallService = FwConfig;
  o.maxLine = kHttpMaxRequest;
  o.speakFirstWaitMs = kSpeakFirstWaitMs;
  o.frameRequest = ControlRequestLength;
  ApplyClientLimits(o);
  return o;
}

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
  ApplyClientLimits(o);
  return o;
}

std::unique_ptr<ConnServer> CreatePasswordPort() { return Started(PasswordPortOptions(), g_passwordProtocol); }

void SetWorkerStartFailureForTest(bool fail) { g_failWorkers.store(fail); }

bool ListenOnPort(ConnServer& server, const char* portFile, const char* what, int* code) {
  std::string err;
  if (!server.Listen(&err, code)) {
    std::string text = std::string("Cannot listen on the ") + what + " port; " + err + "\r\n";
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, kControlLogPrefix, nullptr, false);
    return false;
  }
  std::string run = platform::TavrinRunDir();
  if (platform::MakeDirs(run))
    platform::WriteFileAtomic(platform::JoinPath(run, portFile), std::to_string(server.port()) + "\n");
  return true;
}
