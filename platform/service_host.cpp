// The service host: one process-wide record of the running service (its
// name, console flag, control handler), the control thread, the switches.
#include "platform/service_host.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ascii_internal.h"
#include "platform/clock.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/version.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::string g_serviceName;            // guarded by g_mutex; empty outside RunServiceProgram
ServiceControlHandler g_handler;      // guarded by g_mutex
std::atomic<bool> g_console{false};
std::atomic<int> g_lastState{0};
std::atomic<uint32_t> g_lastExit{0};  // the exit code of the last report

sigset_t ControlSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

void ControlThread() {
  sigset_t set = ControlSignals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    int control = sig == SIGHUP ? kControlInterrogate : kControlStop;
    ServiceControlHandler handler;
    {
      std::lock_guard<std::mutex> lock(g_mutex);
      handler = g_handler;
    }
    if (handler) {
      handler(control);
    } else if (control == kControlStop) {
      // Nobody to ask: end as the stop asks, but leave the state straight.
      ReportServiceState(kServiceStopped);
      fflush(stdout);
      _exit(0);
    }
  }
}

bool OpenManager() { return RegOpenStore(); }

// Waits while the service is in `pending`, printing a "." per second, at most
// the switch limit. Returns the last state seen.
int WaitWhile(const char* service, int pending) {
  SleepMs(1000);
  int state = ServiceQueryState(service);
  for (int waited = 1; state == pending && waited < kSwitchWaitLimitSeconds; ++waited) {
    printf(".");
    fflush(stdout);
    SleepMs(1000);
    state = ServiceQueryState(service);
  }
  return state;
}

// After a start or stop control: prints "<verb> <name>." and the waiting
// dots, then whether the service got out of `pending` into `target`.
void ReportSwitchWait(const ServiceProgram& p, const char* verb, int pending, int target, const char* done,
                      const char* failed) {
  printf("%s %s.", verb, p.displayName);
  fflush(stdout);
  int state = WaitWhile(p.serviceName, pending);
  printf("\n%s %s.\n", p.displayName, state == target ? done : failed);
}

// Stop control and its wait; true when the stop control was accepted.
bool StopAndWait(const ServiceProgram& p) {
  if (!ServiceSendStop(p.serviceName)) return false;
  ReportSwitchWait(p, "Stopping", kServiceStopPending, kServiceStopped, "stopped", "failed to stop");
  return true;
}

// The checks every switch but install starts with; false (and the reason
// printed) when the store cannot be opened or the service is not registered.
bool OpenRegisteredService(const ServiceProgram& p) {
  if (!OpenManager()) {
    printf("OpenSCManager failed\n");
    return false;
  }
  if (!ServiceIsRegistered(p.serviceName)) {
    printf("OpenService failed\n");
    return false;
  }
  return true;
}

std::string OwnProgramPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void StartControlThread() { std::thread(ControlThread).detach(); }

}  // namespace

bool RegisterServiceControlHandler(const char* internalName, ServiceControlHandler handler) {
  (void)internalName;  // one service per process: the name only labels it
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_serviceName.empty()) return false;
  g_handler = std::move(handler);
  return true;
}

bool ReportServiceState(int state, uint32_t win32Exit, uint32_t serviceExit) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    name = g_serviceName;
  }
  if (name.empty()) return false;
  g_lastState.store(state);
  g_lastExit.store(win32Exit);
  return ServiceWriteState(name, state, win32Exit, serviceExit);
}

bool IsServiceConsoleMode() { return g_console.load(); }

void InstallServiceSwitch(const ServiceProgram& p, bool autoStart) {
  std::string self = OwnProgramPath();
  if (self.empty()) {
    printf("Unable to install %s\n", p.displayName);
    return;
  }
  if (!OpenManager()) {
    printf("OpenSCManager failed\n");
    return;
  }
  ServiceConfig cfg;
  cfg.imagePath = self;
  cfg.displayName = p.displayName;
  cfg.startType = autoStart ? kServiceAutoStart : kServiceDemandStart;
  if (!ServiceRegister(p.serviceName, cfg)) {
    printf("CreateService failed\n");
    return;
  }
  if (p.afterInstall) p.afterInstall();
  printf("%s installed.\n", p.displayName);
}

void RemoveServiceSwitch(const ServiceProgram& p) {
  if (!OpenRegisteredService(p)) return;
  StopAndWait(p);
  if (ServiceUnregister(p.serviceName))
    printf("%s removed.\n", p.displayName);
  else
    printf("DeleteService failed\n");
}

void StartServiceSwitch(const ServiceProgram& p) {
  if (!OpenRegisteredService(p)) return;
  if (!ServiceStartProcess(p.serviceName)) {
    printf("\n%s failed to start.\n", p.displayName);
    return;
  }
  ReportSwitchWait(p, "Starting", kServiceStartPending, kServiceRunning, "started", "failed to start");
}

void StopServiceSwitch(const ServiceProgram& p) {
  if (!OpenRegisteredService(p)) return;
  StopAndWait(p);
}

int RunServiceProgram(const ServiceProgram& p, int argc, char** argv) {
  // Before anything else, so that every thread started from here on leaves
  // these signals to the control thread.
  sigset_t set = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  (void)ProgramVersion();  // keeps the version marker in every service program

  const char* lines[] = {"%s -?           this information\n", "%s -start       start the service\n",
                         "%s -stop        stop the service\n",  "%s -install     install the service\n",
                         "%s -autoinst    install the service for start during system startup\n",
                         "%s -remove      remove the service\n", "%s -noservice   start as console application\n"};
  for (const char* l : lines) printf(l, p.internalName);

  bool dispatched = false;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], kServiceDispatchSwitch) == 0) dispatched = true;

  bool console = false;
  if (argc > 1 && argv[1][0] == '-') {
    if (p.prepare) p.prepare();
    std::string word = argv[1] + 1;
    using internal::EqualNoCase;
    if (EqualNoCase(argv[1], "-noservice")) {
      console = true;
    } else if (EqualNoCase(word, "install") || EqualNoCase(word, "autoinst")) {
      InstallServiceSwitch(p, EqualNoCase(word, "autoinst"));
      return 0;
    } else if (EqualNoCase(word, "remove")) {
      RemoveServiceSwitch(p);
      return 0;
    } else if (EqualNoCase(word, "start")) {
      StartServiceSwitch(p);
      return 0;
    } else if (EqualNoCase(word, "stop")) {
      StopServiceSwitch(p);
      return 0;
    } else if (word == "?") {
      return 0;
    }
  }

  if (console) {
    printf("\n%s running as console application.\nPress CTRL+C for break.\n", p.internalName);
  } else {
    printf("\nStartServiceCtrlDispatcher being called.\n");
    printf("This may take several seconds. Please wait.\n");
    if (!dispatched) return 1;
  }
  fflush(stdout);
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_serviceName = p.serviceName;
    g_handler = p.controlHandler;
  }
  g_console.store(console);
  ReportServiceState(kServiceStartPending);
  StartControlThread();
  p.serviceMain(argc, argv);
  if (g_lastState.load() != kServiceStopped) ReportServiceState(kServiceStopped);
  fflush(stdout);
  // A service that stopped with an error code (it could not start) ends
  // the process with a failure, so a supervisor sees it and may start it
  // again.
  return g_lastExit.load() != 0 ? 1 : 0;
}

}  // namespace platform
