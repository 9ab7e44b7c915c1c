// Service control against a real service process: the test service program
// (platform/testprogs) copied into a bin directory of the test's own under
// the SMTP program's name.
#include "common/service_control.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "common/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/registry.h"
#include "platform/service.h"
#include "platform/version.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

using platform::Hive;

// Reads the whole testsvc.log of the current home afresh on each call. The result of ReadFile is
// not checked, so a log that does not exist yet comes back as empty text, which the create test
// uses to show that no control has arrived.
std::string Log() {
  std::string s;
  platform::ReadFile(platform::JoinPath(platform::TavrinHome(), "testsvc.log"), s);
  return s;
}

bool WaitFor(const std::function<bool()>& done) { return tavrin_test::WaitUntil(done); }

// A home plus a bin directory holding the test service as "tvrsmtp"; sets
// TAVRIN_BIN and the test service's mode for its lifetime and kills any
// service process left behind.
class ServiceControlProcess : public ::testing::Test {
 protected:
  // Order matters: the real bin directory must be read before TAVRIN_BIN is redirected, since the
  // test program is copied from there. home_ is a member and so already exists here, which puts
  // bin_ inside the temporary home.
  void SetUp() override {
    realBin_ = platform::TavrinBin();
    bin_ = home_ / "bin";
    std::filesystem::create_directories(bin_);
    // ServiceCreate registers TAVRIN_BIN/<program>, so under this name the test program is what
    // the SMTP service code starts.
    std::filesystem::copy_file(platform::JoinPath(realBin_, "tavrin_testsvc"), platform::JoinPath(bin_, "tvrsmtp"));
    const char* old = getenv("TAVRIN_BIN");
    hadBin_ = old != nullptr;
    // Copied now because the pointer from getenv may no longer be valid after the setenv below.
    if (old) oldBin_ = old;
    setenv("TAVRIN_BIN", bin_.c_str(), 1);
    // A mode inherited from the caller's environment would change how the started service behaves.
    unsetenv("TESTSVC_MODE");
    unsetenv("TESTSVC_NAME");
  }
  // Runs after a failed ASSERT too, and before home_ is destroyed, so a leftover service is ended
  // while its home still exists. SIGKILL is needed because the hang-stop and late-stop modes do
  // not end on an ordinary stop.
  void TearDown() override {
    int pid = 0;
    platform::ServiceQueryState("TavrinSmtp", &pid);
    if (pid > 0) platform::KillProcess(pid, SIGKILL);
    if (hadBin_)
      setenv("TAVRIN_BIN", oldBin_.c_str(), 1);
    else
      unsetenv("TAVRIN_BIN");
    unsetenv("TESTSVC_MODE");
    // The limit belongs to the whole process; left at 2 it would also apply to the tests that
    // follow.
    SetServicePendingWaitLimitForTest(0);
  }

  tavrin_test::TempHome home_;
  std::string bin_, realBin_, oldBin_;
  // Keeps "was not set" apart from "was set to an empty text", so that TearDown unsets the
  // variable only in the first case.
  bool hadBin_ = false;
};

