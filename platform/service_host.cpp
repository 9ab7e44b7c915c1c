// The service host: one process-wide record of the running service (its
// name, console flag, control handler), the control thread, the switches.
#include "platform/service_host.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/ascii_internal.h"
#include "platform/home.h"
#include "platform/program_run.h"
#include "platform/program_switches.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/service_unit.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::string g_serviceName;            // guarded by g_mutex; empty outside RunServiceProgram
ServiceControlHandler g_handler;      // guarded by g_mutex
std::atomic<bool> g_console{false};
std::atomic<int> g_lastState{0};
std::atomic<uint32_t> g_lastExit{0};  // the exit code of the last report
std::string g_stopReason;             // guarded by g_mutex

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

// After a start or stop control: prints "<verb> <name>." and a "." for
// each further second the control is on its way (at most the switch
// limit), then whether the service got into `target`. Returns the last
// state seen.
int ReportSwitchWait(const ServiceProgram& p, const char* verb, ServiceControlSent sent, int target, const char* done,
                     const char* failed) {
  printf("%s %s.", verb, p.displayName);
  fflush(stdout);
  int state = ServiceWaitAfter(p.serviceName, sent, kSwitchWaitLimitSeconds, [] {
    printf(".");
    fflush(stdout);
  });
  printf("\n%s %s.\n", p.displayName, state == target ? done : failed);
  return state;
}

// Stop control and its wait.
int StopAndWait(const ServiceProgram& p) {
  if (!ServiceSendStop(p.serviceName)) {
    printf("%s is not running.\n", p.displayName);
    return kSwitchAlready;
  }
  int state = ReportSwitchWait(p, "Stopping", ServiceControlSent::Stop, kServiceStopped, "stopped", "failed to stop");
  if (state == kServiceStopped) return kSwitchOk;
  printf("Reason: it did not stop within %d seconds.\n", kSwitchWaitLimitSeconds);
  return kSwitchFailed;
}

// The checks every switch but install starts with; false (and the reason
// printed) when the store cannot be opened or the service is not registered.
bool OpenRegisteredService(const ServiceProgram& p) {
  if (!OpenManager()) {
    printf("OpenSCManager failed\n");
    printf("Reason: cannot open the registry below %s: %s.\n", TavrinHome().c_str(), strerror(errno));
    return false;
  }
  if (!ServiceIsRegistered(p.serviceName)) {
    printf("Reason: %s is not installed (install it with -install).\n", p.displayName);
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

// The switches RunServiceProgram acts on (as it compares them: without
// regard to case, "-noservice" and "-?" as they are written).
bool IsServiceSwitch(const char* arg) {
  using internal::EqualNoCase;
  if (arg[0] != '-') return false;
  if (strcmp(arg, "-?") == 0 || EqualNoCase(arg, "-noservice")) return true;
  for (const char* word : {"install", "autoinst", "remove", "start", "stop"})
    if (EqualNoCase(arg + 1, word)) return true;
  return false;
}

void PrintServiceUsage(const char* internalName) {
  const char* lines[] = {"%s -?           this information\n", "%s -start       start the service\n",
                         "%s -stop        stop the service\n",  "%s -install     install the service\n",
                         "%s -autoinst    install the service for start during system startup\n",
                         "%s -remove      remove the service\n", "%s -noservice   start as console application\n"};
  for (const char* l : lines) printf(l, internalName);
}

}  // namespace

bool RegisterServiceControlHandler(const char* internalName, ServiceControlHandler handler) {
  (void)internalName;  // one service per process: the name only labels it
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_serviceName.empty()) return false;
  g_handler = std::move(handler);
  return true;
}

bool ReportServiceState(int state, uint32_t win32Exit, uint32_t serviceExit) {
  std::string name, reason;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    name = g_serviceName;
    if (state == kServiceStopped && win32Exit != 0) reason = g_stopReason;
  }
  if (name.empty()) return false;
  g_lastState.store(state);
  g_lastExit.store(win32Exit);
  return ServiceWriteState(name, state, win32Exit, serviceExit, reason);
}

void SetServiceStopReason(const std::string& reason) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_stopReason = reason;
}

bool IsServiceConsoleMode() { return g_console.load(); }

