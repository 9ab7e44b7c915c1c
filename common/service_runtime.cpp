#include "common/service_runtime.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/eventlog_odbc.h"
#include "common/home_folders.h"
#include "common/login_guard.h"
#include "common/settings.h"
#include "common/sockline.h"
#include "common/svcstatus.h"
#include "platform/files.h"
#include "platform/service.h"
#include "platform/home.h"
#include "platform/program_run.h"
#include "platform/registry.h"

namespace {
std::atomic<const char*> g_greetingSystem{"Windows NT"};
// Set once a reason for the coming stop was given (ReportCannotStart).
std::atomic<bool> g_reasonGiven{false};
}  // namespace

const char* GreetingSystemName() { return g_greetingSystem.load(); }
void SetGreetingSystemName(const char* name) { g_greetingSystem.store(name); }

std::string ServiceBindAddress() {
  auto g = GetServerSettings();
  return (g->Flags & SysFlagSpecialIp) != 0 && !g->UseSpecialIP.empty() ? g->UseSpecialIP : "0.0.0.0";
}

void LogServiceLine(const ServiceSkeleton& service, int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), static_cast<int32_t>(text.size()), service.logPrefix,
               nullptr, false);
}

ConnServerOptions ServicePortOptions(const ServiceSkeleton& service, int32_t port) {
  ConnServerOptions o;
  o.logPrefix = service.logPrefix;
  o.loopPerWorker = service.loopPerWorker;
  o.bindAddress = ServiceBindAddress();
  o.port = port;
  return o;
}

bool ServicePortInUse(int32_t port, const char* logPrefix) {
  auto g = GetServerSettings();
  const std::string& addresses = (g->Flags & SysFlagSpecialIp) != 0 ? g->UseSpecialIP : g->LocalAddressList;
  if (!IsPortInUse(addresses.c_str(), port, nullptr)) return false;
  ReportCannotStart("port " + std::to_string(port) + " is already in use by another program", logPrefix);
  return true;
}

