#include "platform/program_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <iterator>
#include <sstream>
#include <thread>

#include "platform/accounts.h"
#include "platform/files.h"
#include "platform/program_keeper_internal.h"
#include "tests/support/starter_signals.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// The fields of a process's stat line after its name, from its state
// (field 3) on; none when the process is gone.
std::vector<std::string> StatFields(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return {};
  size_t close = line.rfind(')');
  if (close == std::string::npos || close + 2 > line.size()) return {};
  std::istringstream fields(line.substr(close + 2));
  return {std::istream_iterator<std::string>(fields), std::istream_iterator<std::string>()};
}

// A process that no longer runs: gone, a zombie its new parent has not
// reaped yet, or its id now another process's (one that started at
// another time: field 22 of its stat line).
bool Ended(const std::string& pid, const std::string& startTime) {
  const std::vector<std::string> f = StatFields(pid);
  return f.size() < 20 || f[0] == "Z" || f[19] != startTime;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A process its parent has reaped: its id is gone, or now another
// process's. A zombie is not reaped yet.
bool Reaped(const std::string& pid, const std::string& startTime) {
  const std::vector<std::string> f = StatFields(pid);
  return f.size() < 20 || f[19] != startTime;
}

TEST(RunProgram, ExitCodesAndProgramsThatCannotStart) {
  tavrin_test::TempHome home;
  const std::string plain = home / "plain.txt";
  tavrin_test::WriteTestFile(plain, "not a program\n");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    ProgramEnd::Kind kind;
    int code;
  };
  const Case cases[] = {
      {"an exit code", {"/bin/sh", "-c", "exit 7"}, ProgramEnd::Kind::Exited, 7},
      {"a name found in PATH", {"true"}, ProgramEnd::Kind::Exited, 0},
      {"ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, ProgramEnd::Kind::Exited, 128 + SIGTERM},
      {"no such program", {home / "none"}, ProgramEnd::Kind::NotStarted, ENOENT},
      {"no such name in PATH", {"tavrin-no-such-program"}, ProgramEnd::Kind::NotStarted, ENOENT},
      {"a file that is no program", {plain}, ProgramEnd::Kind::NotStarted, EACCES},
      {"no program at all", {""}, ProgramEnd::Kind::NotStarted, EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramEnd end = RunProgram(c.args, nullptr, seconds(600));
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.code, c.code);
  }
}

// What a started program finds: every signal as a fresh process has it,
// whatever its starter blocks or ignores, none of the starter's
// descriptors, and a process group of its own.
TEST(RunProgram, AProgramHasDefaultSignalsNoneOfTheStartersFilesAndAGroupOfItsOwn) {
  tavrin_test::TempHome home;
  const std::string report = home / "report", facts = home / "facts";
  platform::UniqueFd kept(::open("/dev/null", O_RDONLY));  // not close-on-exec
  ASSERT_GE(kept.get(), 3);
  // The descriptor is looked for before any redirection: while one is in
  // force the shell keeps its own copy of the redirected descriptor at 10
  // or above, which a kept descriptor of that number would be taken for.
  const std::string line = "if [ -e /proc/$$/fd/" + std::to_string(kept.get()) + " ]; then echo inherited >> '" +
                           facts + "'; fi; echo $(cut -d' ' -f5 /proc/$$/stat) $$ >> '" + facts + "'; " +
                           tavrin_test::SignalReportShellLine(report);
  {
    tavrin_test::StarterSignals starter;
    ProgramEnd end = RunProgram({"/bin/sh", "-c", line}, nullptr, seconds(600));
    EXPECT_EQ(end.kind, ProgramEnd::Kind::Exited);
    EXPECT_EQ(end.code, 0);
  }
  // Its group id is its own pid, and the starter's descriptor stayed behind.
  const std::string ids = FirstLine(facts);
  ASSERT_NE(ids.find(' '), std::string::npos) << ids;
  EXPECT_EQ(ids.substr(0, ids.find(' ')), ids.substr(ids.find(' ') + 1));
  EXPECT_EQ(tavrin_test::UserSignals(tavrin_test::WaitForSignalReport(report)), tavrin_test::kDefaultSignalsReport);
}

// A program that outlives its limit is ended with everything it started,
// also when it and its children ignore SIGTERM.
TEST(RunProgram, AProgramPastItsLimitEndsWithItsWholeGroup) {
  tavrin_test::TempHome home;
  const std::string leader = home / "leader", child = home / "child";
  // The shell ignores SIGTERM, and so does the child it starts: only the
  // SIGKILL that follows ends them.
  const std::string line = "trap '' TERM; sleep 300 & echo $! $(cut -d' ' -f22 /proc/$!/stat) > '" + child +
                           "'; echo $$ > '" + leader + "'; wait";
  // The limit must pass after the program has said who it is: a loaded
  // machine may take long to start a shell, so a run that ended before is
  // tried again with a longer limit.
  for (milliseconds limit(500);; limit *= 2) {
    ::unlink(leader.c_str());
    ProgramEnd end = RunProgram({"/bin/sh", "-c", line}, nullptr, limit, milliseconds(100));
    EXPECT_EQ(end.kind, ProgramEnd::Kind::TimedOut);
    if (!FirstLine(leader).empty()) break;
    ASSERT_LT(limit, milliseconds(60000)) << "the program never said who it is";
  }
  // The shell ended (it was reaped), and so did its child.
  std::istringstream started(FirstLine(child));
  std::string childPid, childStart;
  ASSERT_TRUE(started >> childPid >> childStart) << started.str();
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return Ended(childPid, childStart); })) << "the program's child runs on";
}