namespace {

// Where systemd runs, the service's unit: the system starts it at boot
// ("-autoinst") or when asked. True when written, or when there is no
// unit folder; then a start at boot asked for is said to need the
// machine's own boot scripts, since nothing else will start the service.
bool InstallServiceUnit(const ServiceProgram& p, const std::string& program, bool autoStart) {
  const std::string dir = ServiceUnitDir();
  if (dir.empty()) {
    if (autoStart)
      printf("No systemd runs here: nothing will start %s at boot. Start it from the machine's own boot "
             "scripts (\"%s -start\").\n",
             p.displayName, program.c_str());
    return true;
  }
  ServiceUnit unit{p.serviceName, p.displayName, program, TavrinHome()};
  std::string path, err;
  if (!WriteServiceUnit(dir, unit, autoStart, path, err)) {
    printf("Its systemd unit was not written: %s.\n", err.c_str());
    return false;
  }
  printf(autoStart ? "systemd unit %s written and enabled: the system starts the service at boot.\n"
                   : "systemd unit %s written (not enabled).\n",
         path.c_str());
  return true;
}

int AlreadyInstalled(const ServiceProgram& p) {
  // Nothing failed: there was nothing to do.
  printf("%s is already installed.\n", p.displayName);
  return kSwitchAlready;
}

// "-autoinst" for a service installed already: start at boot is turned on
// (the registration, and the unit where systemd runs), the rest stays.
// Without systemd only the registration says so, and nothing acts on it:
// the answer claims no start at boot.
int StartAtBoot(const ServiceProgram& p) {
  ServiceConfig cfg;
  if (!ServiceReadConfig(p.serviceName, cfg)) return AlreadyInstalled(p);
  const std::string dir = ServiceUnitDir();
  if (cfg.startType == kServiceAutoStart && (dir.empty() || ServiceUnitEnabled(dir, p.serviceName))) {
    if (dir.empty()) {
      printf("%s is already installed, its registration marked for start at boot.\n", p.displayName);
      InstallServiceUnit(p, cfg.imagePath, true);  // says that nothing starts it
    } else {
      printf("%s is already installed for start at boot.\n", p.displayName);
    }
    return kSwitchAlready;
  }
  if (!ServiceSetStartType(p.serviceName, kServiceAutoStart)) {
    printf("%s is installed, but start at boot could not be turned on.\n", p.displayName);
    printf("Reason: cannot write the registry below %s: %s.\n", TavrinHome().c_str(), strerror(errno));
    return kSwitchFailed;
  }
  if (dir.empty())
    printf("%s is already installed; its registration is marked for start at boot now.\n", p.displayName);
  else
    printf("%s is already installed; start at boot is turned on.\n", p.displayName);
  return InstallServiceUnit(p, cfg.imagePath, true) ? kSwitchOk : kSwitchFailed;
}

}  // namespace

int InstallServiceSwitch(const ServiceProgram& p, bool autoStart) {
  std::string self = OwnProgramPath();
  if (self.empty()) {
    printf("Unable to install %s\n", p.displayName);
    return kSwitchFailed;
  }
  // A unit that cannot be written is known before anything is registered.
  if (std::string why = ServiceUnitRefusal({p.serviceName, p.displayName, self, TavrinHome()});
      !why.empty() && !ServiceUnitDir().empty()) {
    printf("Unable to install %s: %s.\n", p.displayName, why.c_str());
    return kSwitchFailed;
  }
  if (!OpenManager()) {
    printf("OpenSCManager failed\n");
    printf("Reason: cannot open the registry below %s: %s.\n", TavrinHome().c_str(), strerror(errno));
    return kSwitchFailed;
  }
  if (ServiceIsRegistered(p.serviceName)) return autoStart ? StartAtBoot(p) : AlreadyInstalled(p);
  ServiceConfig cfg;
  cfg.imagePath = self;
  cfg.displayName = p.displayName;
  cfg.startType = autoStart ? kServiceAutoStart : kServiceDemandStart;
  if (!ServiceRegister(p.serviceName, cfg)) {
    printf("CreateService failed\n");
    printf("Reason: cannot write the registry below %s: %s.\n", TavrinHome().c_str(), strerror(errno));
    return kSwitchFailed;
  }
  std::string why;
  if (p.afterInstall && !p.afterInstall(&why)) {
    printf("%s installed, but its settings could not be written: %s.\n", p.displayName, why.c_str());
    return kSwitchFailed;
  }
  printf("%s installed.\n", p.displayName);
  return InstallServiceUnit(p, self, autoStart) ? kSwitchOk : kSwitchFailed;
}

// The registration goes, and the unit with it; a running service goes on
// running (it is stopped with -stop, which finds it by its state file).
int RemoveServiceSwitch(const ServiceProgram& p) {
  if (!OpenRegisteredService(p)) return kSwitchAlready;
  if (!ServiceUnregister(p.serviceName)) {
    printf("DeleteService failed\n");
    printf("Reason: cannot write the registry below %s: %s.\n", TavrinHome().c_str(), strerror(errno));
    return kSwitchFailed;
  }
  printf("%s removed.\n", p.displayName);
  bool unitRemoved = true;
  if (std::string dir = ServiceUnitDir(); !dir.empty()) {
    bool had = false;
    std::string err;
    unitRemoved = RemoveServiceUnit(dir, p.serviceName, had, err);
    if (!unitRemoved) printf("Its systemd unit was not removed: %s.\n", err.c_str());
    else if (had) printf("systemd unit %s removed.\n", JoinPath(dir, ServiceUnitFileName(p.serviceName)).c_str());
  }
  if (int pid = 0; ServiceQueryState(p.serviceName, &pid) != kServiceStopped)
    printf("It is still running (process %d): \"%s -stop\" stops it.\n", pid, OwnProgramPath().c_str());
  return unitRemoved ? kSwitchOk : kSwitchFailed;
}