TEST(ServiceControl, NamesAndUnknownCodes) {
  struct Row {
    int32_t code;
    const char *name, *display, *program;
  } rows[] = {
      {SuiteServiceSmtp, "TavrinSmtp", "TAVRIN Smtp-Service", "tvrsmtp"},
      {SuiteServicePop3, "TavrinPop3", "TAVRIN POP3-Service", "tvrpop3"},
      {SuiteServiceControl, "TavrinControl", "TAVRIN Control-Service", "tvrctrl"},
      {SuiteServiceImap4, "TavrinImap4", "TAVRIN IMAP4-Service", "tvrimap4"},
  };
  for (const auto& r : rows) {
    EXPECT_STREQ(SuiteServiceName(r.code), r.name);
    EXPECT_STREQ(SuiteServiceDisplayName(r.code), r.display);
    EXPECT_STREQ(SuiteServiceProgram(r.code), r.program);
  }
  EXPECT_EQ(SuiteServiceName(0), nullptr);
  EXPECT_EQ(SuiteServiceName(5), nullptr);

  tavrin_test::TempHome home;
  // 3 and 4 are the gap between ServiceCreate (2) and ServiceStart (5), 9 is one past
  // ServiceReload (8), and 0 and -1 lie below the range.
  for (int32_t action : {0, 3, 4, 9, -1}) EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, action), -1) << action;
  EXPECT_EQ(ControlSuiteService(0, ServiceCreate), -1);
  EXPECT_EQ(ControlSuiteService(5, ServiceCreate), -1);
  // ServiceCreate returns -1 even when it succeeds, so the results above cannot show that nothing
  // was done. The missing key shows that none of the unknown actions registered the SMTP service.
  EXPECT_FALSE(platform::RegKeyExists(Hive::LocalMachine, "System\\CurrentControlSet\\Services\\TavrinSmtp"));
  EXPECT_TRUE(RegisterService95());
  EXPECT_EQ(FindProcessByName("tavrin-no-such-program"), 0);
  // Finds the running test program itself, spelled in capitals, so the check depends on the file
  // name of the test binary.
  EXPECT_NE(FindProcessByName("TAVRIN_COMMON_TESTS"), 0);
}

// Walks one service through its whole life; each step needs the state the step before has left.
// Create and Remove return -1 in every case, so their effect is read from the registration
// instead.
TEST_F(ServiceControlProcess, CreateStartReloadStopRemove) {
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceQuery), -1);  // not registered
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStart), -1);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceCreate), -1);
  platform::ServiceConfig cfg;
  ASSERT_TRUE(platform::ServiceReadConfig("TavrinSmtp", cfg));
  EXPECT_EQ(cfg.imagePath, bin_ + "/tvrsmtp");
  EXPECT_EQ(cfg.displayName, "TAVRIN Smtp-Service");
  EXPECT_EQ(cfg.startType, platform::kServiceDemandStart);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceQuery), SuiteStateStopped);

  // A stopped service gets no signal.
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceReload), -1);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStop), -1);
  EXPECT_EQ(Log(), "");

  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStart), SuiteStateRunning);
  int pid = 0;
  EXPECT_EQ(platform::ServiceQueryState("TavrinSmtp", &pid), platform::kServiceRunning);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceQuery), SuiteStateRunning);
  EXPECT_EQ(FindProcessByName("TVRSMTP"), FindProcessByName("tvrsmtp"));
  // Two failed searches would also compare equal above (0 and 0); this rules that out.
  EXPECT_NE(FindProcessByName("tvrsmtp"), 0);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStart), -1);  // already running

  // The run-now request: the value is written, the reload reaches the
  // service's control handler on its control thread.
  ASSERT_TRUE(SendRunNowRequest(SuiteServiceSmtp));
  uint32_t update = 0;
  // Works because the test service leaves the value in place; a service that calls
  // TakeRunNowRequest on the signal would delete it.
  EXPECT_TRUE(platform::RegReadDword(Hive::LocalMachine, kSmtpParametersKey, "Update", update));
  EXPECT_EQ(update, 1u);
  // The signal is handled in another process, so its log line may appear only after
  // SendRunNowRequest has returned.
  EXPECT_TRUE(WaitFor([] { return Log().find("control 4 handler-thread") != std::string::npos; })) << Log();
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceReload), SuiteStateRunning);

  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStop), SuiteStateStopped);
  EXPECT_TRUE(WaitFor([&] { return !platform::ProcessAlive(pid); }));
  // The two lines must be adjacent: the stop reached the handler, and the service then ran to its
  // normal end instead of being killed.
  EXPECT_NE(Log().find("control 1 handler-thread\nend\n"), std::string::npos) << Log();
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceQuery), SuiteStateStopped);

  // Started again so that ServiceRemove meets a running service and has to stop it before deleting
  // the registration. The new process has a new pid, which is why it is queried again.
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStart), SuiteStateRunning);
  ASSERT_TRUE(platform::ServiceQueryState("TavrinSmtp", &pid) == platform::kServiceRunning);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceRemove), -1);
  EXPECT_TRUE(WaitFor([&] { return !platform::ProcessAlive(pid); }));
  EXPECT_FALSE(platform::ServiceIsRegistered("TavrinSmtp"));
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceQuery), -1);
}

