/*
 * Drives the shared dial-up functions through a shell script that takes the place of the dial,
 * hang-up and status commands, so no real line is needed. Each test opens and closes the entry
 * "isp" under several owner tags, then compares three things: the keys in m$con.sem, the script's
 * marker for a line that is up, and the script's log of dials and hang-ups. The fixture installs
 * the commands and short waits before a test and puts the defaults back after it, since both
 * settings outlive the fixture object. The last test repeats the exchange between forked
 * processes, which share only the files.
 */
#include "common/dialup.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "platform/ras.h"
#include "tests/support/source_tree.h"
#include "tests/support/temp_home.h"

namespace {

using tavrin_test::ReadTestFile;
using tavrin_test::TempHome;
using tavrin_test::WriteTestFile;

std::string ScriptPath() {
  return tavrin_test::SourcePath("common/testdata/ras_script.sh");
}

// The search resumes one byte after each match, so overlapping matches count: "aa" is found twice
// in "aaa".
size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

// One phone-book entry "isp" dialled by the test script; short waits.
class DialUpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_ = home_ / "ras";
    WriteTestFile(home_ / "peers/isp", "linkname isp\n");
    // Nothing reads this file; writing it puts the state directory in place before the script or a
    // test uses it.
    WriteTestFile(state_ + "/.keep", "");
    platform::RasConfig cfg;
    cfg.peersDir = home_ / "peers";
    cfg.dialCommand = {"/bin/sh", ScriptPath(), "dial", state_};
    cfg.hangUpCommand = {"/bin/sh", ScriptPath(), "hangup", state_};
    cfg.statusCommand = {"/bin/sh", ScriptPath(), "status", state_};
    cfg.dialWaitMs = 2000;
    platform::SetRasConfig(cfg);
    // dialAttempts keeps its default of 3, which the test of failed dials counts on. The limits
    // stay far above the polls: 3000 ms of waiting at 20 ms a look is about 150 looks.
    DialUpTimings t;
    t.openingPollMs = 20;
    t.openingLimitMs = 3000;
    t.redialWaitMs = 50;
    t.hangUpPollMs = 10;
    t.hangUpLimitMs = 1000;
    SetDialUpTimings(t);
  }
  void TearDown() override {
    platform::ClearRasConfig();
    SetDialUpTimings(DialUpTimings{});
  }

  // Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value; a failed
  // open is recorded and the test goes on with handle 0.
  int64_t Open(const char* owner) {
    std::string err;
    int64_t h = OpenSharedRasConnection("isp", "dialuser", "dialpass", err, owner);
    EXPECT_NE(h, 0) << owner << ": " << err;
    EXPECT_EQ(err, "");
    return h;
  }
  // "(none)" is made up here for a missing key and is not a state found in the file.
  std::string State(const char* owner) {
    std::string s;
    return GetRasOwnerState("isp", owner, s) ? s : "(none)";
  }
  // Looks at the script's marker directly, so the answer does not depend on the code under test.
  bool LineUp() { return std::filesystem::exists(state_ + "/up-isp"); }
  std::string Log() { return std::filesystem::exists(state_ + "/log") ? ReadTestFile(state_ + "/log") : ""; }

  TempHome home_;
  std::string state_;
};

// The dialler's key becomes [CLOSED] instead of going, because the remaining user's key still
// names it. The last close then removes both keys.
TEST_F(DialUpTest, DiallerReleasesFirstThenTheLastUserHangsUp) {
  int64_t h = Open(kRasOwnerSmtp);
  EXPECT_EQ(State(kRasOwnerSmtp), "[OPENED]");
  EXPECT_TRUE(LineUp());
  EXPECT_EQ(Open(kRasOwnerPop3), h);
  EXPECT_EQ(State(kRasOwnerPop3), "<TavrinSmtp>");
  EXPECT_EQ(Count(Log(), "dial isp"), 1u);
  // Compares the exact bytes: CRLF line ends, keys in the order they were added, and an empty line
  // after the section.
  EXPECT_EQ(ReadTestFile(home_ / "etc/m$con.sem"),
            "[isp]\r\n<TavrinSmtp>=[OPENED]\r\n<TavrinPop3>=<TavrinSmtp>\r\n\r\n");
  std::string owner;
  // Both the entry and the state are given in another case than the file has them.
  EXPECT_TRUE(FindRasOwnerByState("ISP", "[opened]", owner));
  EXPECT_EQ(owner, "<TavrinSmtp>");

  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerSmtp), 1);
  EXPECT_EQ(State(kRasOwnerSmtp), "[CLOSED]");
  EXPECT_TRUE(LineUp());

  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerPop3), 1);
  EXPECT_FALSE(LineUp());
  EXPECT_EQ(State(kRasOwnerSmtp), "(none)");
  EXPECT_EQ(State(kRasOwnerPop3), "(none)");
  EXPECT_EQ(Count(Log(), "hangup isp"), 1u);
  EXPECT_FALSE(FindRasOwnerByState("isp", "[CLOSED]", owner));
}