// What a program starts in a session of its own (setsid), and what it
// leaves behind by a double fork, ends with the run too: at the limit, at
// the stop, and when the program ends by itself. The run says how many
// such processes it ended.
TEST(RunProgram, ProcessesThatLeaveTheProgramsGroupOrSessionEndWithTheRun) {
  tavrin_test::TempHome home;
  const std::string escaped = home / "escaped", proof = home / "proof", leader = home / "leader";
  // Two processes leave: one in a new session, one by a double fork; each
  // says who it is, and touches the proof file if it lives to do so.
  const std::string line = "setsid sh -c 'echo $$ $(cut -d\" \" -f22 /proc/$$/stat) >> \"" + escaped +
                           "\"; sleep 300; touch \"" + proof + "\"' & (sh -c 'echo $$ $(cut -d\" \" -f22 /proc/$$/stat) >> \"" +
                           escaped + "\"; exec sleep 300' &) ; while [ $(cat '" + escaped +
                           "' 2>/dev/null | wc -l) -lt 2 ]; do sleep 0.05; done; echo $$ > '" + leader + "'; ";
  auto escapedEnded = [&] {
    std::ifstream in(escaped);
    std::string pid, start;
    int n = 0;
    while (in >> pid >> start) {
      ++n;
      EXPECT_TRUE(tavrin_test::WaitUntil([&] { return Ended(pid, start); })) << "process " << pid << " runs on";
    }
    EXPECT_EQ(n, 2);
  };
  struct Case {
    const char* what;
    std::string tail;
    ProgramEnd::Kind kind;
  } cases[] = {
      {"past its limit", "exec sleep 300", ProgramEnd::Kind::TimedOut},
      {"ended by itself", "exit 3", ProgramEnd::Kind::Exited},
      {"at the stop", "exec sleep 300", ProgramEnd::Kind::Stopped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(escaped.c_str());
    ::unlink(leader.c_str());
    ProgramEnd end;
    if (c.kind == ProgramEnd::Kind::Stopped) {
      std::thread run([&] { end = RunProgram({"/bin/sh", "-c", line + c.tail}, nullptr, seconds(600), milliseconds(100)); });
      EXPECT_TRUE(tavrin_test::WaitUntil([&] { return !FirstLine(leader).empty(); }));
      EndRunningPrograms();
      run.join();
      AllowPrograms();
    } else {
      // The limit must pass after the program has said who it is: a run
      // that ended before is tried again with a longer one.
      for (milliseconds limit(c.kind == ProgramEnd::Kind::TimedOut ? 1000 : 600000);; limit *= 2) {
        ::unlink(escaped.c_str());
        end = RunProgram({"/bin/sh", "-c", line + c.tail}, nullptr, limit, milliseconds(100));
        if (!FirstLine(leader).empty()) break;
        ASSERT_LT(limit, milliseconds(60000)) << "the program never said who it is";
      }
    }
    EXPECT_EQ(end.kind, c.kind);
    if (c.kind == ProgramEnd::Kind::Exited) {
      EXPECT_EQ(end.code, 3);
    }
    // The two, and what they ran (a sleep the first one may have started).
    EXPECT_GE(end.others, 2);
    escapedEnded();
    EXPECT_NE(::access(proof.c_str(), F_OK), 0);
  }
}

// What the program leaves behind and ends while the program still runs
// (here 100 double-forked processes) is reaped as it ends: no zombie holds
// a process slot of the program's account until the run is over, and the
// program's own exit code still comes through.
TEST(RunProgram, WhatTheProgramLeavesBehindIsReapedAsItEndsWhileTheProgramRuns) {
  tavrin_test::TempHome home;
  const std::string ends = home / "ends", go = home / "go";
  const std::string line = "i=0; while [ $i -lt 100 ]; do (sh -c 'echo $$ $(cut -d\" \" -f22 /proc/$$/stat) >> \"" +
                           ends + "\"' &); i=$((i+1)); done; while [ ! -e '" + go +
                           "' ]; do sleep 0.05; done; exit 5";
  ProgramEnd end;
  std::atomic<bool> over{false};
  std::thread run([&] {
    end = RunProgram({"/bin/sh", "-c", line}, nullptr, seconds(600));
    over = true;
  });
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return Lines(ends).size() == 100; })) << Lines(ends).size();
  EXPECT_TRUE(tavrin_test::WaitUntil([&] {
    for (const std::string& l : Lines(ends)) {
      std::istringstream ids(l);
      std::string pid, start;
      if (!(ids >> pid >> start) || !Reaped(pid, start)) return false;
    }
    return true;
  })) << "processes the program left behind stay zombies while it runs";
  EXPECT_FALSE(over.load()) << "the program ended before it was told to";
  tavrin_test::WriteTestFile(go, "");
  run.join();
  EXPECT_EQ(end.kind, ProgramEnd::Kind::Exited);
  EXPECT_EQ(end.code, 5);
}

