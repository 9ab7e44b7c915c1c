#include "platform/spawn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "platform/proc.h"
#include "tests/support/starter_signals.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace platform {
namespace {

// What a started program finds: every signal as a fresh process has it,
// whatever its starter blocks or ignores, and none of the starter's
// descriptors.
TEST(Spawn, AStartedProgramHasDefaultSignalsAndNoneOfTheStartersFiles) {
  tavrin_test::TempHome home;
  const std::string report = home / "report", done = home / "done";
  int kept = open("/dev/null", O_RDONLY);  // not close-on-exec
  ASSERT_GE(kept, 3);
  const std::string inherited = home / "inherited";
  const std::string line = "if [ -e /proc/$$/fd/" + std::to_string(kept) + " ]; then echo yes > '" + inherited +
                           "'; fi; echo $(cut -d' ' -f6 /proc/$$/stat) $$ > '" + done + "'; " +
                           tavrin_test::SignalReportShellLine(report);
  int pid = 0;
  {
    tavrin_test::StarterSignals starter;
    ASSERT_TRUE(StartDetached("/bin/sh", {"-c", line}, &pid));
  }
  close(kept);
  std::string text;
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return ReadFile(done, text) && !text.empty() && text.back() == '\n'; }));
  // Its own session: the session id is its own pid.
  EXPECT_EQ(text, std::to_string(pid) + " " + std::to_string(pid) + "\n");
  EXPECT_NE(access(inherited.c_str(), F_OK), 0) << "the starter's descriptor was inherited";
  EXPECT_EQ(tavrin_test::UserSignals(tavrin_test::WaitForSignalReport(report)), tavrin_test::kDefaultSignalsReport);
  // It is nobody's child here: no zombie stays behind.
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return access(("/proc/" + std::to_string(pid)).c_str(), F_OK) != 0; }));
}

TEST(Spawn, AProgramThatCannotStartIsReported) {
  EXPECT_FALSE(StartDetached("/nonexistent/tavrin-program", {}));
}

// The parent of process `pid` ("" when it is gone).
std::string ParentOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) return "";
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string state, parent;
  fields >> state >> parent;
  return parent;
}

// What the descriptors of process `pid` lead to.
std::vector<std::string> Descriptors(const std::string& pid) {
  std::vector<std::string> targets;
  DIR* d = ::opendir(("/proc/" + pid + "/fd").c_str());
  if (d == nullptr) return targets;
  while (dirent* e = ::readdir(d)) {
    char target[256] = {};
    if (e->d_name[0] != '.' &&
        ::readlink(("/proc/" + pid + "/fd/" + e->d_name).c_str(), target, sizeof target - 1) > 0)
      targets.push_back(target);
  }
  ::closedir(d);
  return targets;
}

// A listening socket of the starter that is not even close-on-exec, and
// its name in /proc.
struct Listener {
  UniqueFd fd{::socket(AF_INET, SOCK_STREAM, 0)};
  std::string name;
  Listener() {
    struct sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    struct stat st {};
    if (fd && ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) == 0 && ::listen(fd.get(), 4) == 0 &&
        ::fstat(fd.get(), &st) == 0)
      name = "socket:[" + std::to_string(st.st_ino) + "]";
  }
};