// The reverse order needs no [CLOSED] step: the joined user's key just goes, and the dialler then
// finds nobody else on the line.
TEST_F(DialUpTest, JoinedUserReleasesFirstThenTheDiallerHangsUp) {
  Open(kRasOwnerSmtp);
  Open(kRasOwnerImap4);
  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerImap4), 1);
  EXPECT_EQ(State(kRasOwnerImap4), "(none)");
  EXPECT_TRUE(LineUp());
  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerSmtp), 1);
  EXPECT_FALSE(LineUp());
  EXPECT_EQ(State(kRasOwnerSmtp), "(none)");
}

TEST_F(DialUpTest, ALineDialledByHandIsNeverHungUp) {
  // The marker alone makes the line count as up, with no dial in the log. The empty log below
  // therefore shows that neither the open nor the close ran a dial or hang-up.
  WriteTestFile(state_ + "/up-isp", "");
  Open(kRasOwnerPing);
  EXPECT_EQ(State(kRasOwnerPing), "[UNKNOWN]");
  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerPing), 1);
  EXPECT_TRUE(LineUp());
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(State(kRasOwnerPing), "(none)");
}

// A user that joined after the dialler had released the line must not be
// cut off when another joined user leaves.
TEST_F(DialUpTest, LineStaysUpWhileAnyJoinedUserRemains) {
  Open(kRasOwnerSmtp);
  Open(kRasOwnerPop3);
  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerSmtp), 1);  // [CLOSED]
  // Joins while the dialler's key is already [CLOSED]; the new key still names the dialler, and
  // this keeps the line up when the POP3 user leaves.
  Open(kRasOwnerImap4);
  EXPECT_EQ(State(kRasOwnerImap4), "<TavrinSmtp>");
  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerPop3), 1);
  EXPECT_TRUE(LineUp());
  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerImap4), 1);
  EXPECT_FALSE(LineUp());
  // The section header goes with its last key, so the file ends up empty and not with a bare
  // "[isp]".
  EXPECT_EQ(ReadTestFile(home_ / "etc/m$con.sem"), "");
}

// Route queues use the route's name as their owner tag.
TEST_F(DialUpTest, RouteNamesAreOwnersToo) {
  Open("Dialin Route");
  Open(kRasOwnerPop3);
  EXPECT_EQ(State(kRasOwnerPop3), "Dialin Route");
  EXPECT_EQ(CloseSharedRasConnection("isp", "Dialin Route"), 1);
  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerPop3), 1);
  EXPECT_FALSE(LineUp());
  EXPECT_EQ(ReadTestFile(home_ / "etc/m$con.sem"), "");

  // Names that would break the file's lines are refused before anything is written.
  std::string err;
  // In an INI line "a=b" would split at the equals sign into key "a" and a wrong value; the line
  // break and bracket in the entry name below would begin a section of their own.
  EXPECT_EQ(OpenSharedRasConnection("isp", "", "", err, "a=b"), 0);
  EXPECT_EQ(err, "Invalid dial-up entry or owner name");
  EXPECT_EQ(OpenSharedRasConnection("isp\r\n[x", "", "", err, kRasOwnerSmtp), 0);
  EXPECT_EQ(ReadTestFile(home_ / "etc/m$con.sem"), "");
}

TEST_F(DialUpTest, ThreeFailedDialsGiveUpWithTheErrorText) {
  WriteTestFile(state_ + "/fail-isp", "");
  std::string err;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenSharedRasConnection("isp", "u", "p", err, kRasOwnerSmtp), 0);
  // A pause follows each failed dial, the last one included: 3 times 50 ms makes at least 150 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3 * 50));
  EXPECT_EQ(err, "The dial-up command failed (exit status 3).");
  EXPECT_EQ(Count(Log(), "dial isp"), 3u);
  EXPECT_EQ(Count(Log(), "hangup isp"), 3u);  // each half-made attempt is cleared
  // The [OPENING] mark must not outlive the failure, or other users would wait for a dial that is
  // over.
  EXPECT_EQ(State(kRasOwnerSmtp), "(none)");
}

TEST_F(DialUpTest, MissingDialCommandsAreTheMissingLibrary) {
  platform::RasConfig cfg = platform::GetRasConfig();
  cfg.hangUpCommand = {home_ / "no-poff"};
  platform::SetRasConfig(cfg);
  std::string err;
  EXPECT_EQ(OpenSharedRasConnection("isp", "", "", err, kRasOwnerSmtp), 0);
  EXPECT_EQ(err, "Error loading 'rasapi32.dll'");
  // The hang-up command is still missing here, so the changed text shows that a missing dial
  // command is reported first.
  cfg.dialCommand = {home_ / "no-pon"};
  platform::SetRasConfig(cfg);
  EXPECT_EQ(OpenSharedRasConnection("isp", "", "", err, kRasOwnerSmtp), 0);
  EXPECT_EQ(err, "Could not load 'rasapi32.dll'");
  EXPECT_EQ(State(kRasOwnerSmtp), "(none)");
  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerSmtp), 0);
}

