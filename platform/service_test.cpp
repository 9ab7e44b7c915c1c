// The service back end and host against a real service program
// (testprogs/testsvc.cpp), in a temporary home.
#include "platform/service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/registry.h"
#include "platform/service_host.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace platform {
namespace {

const char* kName = "TavrinSmtp";

std::string TestService() { return JoinPath(TavrinBin(), "tavrin_testsvc"); }

bool WaitFor(const std::function<bool()>& done) { return tavrin_test::WaitUntil(done); }

std::string Log() {
  std::string s;
  ReadFile(JoinPath(TavrinHome(), "testsvc.log"), s);
  return s;
}

// Starts the test service as a console run ("-noservice"), its output
// dropped; the caller waits for it. The child's pid, or -1.
pid_t StartConsoleRun() {
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    execl(TestService().c_str(), TestService().c_str(), "-noservice", nullptr);
    _exit(127);
  }
  return pid;
}

// Kills whatever process the service's state file names when the test ends,
// passed or failed, so no test leaves a service behind.
struct ServiceReaper {
  ~ServiceReaper() {
    int pid = 0;
    ServiceQueryState(kName, &pid);
    if (pid > 0) KillProcess(pid, SIGKILL);
  }
};

struct RunResult {
  int exitCode = -1;
  std::string output;
  std::string errors;  // stderr
};