// The end of a run signals only processes that are certainly the keeper's
// own: its children and the group of a program it has not reaped. A
// process in a session of its own whose parent (the program, here deaf to
// SIGTERM) still runs is not its child: its id could be another process's
// by the time a signal went to it. It is ended once its parent has ended
// and it has come to the keeper, also when it ignores SIGTERM.
TEST(RunProgram, TheEndSignalsOnlyTheKeepersOwnChildrenAndStillEndsEveryProcess) {
  tavrin_test::TempHome home;
  const std::string escaped = home / "escaped", termed = home / "termed", leader = home / "leader";
  const std::string escapee = home / "escapee.sh", program = home / "program.sh";
  // It records its parent at every SIGTERM it gets, and lives on.
  tavrin_test::WriteTestFile(escapee, "trap 'cut -d\" \" -f4 /proc/$$/stat >> \"" + termed + "\"' TERM\n" +
                                          "echo $$ $(cut -d\" \" -f22 /proc/$$/stat) $PPID > '" + escaped + "'\n" +
                                          "while :; do sleep 300 & wait; done\n");
  // The program starts it in a session of its own, then ignores SIGTERM.
  tavrin_test::WriteTestFile(program, "setsid /bin/sh '" + escapee + "' &\n" +
                                          "while [ ! -s '" + escaped + "' ]; do sleep 0.05; done\n" +
                                          "trap '' TERM\n" +
                                          "echo $$ $PPID > '" + leader + "'\n" +
                                          "while :; do sleep 300; done\n");
  ProgramEnd end;
  // The limit must pass after the program has said who it is: a run that
  // ended before is tried again with a longer one.
  for (milliseconds limit(1000);; limit *= 2) {
    ::unlink(leader.c_str());
    ::unlink(escaped.c_str());
    ::unlink(termed.c_str());
    end = RunProgram({"/bin/sh", program}, nullptr, limit, seconds(2));
    if (!FirstLine(leader).empty()) break;
    ASSERT_LT(limit, milliseconds(60000)) << "the program never said who it is";
  }
  EXPECT_EQ(end.kind, ProgramEnd::Kind::TimedOut);
  EXPECT_TRUE(end.forced);
  std::istringstream leaderIds(FirstLine(leader)), escapedIds(FirstLine(escaped));
  std::string programPid, keeperPid, pid, start, parent;
  ASSERT_TRUE(leaderIds >> programPid >> keeperPid) << leaderIds.str();
  ASSERT_TRUE(escapedIds >> pid >> start >> parent) << escapedIds.str();
  ASSERT_EQ(parent, programPid) << "the escaped process is no child of the program";
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return Ended(pid, start); })) << "the escaped process runs on";
  for (const std::string& p : Lines(termed))
    EXPECT_EQ(p, keeperPid) << "a SIGTERM reached a process whose parent was " << p;
}