// A running service is said to run whether it is registered or not (one
// removed while it ran, a console run): "-start" is how one asks.
int StartServiceSwitch(const ServiceProgram& p) {
  if (ServiceQueryState(p.serviceName) != kServiceStopped) {
    printf("%s is already running.\n", p.displayName);
    return kSwitchAlready;
  }
  if (!OpenRegisteredService(p)) return kSwitchFailed;
  std::string err;
  if (!ServiceStartProcess(p.serviceName, &err)) {
    printf("\n%s failed to start.\n", p.displayName);
    printf("Reason: %s.\n", err.c_str());
    return kSwitchFailed;
  }
  int state = ReportSwitchWait(p, "Starting", ServiceControlSent::Start, kServiceRunning, "started", "failed to start");
  if (state == kServiceRunning) return kSwitchOk;
  uint32_t code = 0;
  std::string reason;
  if (state == kServiceStartPending)
    printf("Reason: it did not report running within %d seconds.\n", kSwitchWaitLimitSeconds);
  else if (ServiceLastExitCode(p.serviceName, code, reason) && code != 0 && !reason.empty())
    printf("Reason: %s (see the service's event log).\n", reason.c_str());
  else if (code != 0)
    printf("Reason: %s (see the service's event log).\n", strerror(static_cast<int>(code)));
  else
    printf("Reason: it ended during its start (see the service's event log).\n");
  return kSwitchFailed;
}

// The state file names the running process, registered or not (a service
// removed while it ran is still stopped this way); a service that does not
// run leaves nothing to do, installed or not.
int StopServiceSwitch(const ServiceProgram& p) { return StopAndWait(p); }

int RunServiceProgram(const ServiceProgram& p, int argc, char** argv) {
  // Before anything else, so that every thread started from here on leaves
  // these signals to the control thread.
  sigset_t set = ControlSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);

  bool dispatched = false;
  for (int i = 1; i < argc; ++i)
    if (strcmp(argv[i], kServiceDispatchSwitch) == 0) dispatched = true;

  // A switch the program does not know is named before the usage, and
  // nothing else is done: a mistyped switch must not look like a start.
  // Each switch stands alone, so every argument after the first (but the
  // back end's own) is named too: "-start -bogus" must not start silently.
  const bool usage = argc > 1 && AsksForUsage(argv[1]);
  bool unknown = argc > 1 && !dispatched && !IsServiceSwitch(argv[1]) && !usage;
  if (unknown) NameUnknownSwitch(p.internalName, argv[1]);
  for (int i = 2; i < argc && !usage; ++i)
    if (strcmp(argv[i], kServiceDispatchSwitch) != 0) {
      NameUnknownSwitch(p.internalName, argv[i]);
      unknown = true;
    }
  PrintServiceUsage(p.internalName);
  if (unknown || usage) {
    fflush(stdout);
    return unknown ? kSwitchUsage : kSwitchOk;
  }

  bool console = false;
  if (argc > 1 && argv[1][0] == '-') {
    std::string word = argv[1] + 1;
    using internal::EqualNoCase;
    if (std::string why = p.homeRefusal ? p.homeRefusal() : std::string(); !why.empty()) {
      if (dispatched || EqualNoCase(argv[1], "-noservice"))
        printf("Cannot start: %s\n", why.c_str());
      else
        printf("%s: nothing done.\nReason: %s\n", p.displayName, why.c_str());
      fflush(stdout);
      return kSwitchFailed;
    }
    if (p.prepare) p.prepare();
    if (EqualNoCase(argv[1], "-noservice")) {
      console = true;
    } else if (EqualNoCase(word, "install") || EqualNoCase(word, "autoinst")) {
      return InstallServiceSwitch(p, EqualNoCase(word, "autoinst"));
    } else if (EqualNoCase(word, "remove")) {
      return RemoveServiceSwitch(p);
    } else if (EqualNoCase(word, "start")) {
      return StartServiceSwitch(p);
    } else if (EqualNoCase(word, "stop")) {
      return StopServiceSwitch(p);
    }
  }

  auto dispatcherLines = [] {
    printf("\nStartServiceCtrlDispatcher being called.\n");
    printf("This may take several seconds. Please wait.\n");
  };
  if (!console && !dispatched) {
    dispatcherLines();
    return 1;
  }
  // Before any socket is open and any thread runs: the keepers of program
  // runs are forked from it, and so never hold a listening socket.
  StartProgramLauncher();
  // A second instance (a console run beside the service, or the other way
  // round) would find the port taken and report its stop over the state of
  // the one that serves: it ends before it reports anything.
  if (int holder = 0; !ServiceClaim(p.serviceName, &holder) && holder != 0) {
    const std::string why = std::string(p.displayName) + " is already running (process " + std::to_string(holder) +
                            "); this one stops and leaves it alone";
    if (p.cannotStart)
      p.cannotStart(why);
    else
      printf("Cannot start: %s\n", why.c_str());
    fflush(stdout);
    return 1;
  }
  if (console)
    printf("\n%s running as console application.\nPress CTRL+C for break.\n", p.internalName);
  else
    dispatcherLines();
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