// ServiceStart waits only while the state is start pending, so a service that has already ended
// still gives 4. A caller must not take that result as proof that the process is alive.
TEST_F(ServiceControlProcess, StartThatEndsAtOnceStillReportsRunning) {
  setenv("TESTSVC_MODE", "exit", 1);
  ControlSuiteService(SuiteServiceSmtp, ServiceCreate);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStart), SuiteStateRunning);
  EXPECT_TRUE(WaitFor([] { return Log().find("end\n") != std::string::npos; }));
  EXPECT_TRUE(WaitFor([] { return ControlSuiteService(SuiteServiceSmtp, ServiceQuery) == SuiteStateStopped; }));
}

// A service that stays pending does not hold its caller: at the limit the
// caller gets the pending state.
TEST_F(ServiceControlProcess, PendingWaitsEndAtTheLimit) {
  // The calls below then block for at most about three seconds each: the limit of 2 plus the first
  // second.
  SetServicePendingWaitLimitForTest(2);
  ControlSuiteService(SuiteServiceSmtp, ServiceCreate);
  // It stays pending until it is released: a caller that waited for more
  // than the limit would never come back.
  setenv("TESTSVC_MODE", "slow-start", 1);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStart), SuiteStateStartPending);
  tavrin_test::WriteTestFile(platform::JoinPath(platform::TavrinHome(), "testsvc.release"), "");
  ASSERT_TRUE(WaitFor([] { return ControlSuiteService(SuiteServiceSmtp, ServiceQuery) == SuiteStateRunning; }));
  // The mode was read at start; switch the running one to ignore stops by
  // restarting it in that mode.
  int pid = 0;
  platform::ServiceQueryState("TavrinSmtp", &pid);
  platform::KillProcess(pid, SIGKILL);
  // ServiceStart is refused with -1 while the old process still counts as running, so its end must
  // be seen first.
  ASSERT_TRUE(WaitFor([] { return ControlSuiteService(SuiteServiceSmtp, ServiceQuery) == SuiteStateStopped; }));
  setenv("TESTSVC_MODE", "hang-stop", 1);
  // The start is not the subject: it gets the full wait.
  SetServicePendingWaitLimitForTest(0);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStart), SuiteStateRunning);
  SetServicePendingWaitLimitForTest(2);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStop), SuiteStateStopPending);
}