TEST_F(DialUpTest, OpenWaitsForAnotherUserDiallingAndClearsItsOwnStaleKey) {
  // This owner's stale mark from a crash does not block it; another's does,
  // until the limit, after which that mark is dropped once the line is up.
  // No limit to speak of: an open that waited for its own mark would not
  // come back.
  DialUpTimings t = GetDialUpTimings();
  // A day is 86,400,000 ms, which still fits the int field.
  t.openingLimitMs = 24 * 3600 * 1000;
  SetDialUpTimings(t);
  WriteTestFile(home_ / "etc/m$con.sem", "[isp]\r\n<TavrinSmtp>=[OPENING]\r\n");
  Open(kRasOwnerSmtp);
  // The line must be down before the next part writes its own file, or the second open would join
  // instead of dialling.
  ASSERT_EQ(CloseSharedRasConnection("isp", kRasOwnerSmtp), 1);

  t.openingLimitMs = 300;
  SetDialUpTimings(t);
  WriteTestFile(home_ / "etc/m$con.sem", "[isp]\r\n<TavrinPop3>=[OPENING]\r\n");
  auto start = std::chrono::steady_clock::now();
  Open(kRasOwnerSmtp);
  // Nobody ever changes the other owner's mark, so the open has to sit out the whole limit.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(State(kRasOwnerSmtp), "[OPENED]");
  EXPECT_EQ(State(kRasOwnerPop3), "(none)");
}

TEST_F(DialUpTest, ClosingAfterTheLineDroppedReleasesTheClaim) {
  Open(kRasOwnerSmtp);
  std::filesystem::remove(state_ + "/up-isp");  // the line fell by itself
  // The result is 0 because no connection was left to close, yet the key goes. A key left behind
  // would count as a user of the next connection.
  EXPECT_EQ(CloseSharedRasConnection("isp", kRasOwnerSmtp), 0);
  EXPECT_EQ(State(kRasOwnerSmtp), "(none)");
  // The next user dials afresh and owns the line.
  Open(kRasOwnerPop3);
  EXPECT_EQ(State(kRasOwnerPop3), "[OPENED]");
}

// Two service processes open at the same moment: one dials, the other
// joins; closing from two further processes hangs up exactly once.
TEST_F(DialUpTest, TwoProcessesShareOneLine) {
  // No limit to speak of: a dial slowed by a loaded machine must not let the
  // waiting process give up and dial a second time.
  DialUpTimings t = GetDialUpTimings();
  t.openingLimitMs = 24 * 3600 * 1000;
  SetDialUpTimings(t);
  // The child inherits the script configuration and waits through fork. It leaves with _exit so
  // that no destructor or test teardown runs in it, which could remove the temporary home under
  // the parent.
  auto inChild = [](const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    return pid;
  };
  // A child that did not exit normally gives -1, which matches neither of the results expected
  // below.
  auto wait = [](pid_t pid) {
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // A handle may not fit an exit status, so success is turned into 0 here. The closer below passes
  // on the function's own result, where 1 is success.
  auto opener = [](const char* owner) {
    return [owner] {
      std::string err;
      return OpenSharedRasConnection("isp", "u", "p", err, owner) != 0 ? 0 : 1;
    };
  };
  // Both children are started before either is waited for, so that their opens can overlap.
  pid_t a = inChild(opener(kRasOwnerSmtp));
  pid_t b = inChild(opener(kRasOwnerPop3));
  // A failed fork gives -1, and waitpid(-1) would wait for any child instead of a certain one.
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(wait(a), 0);
  EXPECT_EQ(wait(b), 0);
  EXPECT_EQ(Count(Log(), "dial isp"), 1u);
  std::string smtp = State(kRasOwnerSmtp), pop3 = State(kRasOwnerPop3);
  // Either process may win the race; what counts is that one dialled and the other's key names it.
  EXPECT_TRUE((smtp == "[OPENED]" && pop3 == "<TavrinSmtp>") || (pop3 == "[OPENED]" && smtp == "<TavrinPop3>"))
      << smtp << " / " << pop3;

  auto closer = [](const char* owner) {
    return [owner] { return CloseSharedRasConnection("isp", owner); };
  };
  // Each close is waited for before the next starts, so the POP3 user is the last one whichever
  // process dialled.
  EXPECT_EQ(wait(inChild(closer(kRasOwnerSmtp))), 1);
  EXPECT_TRUE(LineUp());
  EXPECT_EQ(wait(inChild(closer(kRasOwnerPop3))), 1);
  EXPECT_FALSE(LineUp());
  EXPECT_EQ(Count(Log(), "hangup isp"), 1u);
  EXPECT_EQ(ReadTestFile(home_ / "etc/m$con.sem"), "");
}

}  // namespace