int ListenForClients(ConnServer& server, const ServiceSkeleton& service, int32_t configuredPort) {
  std::string err;
  int code = 0;
  if (server.Listen(&err, &code)) {
    std::string run = platform::TavrinRunDir();
    if (platform::MakeDirs(run))
      platform::WriteFileAtomic(platform::JoinPath(run, std::string(service.serviceName) + ".port"),
                                std::to_string(server.port()) + "\n");
    return 0;
  }
  ReportCannotStart("cannot listen on port " + std::to_string(configuredPort) + ": " + err, service.logPrefix);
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

namespace {

// The settings blocks with their loaders and savers, the global block
// first (the others' savers use its InstallPath).
const struct {
  uint32_t block;
  bool (*load)(std::string* why);
  bool (*save)();
} kBlocks[] = {{kGlobalBlock, LoadGlobalSettings, SaveGlobalSettings},
               {kSmtpBlock, LoadSmtpSettings, SaveSmtpSettings},
               {kPop3Block, LoadPop3Settings, SavePop3Settings},
               {kImap4Block, LoadImap4Settings, SaveImap4Settings}};

// Loads the blocks of `blocks`; false, with every reason in *why, when one
// cannot be read.
bool LoadBlocks(uint32_t blocks, std::string* why) {
  bool ok = true;
  int firstError = 0;
  std::string reasons;
  for (const auto& b : kBlocks) {
    if ((blocks & b.block) == 0) continue;
    std::string reason;
    errno = 0;
    if (b.load(&reason)) continue;
    if (ok) firstError = errno;
    ok = false;
    reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  if (!ok) {
    if (why) *why = reasons;
    errno = firstError;  // the start reports the error of the first block that failed
  }
  return ok;
}

bool SaveBlocks(uint32_t blocks) {
  for (const auto& b : kBlocks)
    if ((blocks & b.block) != 0 && !b.save()) return false;
  return true;
}

}  // namespace

bool LoadServiceSettings(const ServiceSkeleton& service, std::string* why) {
  InitNetworkInfo();
  return LoadBlocks(service.loads, why);
}

void ReloadServiceSettings(const ServiceSkeleton& service, OdbcLogFollower& log,
                           const std::function<void()>& reloadMore,
                           const std::function<void(const RunNowRequest& request)>& runNow) {
  std::string why;
  if (!LoadBlocks(service.loads, &why))
    LogServiceLine(service, 1, "Settings not reloaded; the running settings stay: " + why + "\r\n");
  if (reloadMore) reloadMore();
  log.Follow();
  SetServiceState(GetServiceStatusRecord().currentState);
  RunNowRequest request;
  if (TakeRunNowRequest(service.suiteService, request) == 1 && runNow) runNow(request);
}

std::string ServiceHomeRefusal() {
  // The key tvrinit writes first: without it the service would start with
  // empty paths and leave its folders wherever they lead.
  if (!platform::RegKeyExists(platform::Hive::LocalMachine, kControlParametersKey)) {
    const std::string home = platform::TavrinHome();
    return "the home " + home + " was never prepared: it holds no settings (run tvrinit with TAVRIN_HOME=" + home +
           " first)";
  }
  // A copy whose settings still name the original's folders would take its
  // mail, logs and journal there.
  return OtherHomeRefusal();
}

platform::ServiceProgram MakeServiceProgram(const ServiceSkeleton& service, void (*serviceMain)(int argc, char** argv),
                                            platform::ServiceControlHandler controlHandler) {
  platform::ServiceProgram p;
  p.internalName = service.internalName;
  p.serviceName = service.serviceName;
  p.displayName = service.displayName;
  const ServiceSkeleton* s = &service;
  p.prepare = [s] {
    IsWindowsNt = true;
    LoadServiceSettings(*s);
  };
  p.homeRefusal = ServiceHomeRefusal;
  p.afterInstall = [s](std::string* why) {
    InitNetworkInfo();
    if (!LoadBlocks(s->owns, why)) return false;
    if (SaveBlocks(s->owns)) return true;
    if (why) *why = std::string("cannot write the settings keys: ") + std::strerror(errno);
    return false;
  };
  p.cannotStart = [s](const std::string& why) { ReportCannotStart(why, s->logPrefix); };
  p.serviceMain = serviceMain;
  p.controlHandler = std::move(controlHandler);
  return p;
}

void ServiceProgramHost::Report(int32_t state, uint32_t exitCode) {
  if (state == platform::kServiceStopped)
    ReportServiceStopped(exitCode, 0);
  else
    SetServiceState(state);
}

SinglePortHost::SinglePortHost(ServicePortSteps steps, const char* logPrefix, const std::atomic<bool>* stopping)
    : steps_(std::move(steps)), logPrefix_(logPrefix), stopping_(stopping) {}

int SinglePortHost::OpenPorts() {
  port_ = steps_.createPort();
  if (!port_) {
    printf("InitApplication failed.\n");
    ReportCannotStart("cannot start the worker threads", logPrefix_);
    return EAGAIN;
  }
  if (const int listenError = steps_.listen(*port_); listenError != 0) return listenError;
  steps_.publish(port_.get());
  published_ = true;
  return 0;
}

void SinglePortHost::Serve() {
  if (stopping_->load()) port_->StopAccepting();
  if (steps_.acceptLoop)
    steps_.acceptLoop(*port_);
  else
    port_->RunAcceptLoop();
}

void SinglePortHost::ClosePorts() {
  if (published_) steps_.publish(nullptr);
  published_ = false;
  port_.reset();  // closes every connection and joins the workers
}

void ServeService(const ServiceSkeleton& service, const platform::ServiceControlHandler& handler,
                  const std::function<uint32_t()>& run) {
  IsWindowsNt = true;
  if (!InitServiceStatus(service.internalName, handler)) return;
  const uint32_t exitCode = run();
  EndServiceRun(service, exitCode);
  ReportServiceStopped(exitCode, 0);
}

void EndServiceRun(const ServiceSkeleton& service, uint32_t exitCode) {
  ExplainServiceEnd(service, exitCode);
  // Every way out, also one before the service's own stop of the log.
  StopOdbcLog();
}

void ExplainServiceEnd(const ServiceSkeleton& service, uint32_t exitCode) {
  if (exitCode != 0 && !g_reasonGiven.load())
    ReportCannotStart(std::string("the service ended: ") + std::strerror(static_cast<int>(exitCode)),
                      service.logPrefix);
}

bool StartServiceRun(const ServiceSkeleton& service, ServiceHost& host, uint32_t* exitCode) {
  g_reasonGiven.store(false);
  host.Report(platform::kServiceStartPending);
  SetSettingsLogPrefix(service.logPrefix);
  // A launcher of the service's programs killed on its own is replaced,
  // or the runs wait for a restart: either is the administrator's to know.
  platform::SetProgramLauncherNotice([prefix = service.logPrefix](const std::string& text) {
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", (text + "\r\n").c_str(), -1, prefix, nullptr, false);
  });
  std::string why;
  if (LoadServiceSettings(service, &why)) {
    // Failed logins count alike on every port of the home, and across
    // restarts (common/login_guard.h).
    ShareLoginGuardWithHome(service.logPrefix);
    return true;
  }
  int code = errno != 0 ? errno : EIO;
  ReportCannotStart(why, service.logPrefix);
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

uint32_t RunServiceAcceptLoop(const ServiceAcceptRun& run, ServiceHost& host) {
  auto log = [&run](const char* text) {
    WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text, -1, run.logPrefix, nullptr, false);
  };
  if (ServicePortInUse(run.port(), run.logPrefix)) return EADDRINUSE;
  // What an earlier run of this process (the desktop build) stopped may
  // run again.
  platform::AllowPrograms();
  uint32_t exitCode = 0;
  host.Report(platform::kServiceStartPending);
  if (const int openError = host.OpenPorts(); openError != 0) {
    exitCode = static_cast<uint32_t>(openError);
  } else if (run.startWork && !run.startWork()) {
    printf("InitApplication failed.\n");
    ReportCannotStart("cannot start the worker threads", run.logPrefix);
    if (run.stopWork) run.stopWork();
    exitCode = EAGAIN;
  } else {
    host.Report(platform::kServiceRunning);
    host.Serve();
    // Read before the work ends: ending it may raise the flag itself.
    const bool asked = run.stopping->load();
    // A program a delivery runs (a program alias) would hold the stop until
    // its time limit: it is ended, and its delivery keeps the message.
    platform::EndRunningPrograms();
    if (run.stopWork) run.stopWork();
    if (!asked) {
      // Nobody asked for it: the listening socket failed.
      log("The listening socket failed; the service stops\r\n");
      platform::SetServiceStopReason("the listening socket failed");
      g_reasonGiven.store(true);
      host.Report(platform::kServiceStopPending);
      exitCode = EIO;
    }
  }
  host.ClosePorts();
  return exitCode;
}