// A service busy when the stop arrives has not handled it yet and still
// says running: the stop is done only once its process has ended, neither
// after the first look nor at the limit.
TEST_F(ServiceControlProcess, AStopIsDoneOnlyWhenTheServiceHasEnded) {
  // The service is held for as long as this file is absent. It has to be removed before the second
  // start, or that run would be released at once.
  const std::string release = platform::JoinPath(platform::TavrinHome(), "testsvc.release");
  ControlSuiteService(SuiteServiceSmtp, ServiceCreate);
  setenv("TESTSVC_MODE", "late-stop", 1);
  ASSERT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStart), SuiteStateRunning);
  int pid = 0;
  ASSERT_EQ(platform::ServiceQueryState("TavrinSmtp", &pid), platform::kServiceRunning);
  // Held until released: at the limit the stop is still pending.
  SetServicePendingWaitLimitForTest(2);
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStop), SuiteStateStopPending);
  EXPECT_TRUE(platform::ProcessAlive(pid));
  // The service itself still says running, so the stop pending result above came from reaching the
  // limit and not from the state the service reported.
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceQuery), SuiteStateRunning);
  tavrin_test::WriteTestFile(release, "");
  ASSERT_TRUE(WaitFor([&] { return !platform::ProcessAlive(pid); }));
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceQuery), SuiteStateStopped);

  // Released while the caller waits: it is told stopped once the process
  // is gone, not before.
  ASSERT_TRUE(std::filesystem::remove(release));
  SetServicePendingWaitLimitForTest(0);
  ASSERT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStart), SuiteStateRunning);
  ASSERT_EQ(platform::ServiceQueryState("TavrinSmtp", &pid), platform::kServiceRunning);
  // Needs its own thread because the stop below blocks this one until the service has ended.
  std::thread releaser([&] {
    WaitFor([] {
      const std::string log = Log();
      // The log still holds the stop of the first half, so one match is not enough. With a single
      // entry at offset 40 both searches give 40 and the wait goes on; a second at 90 gives 40 and
      // 90, which shows that the new stop has arrived. Both search the same copy, as the file may
      // grow between two reads.
      return log.find("control 1") != log.rfind("control 1");
    });
    // Written even when the wait above gave up, so the service is released in any case.
    tavrin_test::WriteTestFile(release, "");
  });
  // EXPECT and not ASSERT: an early return would destroy a joinable thread, which terminates the
  // program.
  EXPECT_EQ(ControlSuiteService(SuiteServiceSmtp, ServiceStop), SuiteStateStopped);
  // Checked without waiting, since the stop may report stopped only once the process is gone.
  EXPECT_FALSE(platform::ProcessAlive(pid));
  releaser.join();
}

TEST_F(ServiceControlProcess, ProgramVersions) {
  const char* v = nullptr;
  ASSERT_EQ(GetFileVersionString("tvrsmtp", &v), 1);
  EXPECT_STREQ(v, platform::ProgramVersion());
  const char* again = nullptr;
  ASSERT_EQ(GetFileVersionString("tvrsmtp.exe", &again), 1);
  EXPECT_EQ(again, v);  // one stable text per version
  const char* none = "untouched";
  EXPECT_EQ(GetFileVersionString("tvrpop3", &none), 0);
  EXPECT_STREQ(none, "untouched");
  // The path leads to the program that exists in bin_, yet 0 is expected: a name with directories
  // in it is not accepted.
  EXPECT_EQ(GetFileVersionString("../bin/tvrsmtp", &none), 0);
  EXPECT_EQ(GetFileVersionString("", &none), 0);
}