// Runs the test service with arguments, stdout and stderr captured, at most 40 s.
// `heard` (when given) sees the output so far each time more of it arrives.
RunResult RunTestService(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                         const std::function<void(const std::string& soFar)>& heard = nullptr) {
  RunResult r;
  int out[2];
  if (pipe(out) != 0) return r;
  std::string errFile = JoinPath(TavrinHome(), "testsvc.stderr");
  int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  std::string path = TestService();
  std::vector<std::string> keep = args;
  std::vector<char*> argv{path.data()};
  for (auto& a : keep) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    if (err >= 0) dup2(err, 2);
    close(out[0]);
    close(out[1]);
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    execv(path.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) {
    r.output.append(buf, static_cast<size_t>(n));
    if (heard) heard(r.output);
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (err >= 0) close(err);
  ReadFile(errFile, r.errors);
  return r;
}

// The output of a switch with each "Starting ..."/"Stopping ..." line's
// progress dots (one per further second of waiting, as many as a loaded
// machine takes) cut to the line's own full stop.
std::string WithoutProgressDots(const std::string& output) {
  std::string kept;
  size_t pos = 0;
  while (pos < output.size()) {
    size_t end = output.find('\n', pos);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(pos, end - pos);
    if (line.rfind("Starting ", 0) == 0 || line.rfind("Stopping ", 0) == 0)
      while (line.size() > 1 && line.ends_with("..")) line.pop_back();
    kept += line;
    if (end < output.size()) kept += '\n';
    pos = end + 1;
  }
  return kept;
}

const char* kUsage =
    "TVRTEST -?           this information\n"
    "TVRTEST -start       start the service\n"
    "TVRTEST -stop        stop the service\n"
    "TVRTEST -install     install the service\n"
    "TVRTEST -autoinst    install the service for start during system startup\n"
    "TVRTEST -remove      remove the service\n"
    "TVRTEST -noservice   start as console application\n";

TEST(ServiceBackEnd, StaleStateFilesReadAsStopped) {
  tavrin_test::TempHome home;
  EXPECT_EQ(ServiceQueryState(kName), kServiceStopped);  // no file at all
  pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  struct Case {
    const char* what;
    std::string file;
    int state;
  } cases[] = {
      {"ended process", "State=4\nPid=" + std::to_string(dead) + "\nStartTime=1\n", kServiceStopped},
      // Our own pid, but another start time: the pid was reused.
      {"reused pid", "State=4\nPid=" + std::to_string(getpid()) + "\nStartTime=1\n", kServiceStopped},
      {"live process", "State=4\nPid=" + std::to_string(getpid()) + "\nStartTime=" +
                           std::to_string(ProcessStartTime(getpid())) + "\n", kServiceRunning},
      {"live, reported stopped", "State=1\nPid=" + std::to_string(getpid()) + "\n", kServiceStopped},
      {"garbage", "nonsense", kServiceStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tavrin_test::WriteTestFile(home / "run/TavrinSmtp.state", c.file);
    EXPECT_EQ(ServiceQueryState(kName), c.state);
  }
  tavrin_test::WriteTestFile(home / "run/TavrinSmtp.state", "State=4\nPid=" + std::to_string(dead) + "\n");
  EXPECT_FALSE(ServiceSendStop(kName));
  EXPECT_FALSE(ServiceSendReload(kName));
}

TEST(ServiceBackEnd, RegistrationInTheRegistry) {
  tavrin_test::TempHome home;
  ServiceConfig cfg{"/opt/x/tvrsmtp", "TAVRIN Smtp-Service", kServiceAutoStart};
  ASSERT_TRUE(ServiceRegister(kName, cfg));
  EXPECT_FALSE(ServiceRegister("tavrinsmtp", ServiceConfig{"/other", "x", 3}));  // exists already
  std::string s;
  ASSERT_TRUE(RegReadString(Hive::LocalMachine, "System\\CurrentControlSet\\Services\\TavrinSmtp", "ImagePath", 256, s));
  EXPECT_EQ(s, "/opt/x/tvrsmtp");
  uint32_t start = 0;
  ASSERT_TRUE(RegReadDword(Hive::LocalMachine, "System\\CurrentControlSet\\Services\\TavrinSmtp", "Start", start));
  EXPECT_EQ(start, kServiceAutoStart);
  // Removal takes the registration and its other sub-keys, never the
  // settings: installing again finds them as they were.
  ASSERT_TRUE(RegWriteDword(Hive::LocalMachine, ServiceKey(kName) + "\\Parameters", "Port", 2525));
  ASSERT_TRUE(RegWriteDword(Hive::LocalMachine, ServiceKey(kName) + "\\Enum", "Count", 1));
  EXPECT_TRUE(ServiceUnregister(kName));
  EXPECT_FALSE(ServiceIsRegistered(kName));
  EXPECT_TRUE(RegEnumValues(Hive::LocalMachine, ServiceKey(kName)).empty());
  EXPECT_EQ(RegEnumSubKeys(Hive::LocalMachine, ServiceKey(kName)), std::vector<std::string>{"Parameters"});
  uint32_t port = 0;
  EXPECT_TRUE(RegReadDword(Hive::LocalMachine, ServiceKey(kName) + "\\Parameters", "Port", port));
  EXPECT_EQ(port, 2525u);
  EXPECT_FALSE(ServiceUnregister(kName));
  ASSERT_TRUE(ServiceRegister(kName, cfg));
  EXPECT_TRUE(ServiceIsRegistered(kName));
  // Without settings the whole key goes.
  ASSERT_TRUE(RegDeleteKey(Hive::LocalMachine, ServiceKey(kName) + "\\Parameters"));
  EXPECT_TRUE(ServiceUnregister(kName));
  EXPECT_FALSE(RegKeyExists(Hive::LocalMachine, ServiceKey(kName)));
  EXPECT_FALSE(ServiceRegister("bad/name", cfg));
  EXPECT_FALSE(ServiceRegister("bad\\name", cfg));
}

TEST(ServiceBackEnd, StartReloadStopRealProcess) {
  tavrin_test::TempHome home;
  ServiceReaper reaper;
  std::string err;
  EXPECT_FALSE(ServiceStartProcess(kName, &err));  // not registered
  ASSERT_TRUE(ServiceRegister(kName, ServiceConfig{TestService(), "TAVRIN Test-Service", kServiceDemandStart}));
  // A descriptor of the starter without close-on-exec (a listening socket,
  // say) must not live on in the service.
  int inherited = open((home / "starter-file").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(inherited, 0);
  bool started = ServiceStartProcess(kName, &err);
  close(inherited);
  ASSERT_TRUE(started) << err;
  int pid = 0;
  ASSERT_TRUE(WaitFor([&] { return ServiceQueryState(kName, &pid) == kServiceRunning; }));
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    EXPECT_NE(std::filesystem::read_symlink(e.path(), ec).string(), home / "starter-file");
  }
  EXPECT_NE(pid, getpid());
  // Detached: not our child (it would turn into a zombie of ours otherwise).
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_FALSE(ServiceStartProcess(kName, &err));  // already running
  EXPECT_NE(err.find("running"), std::string::npos);

  ASSERT_TRUE(ServiceSendReload(kName));
  ASSERT_TRUE(WaitFor([] { return Log().find("control 4 handler-thread") != std::string::npos; })) << Log();
  EXPECT_EQ(ServiceQueryState(kName), kServiceRunning);
  ASSERT_TRUE(ServiceSendStop(kName));
  ASSERT_TRUE(WaitFor([&] { return !ProcessAlive(pid); }));
  EXPECT_EQ(ServiceQueryState(kName), kServiceStopped);
  EXPECT_NE(Log().find("control 1 handler-thread\nend\n"), std::string::npos) << Log();
}

TEST(ServiceBackEnd, UnrunnableProgramIsNoStart) {
  tavrin_test::TempHome home;
  tavrin_test::WriteTestFile(home / "notaprogram", "#!/no/such/interpreter\n");
  ASSERT_EQ(chmod((home / "notaprogram").c_str(), 0755), 0);
  ASSERT_TRUE(ServiceRegister(kName, ServiceConfig{home / "notaprogram", "x", kServiceDemandStart}));
  std::string err;
  EXPECT_FALSE(ServiceStartProcess(kName, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(ServiceQueryState(kName), kServiceStopped);
  ASSERT_TRUE(RegWriteString(Hive::LocalMachine, ServiceKey(kName), "ImagePath", home / "missing"));
  EXPECT_FALSE(ServiceStartProcess(kName, &err));
}

TEST(ServiceHost, SwitchesPrintAndAct) {
  tavrin_test::TempHome home;
  ServiceReaper reaper;
  RunResult r;
  for (const char* word : {"-?", "-h", "--help"}) {
    SCOPED_TRACE(word);
    r = RunTestService({word});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, kUsage);
    EXPECT_EQ(r.errors, "");
  }

  // What is no switch of the program is named, the usage printed, and
  // nothing done: no registration, no start. A switch stands alone: every
  // argument after it is named as well.
  struct Unknown {
    std::vector<std::string> args;
    std::string named;
  };
  for (const Unknown& u : std::vector<Unknown>{
           {{"-strat"}, "\"-strat\""},
           {{"start"}, "\"start\""},
           {{"-noservic"}, "\"-noservic\""},
           {{"-start", "-bogus"}, "\"-bogus\""},
           {{"-install", "now"}, "\"now\""},
           {{"-autoinst", "-remove"}, "\"-remove\""},
           {{"-noservice", "-x", "-start"}, "\"-x\"\nTVRTEST: unknown switch \"-start\""},
           {{"-bogus", "-start"}, "\"-bogus\"\nTVRTEST: unknown switch \"-start\""},
       }) {
    SCOPED_TRACE(u.args[0] + (u.args.size() > 1 ? " " + u.args[1] : ""));
    r = RunTestService(u.args);
    EXPECT_EQ(r.exitCode, kSwitchUsage);
    EXPECT_EQ(r.output, kUsage);
    EXPECT_EQ(r.errors, "TVRTEST: unknown switch " + u.named + "\n");
  }
  EXPECT_FALSE(ServiceIsRegistered(kName));
  EXPECT_EQ(Log(), "");
  // "-?" asks for the usage whatever follows it.
  r = RunTestService({"-?", "-start"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, kUsage);
  EXPECT_EQ(r.errors, "");

  // A switch that fails says why and exits non-zero; one with nothing to
  // do (already so) exits 2.
  const std::string notInstalled = "Reason: TAVRIN Test-Service is not installed (install it with -install).\n";
  r = RunTestService({"-stop"});
  EXPECT_EQ(r.exitCode, kSwitchAlready);
  EXPECT_EQ(r.output, std::string(kUsage) + "TAVRIN Test-Service is not running.\n");
  r = RunTestService({"-start"});
  EXPECT_EQ(r.exitCode, kSwitchFailed);
  EXPECT_EQ(r.output, std::string(kUsage) + notInstalled);
  r = RunTestService({"-INSTALL"});  // switches ignore case
  EXPECT_EQ(r.exitCode, kSwitchOk);
  const std::string unit = home / "systemd/tavrinsmtp.service";
  EXPECT_EQ(r.output, std::string(kUsage) + "TAVRIN Test-Service installed.\nsystemd unit " + unit +
                          " written (not enabled).\n");
  ServiceConfig cfg;
  ASSERT_TRUE(ServiceReadConfig(kName, cfg));
  EXPECT_EQ(cfg.startType, kServiceDemandStart);
  r = RunTestService({"-install"});
  EXPECT_EQ(r.exitCode, kSwitchAlready);
  EXPECT_EQ(r.output, std::string(kUsage) + "TAVRIN Test-Service is already installed.\n");
  r = RunTestService({"-stop"});
  EXPECT_EQ(r.exitCode, kSwitchAlready);
  EXPECT_EQ(r.output, std::string(kUsage) + "TAVRIN Test-Service is not running.\n");

  r = RunTestService({"-start"});
  EXPECT_EQ(r.exitCode, kSwitchOk);
  EXPECT_EQ(WithoutProgressDots(r.output),
            std::string(kUsage) + "Starting TAVRIN Test-Service.\nTAVRIN Test-Service started.\n");
  EXPECT_EQ(ServiceQueryState(kName), kServiceRunning);
  r = RunTestService({"-start"});
  EXPECT_EQ(r.exitCode, kSwitchAlready);
  EXPECT_EQ(r.output, std::string(kUsage) + "TAVRIN Test-Service is already running.\n");
  // Removing takes the registration only: the service runs on until -stop.
  int pid = 0;
  ASSERT_EQ(ServiceQueryState(kName, &pid), kServiceRunning);
  r = RunTestService({"-remove"});
  EXPECT_EQ(r.exitCode, kSwitchOk);
  EXPECT_EQ(r.output, std::string(kUsage) + "TAVRIN Test-Service removed.\nsystemd unit " + unit +
                          " removed.\nIt is still running (process " + std::to_string(pid) + "): \"" +
                          std::filesystem::canonical(TestService()).string() + " -stop\" stops it.\n");
  EXPECT_FALSE(ServiceIsRegistered(kName));
  EXPECT_EQ(ServiceQueryState(kName), kServiceRunning);
  // What each switch answers about the removed service: it runs until
  // -stop, and "-start" is the way to ask whether it runs.
  struct Step {
    const char* word;
    int exitCode;
    std::string said;
  };
  for (const Step& step : std::vector<Step>{
           {"-remove", kSwitchAlready, notInstalled},
           {"-start", kSwitchAlready, "TAVRIN Test-Service is already running.\n"},
           {"-stop", kSwitchOk, "Stopping TAVRIN Test-Service.\nTAVRIN Test-Service stopped.\n"},
           {"-stop", kSwitchAlready, "TAVRIN Test-Service is not running.\n"},
           {"-start", kSwitchFailed, notInstalled},
       }) {
    SCOPED_TRACE(step.word);
    r = RunTestService({step.word});
    EXPECT_EQ(r.exitCode, step.exitCode);
    EXPECT_EQ(WithoutProgressDots(r.output), std::string(kUsage) + step.said);
  }
  EXPECT_EQ(ServiceQueryState(kName), kServiceStopped);

  // A service that ends during its start: the reason is its exit code.
  ASSERT_EQ(RunTestService({"-install"}).exitCode, kSwitchOk);
  r = RunTestService({"-start"}, {"TESTSVC_MODE=fail-start"});
  EXPECT_EQ(r.exitCode, kSwitchFailed);
  EXPECT_NE(r.output.find("TAVRIN Test-Service failed to start.\nReason: Address already in use"),
            std::string::npos)
      << r.output;
  ASSERT_EQ(RunTestService({"-remove"}).exitCode, kSwitchOk);

  // Started from a console without a switch, not by the back end, the
  // dispatcher refuses.
  r = RunTestService({});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, std::string(kUsage) +
                          "\nStartServiceCtrlDispatcher being called.\nThis may take several seconds. Please wait.\n");
}

// A service busy when the stop arrives still says running: "-stop" waits
// for it (a dot a second), and says stopped only once it has ended.
TEST(ServiceHost, StopWaitsForAServiceThatTakesTheStopUpLate) {
  tavrin_test::TempHome home;
  ServiceReaper reaper;
  ASSERT_EQ(RunTestService({"-install"}).exitCode, kSwitchOk);
  ASSERT_EQ(RunTestService({"-start"}, {"TESTSVC_MODE=late-stop"}).exitCode, kSwitchOk);
  int pid = 0;
  ASSERT_EQ(ServiceQueryState(kName, &pid), kServiceRunning);
  // Released once the switch has waited past its first look.
  bool released = false;
  RunResult r = RunTestService({"-stop"}, {}, [&](const std::string& soFar) {
    if (released || soFar.find("Stopping TAVRIN Test-Service..") == std::string::npos) return;
    EXPECT_EQ(ServiceQueryState(kName), kServiceRunning);
    tavrin_test::WriteTestFile(home / "testsvc.release", "");
    released = true;
  });
  EXPECT_TRUE(released) << r.output;
  EXPECT_EQ(r.exitCode, kSwitchOk);
  EXPECT_EQ(WithoutProgressDots(r.output),
            std::string(kUsage) + "Stopping TAVRIN Test-Service.\nTAVRIN Test-Service stopped.\n");
  EXPECT_FALSE(ProcessAlive(pid));
  EXPECT_NE(Log().find("control 1 handler-thread\nend\n"), std::string::npos) << Log();
}

// Without systemd nothing starts a service at boot: "-autoinst" registers
// it (or marks its registration) and says so, never that start at boot is on.
TEST(ServiceHost, AutoinstWithoutSystemdClaimsNoStartAtBoot) {
  tavrin_test::TempHome home;
  const std::string none = "TAVRIN_SYSTEMD_UNIT_DIR=none";
  const std::string self = std::filesystem::canonical(TestService()).string();
  const std::string nothing = "No systemd runs here: nothing will start TAVRIN Test-Service at boot. Start it from "
                              "the machine's own boot scripts (\"" + self + " -start\").\n";
  struct Step {
    const char* word;
    int exitCode;
    std::string said;
  };
  for (const Step& step : std::vector<Step>{
           {"-install", kSwitchOk, "TAVRIN Test-Service installed.\n"},
           {"-autoinst", kSwitchOk,
            "TAVRIN Test-Service is already installed; its registration is marked for start at boot now.\n" + nothing},
           {"-autoinst", kSwitchAlready,
            "TAVRIN Test-Service is already installed, its registration marked for start at boot.\n" + nothing},
           {"-remove", kSwitchOk, "TAVRIN Test-Service removed.\n"},
           {"-autoinst", kSwitchOk, "TAVRIN Test-Service installed.\n" + nothing},
       }) {
    SCOPED_TRACE(step.word);
    RunResult r = RunTestService({step.word}, {none});
    EXPECT_EQ(r.exitCode, step.exitCode);
    EXPECT_EQ(r.output, std::string(kUsage) + step.said);
    EXPECT_EQ(r.output.find("turned on"), std::string::npos);
  }
  ServiceConfig cfg;
  ASSERT_TRUE(ServiceReadConfig(kName, cfg));
  EXPECT_EQ(cfg.startType, kServiceAutoStart);
  EXPECT_TRUE(ListDir(home / "systemd", "*").empty());
}

// A home whose name holds a line break: "-install" refuses before it
// registers anything, and no unit carries the path's own directive.
TEST(ServiceHost, InstallRefusesAHomeAUnitCannotCarry) {
  tavrin_test::TempHome home;
  const std::string odd = home / "x\nExecStartPre=/bin/touch /tmp/owned";
  ASSERT_TRUE(MakeDirs(odd));
  RunResult r = RunTestService({"-autoinst"}, {"TAVRIN_HOME=" + odd});
  EXPECT_EQ(r.exitCode, kSwitchFailed);
  EXPECT_EQ(r.output, std::string(kUsage) +
                          "Unable to install TAVRIN Test-Service: TAVRIN_HOME holds a line break or another control "
                          "character, which a systemd unit cannot carry.\n");
  EXPECT_NE(::access((home / "systemd/tavrinsmtp.service").c_str(), F_OK), 0);
  EXPECT_TRUE(ListDir(home / "systemd", "*").empty());
}

TEST(ServiceHost, ConsoleModeReportsStateAndStopsOnCtrlC) {
  tavrin_test::TempHome home;
  ServiceReaper reaper;
  pid_t pid = StartConsoleRun();
  ASSERT_GT(pid, 0);
  int reportedPid = 0;
  bool running = WaitFor([&] { return ServiceQueryState(kName, &reportedPid) == kServiceRunning; });
  if (running) {
    EXPECT_EQ(reportedPid, pid);
    kill(pid, SIGHUP);
    EXPECT_TRUE(WaitFor([] { return Log().find("control 4 handler-thread") != std::string::npos; })) << Log();
    kill(pid, SIGINT);
  } else {
    kill(pid, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(running);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(Log().find("control 1 handler-thread\nend\n"), std::string::npos) << Log();
  EXPECT_EQ(ServiceQueryState(kName), kServiceStopped);
}

// A console run beside the running service (or the other way round) would
// find the port taken and report its stop over the state of the one that
// serves: it says why it stops and leaves that state alone. A service that
// was killed leaves a state file that holds nobody back.
TEST(ServiceHost, ASecondInstanceLeavesTheFirstOnesStateAlone) {
  tavrin_test::TempHome home;
  ServiceReaper reaper;
  const pid_t first = StartConsoleRun();
  ASSERT_GT(first, 0);
  int pid = 0;
  ASSERT_TRUE(WaitFor([&] { return ServiceQueryState(kName, &pid) == kServiceRunning; }));
  ASSERT_EQ(pid, first);
  const std::string stateFile = JoinPath(TavrinRunDir(), std::string(kName) + ".state");
  std::string before, after;
  ASSERT_TRUE(ReadFile(stateFile, before));

  RunResult r = RunTestService({"-noservice"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.output, std::string(kUsage) + "Cannot start: TAVRIN Test-Service is already running (process " +
                          std::to_string(first) + "); this one stops and leaves it alone\n");
  ASSERT_TRUE(ReadFile(stateFile, after));
  EXPECT_EQ(after, before);
  int holder = 0;
  EXPECT_FALSE(ServiceClaim(kName, &holder));
  EXPECT_EQ(holder, first);
  ASSERT_TRUE(ReadFile(stateFile, after));
  EXPECT_EQ(after, before);

  kill(first, SIGKILL);
  ASSERT_EQ(waitpid(first, nullptr, 0), first);
  const pid_t second = StartConsoleRun();
  ASSERT_GT(second, 0);
  EXPECT_TRUE(WaitFor([&] { return ServiceQueryState(kName, &pid) == kServiceRunning && pid == second; }));
  kill(second, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace platform