// With the launcher a service starts before it opens any socket, neither a
// command it waits for nor a program it starts on its own (a service it
// starts) is forked by the starter, and no process on the way to them - the
// keeper, the launcher, the program before its exec - holds a socket the
// starter opened after the launcher's start.
TEST(Spawn, ThroughTheLauncherNoProcessOnTheWayHoldsTheStartersSockets) {
  StartProgramLauncher();
  tavrin_test::TempHome home;
  Listener listener;
  ASSERT_FALSE(listener.name.empty());
  const std::string self = std::to_string(::getpid());

  // A command: its keeper and the launcher, seen from the command.
  const std::string ids = home / "ids", fds = home / "fds";
  Command command;
  std::string said;
  command.args = {"/bin/sh", "-c",
                  "k=$PPID; l=$(cut -d' ' -f4 /proc/$k/stat); echo $k $l > '" + ids +
                      "'; for f in /proc/$k/fd/* /proc/$l/fd/*; do readlink $f; done > '" + fds + "'; echo said"};
  command.output = &said;
  ProgramEnd end = RunCommand(command, std::chrono::seconds(600));
  EXPECT_EQ(end.kind, ProgramEnd::Kind::Exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(said, "said\n");
  std::istringstream forked(tavrin_test::ReadTestFile(ids));
  std::string keeper, launcher;
  ASSERT_TRUE(forked >> keeper >> launcher) << forked.str();
  EXPECT_NE(launcher, self) << "the command's keeper was forked by the starter";
  std::istringstream held(tavrin_test::ReadTestFile(fds));
  int count = 0;
  for (std::string target; std::getline(held, target); ++count)
    EXPECT_NE(target, listener.name) << "the command's keeper or the launcher holds it";
  EXPECT_GT(count, 0);

  // A program on its own, looked at while it waits to exec: it, its keeper
  // and the launcher.
  const std::string ran = home / "ran";
  OwnStart how;
  std::vector<std::string> seen;
  std::string waiting, itsKeeper, itsLauncher;
  how.beforeExec = [&](int pid) {
    waiting = std::to_string(pid);
    itsKeeper = ParentOf(waiting);
    itsLauncher = ParentOf(itsKeeper);
    for (const std::string& p : {waiting, itsKeeper, itsLauncher})
      for (const std::string& target : Descriptors(p)) seen.push_back(target);
  };
  int pid = 0;
  ASSERT_EQ(StartOnItsOwn("/bin/sh", {"-c", "echo $$ > '" + ran + "'"}, how, &pid), 0);
  EXPECT_EQ(std::to_string(pid), waiting);
  EXPECT_FALSE(itsKeeper.empty());
  EXPECT_NE(itsLauncher, self) << "the program's keeper was forked by the starter";
  EXPECT_FALSE(seen.empty());
  for (const std::string& target : seen) EXPECT_NE(target, listener.name) << "a process on the way holds it";
  std::string text;
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return ReadFile(ran, text) && !text.empty() && text.back() == '\n'; }));
  EXPECT_EQ(text, std::to_string(pid) + "\n");
}

// A command reports its exit code and collects its output, also more than
// it keeps without blocking; past its limit its group is ended; and what
// it started and left running - a dial command's pppd - stays, as no
// program alias's would.
TEST(Spawn, ACommandsEndOutputAndWhatItLeavesRunning) {
  tavrin_test::TempHome home;
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::chrono::milliseconds limit;
    ProgramEnd::Kind kind;
    int code;
    std::string output;
  } cases[] = {
      {"an exit code", {"/bin/sh", "-c", "echo out; exit 7"}, {}, std::chrono::seconds(600),
       ProgramEnd::Kind::Exited, 7, "out\n"},
      {"a name found in PATH, its environment", {"sh", "-c", "echo $TAVRIN_X"}, {"TAVRIN_X=given"},
       std::chrono::seconds(600), ProgramEnd::Kind::Exited, 0, "given\n"},
      {"more output than is kept", {"/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' x"}, {},
       std::chrono::seconds(600), ProgramEnd::Kind::Exited, 0, std::string(kMaxCommandOutput, 'x')},
      {"no such program", {home / "none"}, {}, std::chrono::seconds(600), ProgramEnd::Kind::NotStarted, ENOENT, ""},
      {"past its limit", {"/bin/sh", "-c", "sleep 300 & exec sleep 300"}, {}, std::chrono::milliseconds(200),
       ProgramEnd::Kind::TimedOut, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string output;
    Command command;
    command.args = c.args;
    command.env = c.env;
    command.output = &output;
    const ProgramEnd end = RunCommand(command, c.limit);
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.code, c.code);
    EXPECT_EQ(output, c.output);
  }

  const std::string left = home / "left";
  Command daemon;
  daemon.args = {"/bin/sh", "-c", "setsid sleep 300 </dev/null >/dev/null 2>&1 & echo $! > '" + left + "'"};
  daemon.quiet = true;
  const ProgramEnd end = RunCommand(daemon, std::chrono::seconds(600));
  EXPECT_EQ(end.kind, ProgramEnd::Kind::Exited);
  const int stays = std::atoi(tavrin_test::ReadTestFile(left).c_str());
  ASSERT_GT(stays, 0);
  EXPECT_TRUE(ProcessAlive(stays));
  ::kill(stays, SIGKILL);
}

}  // namespace
}  // namespace platform