TEST(RunNowRequest, TakeHonoursLimitsAndDeletes) {
  tavrin_test::TempHome home;
  using W = std::function<void(const char* key)>;
  // Limits count the closing NUL. For SMTP (4 bytes) "abc" takes 3 + 1 = 4 and fits, while "abcd"
  // takes 5 and stays; for IMAP4 (255 bytes) 254 letters fit and 255 do not. The flags and text of
  // a row are compared only when `taken` is 1.
  struct Case {
    const char* what;
    int32_t service;
    W write;
    int32_t taken;
    bool isDword, isString;
    std::string text;
  } cases[] = {
      {"smtp dword", SuiteServiceSmtp, [](const char* k) { platform::RegWriteDword(Hive::LocalMachine, k, "Update", 1); },
       1, true, false, ""},
      {"smtp dword 2 is taken too (the caller ignores it)", SuiteServiceSmtp,
       [](const char* k) { platform::RegWriteDword(Hive::LocalMachine, k, "Update", 2); }, 1, true, false, ""},
      {"smtp short text fits four bytes", SuiteServiceSmtp,
       [](const char* k) { platform::RegWriteString(Hive::LocalMachine, k, "Update", "abc"); }, 1, false, true, "abc"},
      {"smtp longer text stays", SuiteServiceSmtp,
       [](const char* k) { platform::RegWriteString(Hive::LocalMachine, k, "Update", "abcd"); }, 0, false, false, ""},
      {"smtp nothing", SuiteServiceSmtp, [](const char*) {}, 0, false, false, ""},
      {"pop3 account", SuiteServicePop3,
       [](const char* k) { platform::RegWriteString(Hive::LocalMachine, k, "update", "Remote One"); }, 1, false, true,
       "Remote One"},
      {"imap4 254 bytes fit", SuiteServiceImap4,
       [](const char* k) { platform::RegWriteString(Hive::LocalMachine, k, "Update", std::string(254, 'a')); }, 1,
       false, true, std::string(254, 'a')},
      {"imap4 255 bytes stay", SuiteServiceImap4,
       [](const char* k) { platform::RegWriteString(Hive::LocalMachine, k, "Update", std::string(255, 'a')); }, 0,
       false, false, ""},
      {"pop3 dword is taken", SuiteServicePop3,
       [](const char* k) { platform::RegWriteDword(Hive::LocalMachine, k, "Update", 1); }, 1, true, false, ""},
  };
  // Indexed by service code, 1 to 4, so the order must follow the SuiteService constants; slot 0
  // is no service.
  const char* keys[] = {nullptr, kSmtpParametersKey, kPop3ParametersKey, kControlParametersKey, kImap4ParametersKey};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const char* key = keys[c.service];
    // The rows share one home, and a value that was not taken stays. Without this, "smtp nothing"
    // would find the "abcd" of the row before it.
    platform::RegDeleteValue(Hive::LocalMachine, key, "Update");
    c.write(key);
    // Read before the take, so that a row which wrote nothing expects no value afterwards, while a
    // row whose value did not fit expects it to be still there.
    bool present = platform::RegValueType(Hive::LocalMachine, key, "Update") != platform::RegType::None;
    RunNowRequest r;
    EXPECT_EQ(TakeRunNowRequest(c.service, r), c.taken);
    if (c.taken) {
      EXPECT_EQ(r.isDword, c.isDword);
      EXPECT_EQ(r.isString, c.isString);
      EXPECT_EQ(r.text, c.text);
    }
    // Taken = deleted; not taken = left as it was.
    EXPECT_EQ(platform::RegValueType(Hive::LocalMachine, key, "Update") != platform::RegType::None,
              present && !c.taken);
  }
  RunNowRequest r;
  EXPECT_EQ(TakeRunNowRequest(SuiteServiceControl, r), 0);
}

// Neither the key nor a running service exists here: the request must create the key and succeed
// without a signal being sent.
TEST(RunNowRequest, WrittenWhileStoppedStaysForTheService) {
  tavrin_test::TempHome home;
  ASSERT_TRUE(SendRunNowRequest(SuiteServicePop3, "Account A"));
  std::string s;
  ASSERT_TRUE(platform::RegReadString(Hive::LocalMachine, kPop3ParametersKey, "Update", 256, s));
  EXPECT_EQ(s, "Account A");
  EXPECT_FALSE(SendRunNowRequest(SuiteServiceControl));
  EXPECT_FALSE(SendRunNowRequest(7));
}

TEST(RunNowRequest, UpdatingMarker) {
  tavrin_test::TempHome home;
  EXPECT_FALSE(IsSmtpUpdating());
  // The result says that the marker is gone, not that one was deleted, so clearing an absent
  // marker succeeds.
  EXPECT_TRUE(ClearSmtpUpdating());
  ASSERT_TRUE(SetSmtpUpdating());
  EXPECT_TRUE(IsSmtpUpdating());
  ASSERT_TRUE(ClearSmtpUpdating());
  EXPECT_FALSE(IsSmtpUpdating());
  platform::RegWriteString(Hive::LocalMachine, kSmtpParametersKey, "Updating", "1");
  EXPECT_FALSE(IsSmtpUpdating());  // only a DWORD 1 counts
}

}  // namespace