// A stop ends a running program with its group long before its limit, and
// starts none until programs are allowed again.
TEST(RunProgram, TheStopEndsRunningProgramsAndStartsNoMore) {
  tavrin_test::TempHome home;
  const std::string leader = home / "leader", later = home / "later";
  ProgramEnd end;
  std::thread run([&] {
    end = RunProgram({"/bin/sh", "-c", "echo $$ $(cut -d' ' -f22 /proc/$$/stat) > '" + leader + "'; exec sleep 300"}, nullptr, seconds(600),
                     milliseconds(100));
  });
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return !FirstLine(leader).empty(); }));
  EndRunningPrograms();
  run.join();
  EXPECT_EQ(end.kind, ProgramEnd::Kind::Stopped);
  std::istringstream started(FirstLine(leader));
  std::string pid, startTime;
  ASSERT_TRUE(started >> pid >> startTime) << started.str();
  EXPECT_TRUE(Ended(pid, startTime)) << "the program runs on";

  end = RunProgram({"/bin/sh", "-c", "touch '" + later + "'"}, nullptr, seconds(600));
  EXPECT_EQ(end.kind, ProgramEnd::Kind::Stopped);
  EXPECT_NE(::access(later.c_str(), F_OK), 0) << "a program started after the stop";

  AllowPrograms();
  end = RunProgram({"/bin/sh", "-c", "touch '" + later + "'"}, nullptr, seconds(600));
  EXPECT_EQ(end.kind, ProgramEnd::Kind::Exited);
  EXPECT_EQ(::access(later.c_str(), F_OK), 0);
}

