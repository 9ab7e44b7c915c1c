#include "common/service_runtime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/eventlog_odbc.h"
#include "common/login_guard.h"
#include "common/settings.h"
#include "common/sockline.h"
#include "common/svcstatus.h"
#include "platform/files.h"
#include "platform/service.h"
#include "platform/home.h"

namespace {
std::atomic<const char*> g_greetingSystem{"Windows NT"};
// Set once a reason for the coming stop was given (ReportCannotStart).
std::atomic<bool> g_reasonGiven{false};
// The event log of the service that runs in this process.
std::atomic<const char*> g_logPrefix{""};
}  // namespace

const char* GreetingSystemName() { return g_greetingSystem.load(); }
void SetGreetingSystemName(const char* name) { g_greetingSystem.store(name); }

std::string ServiceBindAddress() {
  auto g = GetServerSettings();
  return (g->Flags & SysFlagSpecialIp) != 0 && !g->UseSpecialIP.empty() ? g->UseSpecialIP : "0.0.0.0";
}

bool ServicePortInUse(int32_t port, const char* logPrefix) {
  auto g = GetServerSettings();
  const std::string& addresses = (g->Flags & SysFlagSpecialIp) != 0 ? g->UseSpecialIP : g->LocalAddressList;
  if (!IsPortInUse(addresses.c_str(), port, nullptr)) return false;
  ReportCannotStart("port " + std::to_string(port) + " is already in use by another program", logPrefix);
  return true;
}

int ListenForClients(ConnServer& server, const char* serviceName, int32_t configuredPort,
                     const char* logPrefix) {
  std::string err;
  int code = 0;
  if (server.Listen(&err, &code)) {
    std::string run = platform::TavrinRunDir();
    if (platform::MakeDirs(run))
      platform::WriteFileAtomic(platform::JoinPath(run, std::string(serviceName) + ".port"),
                                std::to_string(server.port()) + "\n");
    return 0;
  }
  ReportCannotStart("cannot listen on port " + std::to_string(configuredPort) + ": " + err, logPrefix);
  return code != 0 ? code : EIO;
}

void OdbcLogFollower::Follow() {
  bool want = (GetServerSettings()->Flags & SysFlagOdbcLog) != 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (want) StartOdbcLog();
  if (!want && on_) StopOdbcLog();
  on_ = want;
}

void OdbcLogFollower::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (on_) StopOdbcLog();
  on_ = false;
}

void ReloadServiceSettings(int32_t suiteService, OdbcLogFollower& log,
                           const std::function<void()>& reloadSettings,
                           const std::function<void(const RunNowRequest& request)>& runNow) {
  if (reloadSettings) reloadSettings();
  log.Follow();
  SetServiceState(GetServiceStatusRecord().currentState);
  RunNowRequest request;
  if (TakeRunNowRequest(suiteService, request) == 1 && runNow) runNow(request);
}

void SetServiceSettingsSteps(platform::ServiceProgram& program, std::function<bool(std::string* why)> load,
                             std::function<bool()> save) {
  program.prepare = [load] {
    IsWindowsNt = true;
    load(nullptr);
  };
  program.afterInstall = [load, save](std::string* why) {
    if (!load(why)) return false;
    if (save()) return true;
    if (why) *why = std::string("cannot write the settings keys: ") + std::strerror(errno);
    return false;
  };
}

void SetServiceStartReports(platform::ServiceProgram& program, const char* logPrefix) {
  g_logPrefix.store(logPrefix);
  program.cannotStart = [logPrefix](const std::string& why) { ReportCannotStart(why, logPrefix); };
}

void ServeService(const char* internalName, const platform::ServiceControlHandler& handler,
                  const std::function<uint32_t()>& run) {
  if (!InitServiceStatus(internalName, handler)) return;
  uint32_t exitCode = run();
  if (exitCode != 0 && !g_reasonGiven.load())
    ReportCannotStart(std::string("the service ended: ") + std::strerror(static_cast<int>(exitCode)),
                      g_logPrefix.load());
  // Every way out, also one before the service's own stop of the log.
  StopOdbcLog();
  ReportServiceStopped(exitCode, 0);
}

bool StartServiceRun(const std::function<bool(std::string* why)>& loadSettings, const char* logPrefix,
                     uint32_t* exitCode) {
  SetServiceState(platform::kServiceStartPending);
  IsWindowsNt = true;
  SetSettingsLogPrefix(logPrefix);
  std::string why;
  if (loadSettings(&why)) {
    // Failed logins count alike on every port of the home, and across
    // restarts (common/login_guard.h).
    ShareLoginGuardWithHome(logPrefix);
    return true;
  }
  int code = errno != 0 ? errno : EIO;
  ReportCannotStart(why, logPrefix);
  *exitCode = static_cast<uint32_t>(code);
  return false;
}

void ReportCannotStart(const std::string& why, const char* logPrefix) {
  g_reasonGiven.store(true);
  printf("Cannot start: %s\n", why.c_str());
  fflush(stdout);
  std::string text = "Cannot start; " + why + "\r\n";
  WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, logPrefix, nullptr, false);
  platform::SetServiceStopReason(why);
}

uint32_t RunServiceAcceptLoop(const ServiceAcceptRun& run) {
  auto log = [&run](const char* text) {
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text, -1, run.logPrefix, nullptr, false);
  };
  if (ServicePortInUse(run.port, run.logPrefix)) return EADDRINUSE;
  uint32_t exitCode = 0;
  SetServiceState(platform::kServiceStartPending);
  std::unique_ptr<ConnServer> port = run.createPort();
  if (!port) {
    printf("InitApplication failed.\n");
    ReportCannotStart("cannot start the worker threads", run.logPrefix);
    exitCode = EAGAIN;
  } else if (const int listenError = run.listen(*port); listenError != 0) {
    exitCode = static_cast<uint32_t>(listenError);
  } else {
    run.publish(port.get());
    if (run.startWork) run.startWork();
    // A stop that came during the start is answered now.
    if (run.stopping->load()) port->StopAccepting();
    SetServiceState(platform::kServiceRunning);
    if (run.acceptLoop)
      run.acceptLoop(*port);
    else
      port->RunAcceptLoop();
    if (run.stopWork) run.stopWork();
    if (!run.stopping->load()) {
      // Nobody asked for it: the listening socket failed.
      log("The listening socket failed; the service stops\r\n");
      platform::SetServiceStopReason("the listening socket failed");
      g_reasonGiven.store(true);
      SetServiceState(platform::kServiceStopPending);
      exitCode = EIO;
    }
    run.publish(nullptr);
  }
  port.reset();  // closes every connection and joins the workers
  return exitCode;
}