// Run as root, a program takes the account's user and group and no other
// group, its HOME and name, and starts in "/".
TEST(RunProgram, AProgramRunsAsTheAccountItIsGiven) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run a program as another account";
  AccountInfo nobody;
  ASSERT_TRUE(LookupUser("nobody", nobody));
  ASSERT_NE(nobody.uid, 0u);
  tavrin_test::TempHome home;
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  const std::string drop = home / "drop";
  ASSERT_EQ(::mkdir(drop.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(drop.c_str(), 0777), 0);
  const std::string out = drop + "/id";
  RunAccount account{"nobody", nobody.uid, nobody.gid, nobody.homeDir};
  ProgramEnd end = RunProgram(
      {"/bin/sh", "-c", "{ id -u; id -g; id -G; echo \"$HOME $USER $LOGNAME\"; pwd; } > '" + out + "'"}, &account,
      seconds(600));
  EXPECT_EQ(end.kind, ProgramEnd::Kind::Exited);
  EXPECT_EQ(end.code, 0);
  std::string text;
  ASSERT_TRUE(ReadFile(out, text));
  const std::string uid = std::to_string(nobody.uid), gid = std::to_string(nobody.gid);
  EXPECT_EQ(text, uid + "\n" + gid + "\n" + gid + "\n" + nobody.homeDir + " nobody nobody\n/\n");

  // A program only root may run is not run for the account.
  const std::string closed = home / "closed.sh";
  tavrin_test::WriteTestFile(closed, "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(closed.c_str(), 0700), 0);
  end = RunProgram({closed}, &account, seconds(600));
  EXPECT_EQ(end.kind, ProgramEnd::Kind::NotStarted);
  EXPECT_EQ(end.code, EACCES);
}

// With the launcher a service starts before it opens any socket, runs
// report as without it - exit codes, programs that cannot start, a limit,
// another account - and no keeper, nor the process it is forked from,
// holds a socket the starter opened after it (here a listening one that
// is not even close-on-exec): the starter never forks a keeper itself.
TEST(RunProgram, ThroughTheLauncherRunsAreAlikeAndHoldNoneOfTheStartersSockets) {
  StartProgramLauncher();
  tavrin_test::TempHome home;
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(listener);
  struct sockaddr_in any {};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
  ASSERT_EQ(::listen(listener.get(), 4), 0);
  struct stat st {};
  ASSERT_EQ(::fstat(listener.get(), &st), 0);
  const std::string socketName = "socket:[" + std::to_string(st.st_ino) + "]";

  const std::string ids = home / "ids", fds = home / "fds";
  const std::string line = "k=$PPID; l=$(cut -d' ' -f4 /proc/$k/stat); echo $k $l > '" + ids +
                           "'; for f in /proc/$k/fd/* /proc/$l/fd/*; do readlink $f; done > '" + fds + "'";
  ProgramEnd end = RunProgram({"/bin/sh", "-c", line}, nullptr, seconds(600));
  EXPECT_EQ(end.kind, ProgramEnd::Kind::Exited);
  EXPECT_EQ(end.code, 0);
  std::istringstream forked(FirstLine(ids));
  long keeper = 0, launcher = 0;
  ASSERT_TRUE(forked >> keeper >> launcher) << forked.str();
  EXPECT_NE(launcher, static_cast<long>(::getpid())) << "the keeper was forked by the starter";
  const std::vector<std::string> held = Lines(fds);
  EXPECT_FALSE(held.empty());
  for (const std::string& target : held) EXPECT_NE(target, socketName) << "a keeper or its launcher holds it";

  const struct {
    const char* name;
    std::vector<std::string> args;
    ProgramEnd::Kind kind;
    int code;
    milliseconds limit;
  } cases[] = {
      {"an exit code", {"/bin/sh", "-c", "exit 7"}, ProgramEnd::Kind::Exited, 7, seconds(600)},
      {"no such program", {home / "none"}, ProgramEnd::Kind::NotStarted, ENOENT, seconds(600)},
      {"past its limit", {"/bin/sh", "-c", "exec sleep 300"}, ProgramEnd::Kind::TimedOut, 0, milliseconds(200)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    end = RunProgram(c.args, nullptr, c.limit, milliseconds(100));
    EXPECT_EQ(end.kind, c.kind);
    EXPECT_EQ(end.code, c.code);
  }
  if (::geteuid() == 0) {
    AccountInfo nobody;
    ASSERT_TRUE(LookupUser("nobody", nobody));
    ASSERT_EQ(::chmod(home.path().c_str(), 0777), 0);
    const std::string out = home / "id";
    RunAccount account{"nobody", nobody.uid, nobody.gid, nobody.homeDir};
    end = RunProgram({"/bin/sh", "-c", "id -u > '" + out + "'"}, &account, seconds(600));
    EXPECT_EQ(end.kind, ProgramEnd::Kind::Exited);
    EXPECT_EQ(FirstLine(out), std::to_string(nobody.uid));
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Runs `check` in a process of its own (it kills launchers), which says
// `held` when `check` found nothing wrong, else what went wrong.
void ExpectInAProcessOfItsOwn(std::string (*check)(), const char* held) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failed = check();
        fprintf(stderr, "%s\n", failed.empty() ? held : failed.c_str());
        std::_Exit(failed.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), held);
}


// The launcher that started a run (its keeper's parent), and whether that
// launcher holds the socket named `socketName`; empty when the run failed.
struct RunSeen {
  std::string launcher;
  bool holds = false;
  ProgramEnd end;
};
RunSeen RunThroughALauncher(const tavrin_test::TempHome& home, const std::string& socketName) {
  const std::string ids = home / "ids", fds = home / "fds";
  ::unlink(ids.c_str());
  ::unlink(fds.c_str());
  const std::string line = "k=$PPID; l=$(cut -d' ' -f4 /proc/$k/stat); echo $l > '" + ids +
                           "'; for f in /proc/$l/fd/*; do readlink $f; done > '" + fds + "'";
  RunSeen seen;
  seen.end = RunProgram({"/bin/sh", "-c", line}, nullptr, seconds(600));
  seen.launcher = FirstLine(ids);
  for (const std::string& target : Lines(fds)) seen.holds = seen.holds || target == socketName;
  return seen;
}

// The processes whose parent is `pid`.
std::vector<std::string> ChildrenOf(const std::string& pid) {
  std::vector<std::string> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::vector<std::string> f = StatFields(name);
    if (f.size() > 1 && f[1] == pid) children.push_back(name);
  }
  return children;
}

// Kills `pid` and waits until it has ended (a request sent to it before
// then would die with it).
bool KilledAndEnded(const std::string& pid) {
  const std::vector<std::string> f = StatFields(pid);
  if (f.size() < 20 || ::kill(std::stoi(pid), SIGKILL) != 0) return false;
  return tavrin_test::WaitUntil([&] { return Ended(pid, f[19]); });
}

// The notices said in this process, and whether one holds `part`.
class Notices {
 public:
  Notices() {
    SetProgramLauncherNotice([this](const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      said_.push_back(text);
    });
  }
  bool Said(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& n : said_)
      if (n.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> said_;
};

// Runs in a process of its own (the launchers are the process's): "" when
// all held, else what did not.
std::string KillTheLaunchersOneByOne() {
  Notices notices;
  StartProgramLauncher();
  tavrin_test::TempHome home;
  // Opened after the launchers, not close-on-exec: a process forked from
  // here now would hold it.
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
  struct sockaddr_in any {};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  struct stat st {};
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 ||
      ::listen(listener.get(), 4) != 0 || ::fstat(listener.get(), &st) != 0)
    return "no listening socket";
  const std::string socketName = "socket:[" + std::to_string(st.st_ino) + "]";
  const std::string self = std::to_string(::getpid());

  // Each launcher that served a run is killed in turn: the next run is
  // served by the other, or by the one forked in its place, never by a
  // process that holds the socket.
  std::vector<std::string> killed;
  for (int i = 0; i < 3; ++i) {
    const RunSeen seen = RunThroughALauncher(home, socketName);
    const std::string round = "run " + std::to_string(i) + ": ";
    if (seen.end.kind != ProgramEnd::Kind::Exited || seen.end.code != 0) return round + "did not run";
    if (seen.launcher.empty() || seen.launcher == self) return round + "its keeper was forked by the starter";
    for (const std::string& k : killed)
      if (seen.launcher == k) return round + "a killed launcher served it";
    if (seen.holds) return round + "its launcher holds the starter's socket";
    if (i > 0 && !notices.Said("The program launcher (process " + killed.back() + ") is gone"))
      return round + "the gone launcher was not told";
    if (i > 0 && !notices.Said("A new program launcher (process ")) return round + "no new launcher was told";
    if (!KilledAndEnded(seen.launcher)) return round + "cannot kill its launcher";
    killed.push_back(seen.launcher);
  }
  // Both at once - the one that serves the next run, and the one it forks
  // in place of the one killed last (its child) - and nothing is forked
  // from here: the run is for later, and that is said.
  const RunSeen last = RunThroughALauncher(home, socketName);
  if (last.end.kind != ProgramEnd::Kind::Exited || last.launcher.empty()) return "the last launchers did not run";
  for (const std::string& child : ChildrenOf(last.launcher)) KilledAndEnded(child);
  if (!KilledAndEnded(last.launcher)) return "cannot kill the last launcher";
  const RunSeen none = RunThroughALauncher(home, socketName);
  if (none.end.kind != ProgramEnd::Kind::Stopped || none.end.code != EAGAIN)
    return "with no launcher left a run ended " + std::to_string(static_cast<int>(none.end.kind)) + "/" +
           std::to_string(none.end.code);
  if (!none.launcher.empty()) return "a program ran with no launcher left";
  if (!notices.Said("No program launcher is left")) return "none left was not told";
  return "";
}

// A launcher killed on its own (by an administrator, by the system short
// of memory) is replaced by a launcher that its reserve forks, which never
// held a socket of the starter, and runs go on through them; with every
// launcher gone no keeper is forked from the starter at all: the run is
// Stopped before it began (EAGAIN), kept for later. Each is told through
// the notice. (In a process of its own: its launchers are killed.)
TEST(RunProgram, AKilledLauncherIsReplacedFromItsReserveAndWithNoneLeftARunWaits) {
  ExpectInAProcessOfItsOwn(KillTheLaunchersOneByOne, "all held");
}

// Runs in a process of its own: "" when the launcher that is left kept
// serving through a shortage, else what went wrong.
std::string AShortageLeavesTheLauncherThatServes() {
  Notices notices;
  StartProgramLauncher();
  tavrin_test::TempHome home;
  const RunSeen first = RunThroughALauncher(home, "");
  if (first.end.kind != ProgramEnd::Kind::Exited || first.launcher.empty()) return "the first run did not run";
  if (!KilledAndEnded(first.launcher)) return "cannot kill its launcher";
  // Descriptors short: the fewest free ones with which a run goes through
  // leave none for the socket pair a new launcher needs.
  struct rlimit was {};
  if (::getrlimit(RLIMIT_NOFILE, &was) != 0) return "no descriptor limit";
  const int lowest = ::dup(0);
  ::close(lowest);
  bool ran = false;
  for (int spare = 0; spare < 64 && !ran; ++spare) {
    struct rlimit shortage = was;
    shortage.rlim_cur = static_cast<rlim_t>(lowest + spare);
    if (::setrlimit(RLIMIT_NOFILE, &shortage) != 0) return "cannot lower the descriptor limit";
    const ProgramEnd end = RunProgram({"/bin/true"}, nullptr, seconds(600));
    ::setrlimit(RLIMIT_NOFILE, &was);
    ran = end.kind == ProgramEnd::Kind::Exited;
  }
  if (!ran) return "no run went through short of descriptors";
  if (notices.Said("A new program launcher")) return "the shortage was not met: a new launcher was made";
  // The launcher that could not fork one serves on, and forks one now.
  const RunSeen after = RunThroughALauncher(home, "");
  if (after.end.kind != ProgramEnd::Kind::Exited || after.launcher.empty())
    return "after the shortage a run ended " + std::to_string(static_cast<int>(after.end.kind)) + "/" +
           std::to_string(after.end.code);
  if (notices.Said("No program launcher is left")) return "the launcher that served was given up";
  if (!notices.Said("A new program launcher")) return "no new launcher was made once descriptors were free";
  return "";
}

// A launcher that cannot fork a new one at the moment (no socket pair at
// the descriptor limit, a fork refused when memory is short) still serves:
// only a launcher that has ended is given up, so a passing shortage never
// leaves the service without one.
TEST(RunProgram, AShortageNeverGivesUpTheLauncherThatServes) {
  ExpectInAProcessOfItsOwn(AShortageLeavesTheLauncherThatServes, "all held");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Whether bytes this process sent on a socket of its own wait unread: a
// request in a launcher's socket that the launcher has not taken.
bool ARequestWaitsUnread() {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    struct stat st {};
    int queued = 0;
    if (::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0)
      return true;
  }
  return false;
}

// Runs in a process of its own (its launchers are killed): "" when the run
// was kept for later, else what became of it. Both launchers are held
// still, so the run's request waits in one of their sockets, and both are
// killed there: the keeper was never forked.
std::string KillTheLaunchersHoldingARequest() {
  StartProgramLauncher();
  tavrin_test::TempHome home;
  const std::vector<std::string> launchers = ChildrenOf(std::to_string(::getpid()));
  if (launchers.size() != 2) return std::to_string(launchers.size()) + " launchers";
  for (const std::string& l : launchers) ::kill(std::stoi(l), SIGSTOP);
  const std::string ran = home / "ran";
  ProgramEnd end;
  std::thread run([&] { end = RunProgram({"/bin/sh", "-c", "echo ran > '" + ran + "'"}, nullptr, seconds(600)); });
  const bool waits = tavrin_test::WaitUntil(ARequestWaitsUnread);
  for (const std::string& l : launchers) KilledAndEnded(l);
  run.join();
  if (!waits) return "the request was never seen waiting";
  if (end.kind != ProgramEnd::Kind::Stopped || end.code != EAGAIN)
    return "the run ended " + std::to_string(static_cast<int>(end.kind)) + "/" + std::to_string(end.code);
  if (::access(ran.c_str(), F_OK) == 0) return "the program ran";
  return "";
}

// A launcher killed after it was given a run and before it started its
// keeper: nothing of the program was started, so the run is Stopped before
// it began (EAGAIN) and kept for later, as when no launcher is left - not
// a program that could not be started, whose message goes back.
TEST(RunProgram, ARunWhoseLauncherEndedBeforeItStartedAKeeperIsKeptForLater) {
  ExpectInAProcessOfItsOwn(KillTheLaunchersHoldingARequest, "kept for later");
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {


// Runs in a process of its own (it freezes and ends a launcher): "" when
// all held, else what did not.
std::string FreezeTheLauncherThatServes() {
  Notices notices;
  // Far more than a fork takes on a loaded machine, and short for a test.
  program_run_internal::SetLauncherAnswerLimit(seconds(5));
  StartProgramLauncher();
  tavrin_test::TempHome home;
  const std::string runs = home / "runs";
  const RunSeen first = RunThroughALauncher(home, "");
  if (first.end.kind != ProgramEnd::Kind::Exited || first.launcher.empty()) return "the first run did not run";
  const std::vector<std::string> frozen = StatFields(first.launcher);
  if (frozen.size() < 20 || ::kill(std::stoi(first.launcher), SIGSTOP) != 0) return "cannot freeze the launcher";
  const ProgramEnd end = RunProgram({"/bin/sh", "-c", "echo ran >> '" + runs + "'"}, nullptr, seconds(600));
  if (end.kind != ProgramEnd::Kind::Exited || end.code != 0)
    return "beside a frozen launcher a run ended " + std::to_string(static_cast<int>(end.kind)) + "/" +
           std::to_string(end.code);
  if (Lines(runs).size() != 1) return std::to_string(Lines(runs).size()) + " runs for one";
  if (!notices.Said("The program launcher (process " + first.launcher +
                    ") started no keeper within 5 seconds: it is taken for gone"))
    return "the frozen launcher was not told";
  if (!notices.Said("A new program launcher (process ")) return "no launcher was started in its place";
  if (!tavrin_test::WaitUntil([&] { return Ended(first.launcher, frozen[19]); })) return "the frozen launcher lives on";
  const RunSeen after = RunThroughALauncher(home, "");
  if (after.end.kind != ProgramEnd::Kind::Exited || after.launcher.empty() || after.launcher == first.launcher)
    return "no launcher served after the frozen one";
  return "";
}

// A launcher that stands still (SIGSTOP, or stuck otherwise) holds a run
// no longer than its limit: it is taken for gone (said, and ended where
// the starter forked it), and its reserve serves the run, once.
TEST(RunProgram, AFrozenLauncherIsGivenUpAndItsReserveServes) {
  ExpectInAProcessOfItsOwn(FreezeTheLauncherThatServes, "all held");
}

// Runs in a process of its own (it freezes its launchers): "" when all
// held, else what did not.
std::string StopWhileTheLaunchersStandStill() {
  StartProgramLauncher();
  tavrin_test::TempHome home;
  const std::string runs = home / "runs";
  const std::vector<std::string> count = {"/bin/sh", "-c", "echo ran >> '" + runs + "'"};
  const std::vector<std::string> launchers = ChildrenOf(std::to_string(::getpid()));
  if (launchers.size() != 2) return std::to_string(launchers.size()) + " launchers";
  for (const std::string& l : launchers) ::kill(std::stoi(l), SIGSTOP);
  ProgramEnd stopped;
  std::thread run([&] { stopped = RunProgram(count, nullptr, seconds(600)); });
  const bool waits = tavrin_test::WaitUntil(ARequestWaitsUnread);
  EndRunningPrograms();
  run.join();
  if (!waits) return "the request was never seen waiting";
  if (stopped.kind != ProgramEnd::Kind::Stopped || stopped.code != EAGAIN)
    return "a run stopped while it waited ended " + std::to_string(static_cast<int>(stopped.kind)) + "/" +
           std::to_string(stopped.code);
  for (const std::string& l : launchers) ::kill(std::stoi(l), SIGCONT);
  // Each launcher takes what waits for it, and the keeper it starts ends
  // without its go: no request waits, and no keeper is left.
  auto settled = [&] {
    if (ARequestWaitsUnread()) return false;
    for (const std::string& l : launchers)
      if (!ChildrenOf(l).empty()) return false;
    return true;
  };
  if (!tavrin_test::WaitUntil(settled)) return "the launchers did not settle once they went on";
  if (Lines(runs).size() != 0) return "the stopped run started once its launcher went on";
  AllowPrograms();
  const ProgramEnd again = RunProgram(count, nullptr, seconds(600));
  if (again.kind != ProgramEnd::Kind::Exited || Lines(runs).size() != 1) return "the run kept for later did not run once";
  return "";
}

// The service's stop ends a run that waits for a launcher that stands
// still: it is kept for later, and nothing of it starts when the launcher
// goes on after all.
TEST(RunProgram, TheStopEndsTheWaitForALauncherThatStandsStill) {
  ExpectInAProcessOfItsOwn(StopWhileTheLaunchersStandStill, "all held");
}

}  // namespace
}  // namespace platform
