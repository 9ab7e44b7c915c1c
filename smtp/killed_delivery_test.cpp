// A delivery the service's end cut off (a forked deliverer killed at a
// point): the recovery envelope records each step of the delivery as it
// ends - each recipient routed, each list member, each program's run - so
// that the next start serves only the step that was under way.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>

#include "mailproc/delivery_parts.h"
#include "mailproc/pending_delivery.h"
#include "mailproc/programrunner.h"
#include "smtp/session_testkit.h"
#include "tests/support/test_programs.h"

namespace {

// A crash point: the process ends as soon as its delivery has removed a
// recovery envelope.
std::atomic<bool> g_endAtEnvelopeRemoval{false};

}  // namespace

// Every removal of this program passes here (the modules are linked in).
extern "C" int unlink(const char* path) noexcept {
  const int r = ::unlinkat(AT_FDCWD, path, 0);
  const size_t n = std::strlen(path);
  if (g_endAtEnvelopeRemoval && n > 8 && std::strcmp(path + n - 8, ".spl.env") == 0) ::_exit(0);
  return r;
}

namespace smtp_test {
namespace {

class KilledDeliveryTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("mail.test");
    for (const char* user : {"u1", "u2", "u3", "kat"}) AddUser(user, "mail.test", user);
  }

  void AddProgram(const std::string& alias, const std::string& keepIn = "") {
    EXECSTRUCT e = tavrin_test::ProgramAliasRecord(alias, "mail.test", programs_.Add(alias), keepIn);
    ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
  }
  std::vector<int> Runs(const std::string& alias) { return programs_.Runs(alias); }

  tavrin_test::TestPrograms programs_;
};

// List lk: u1, a list within it, a remote member, pa (a program that ends
// at once and keeps a copy in kat's mailbox), pz (a program that runs
// until the test lets it end), u2. The service is killed while pz runs:
// its next start runs pz once more and serves u2; nobody else gets the
// message again.
TEST_F(KilledDeliveryTest, AKillDuringAListsDistributionRepeatsOnlyTheMemberUnderWay) {
  AddProgram("pa", "kat");
  AddProgram("pz");
  ASSERT_NO_FATAL_FAILURE(AddOpenList("lk", "mail.test", {"u1@mail.test", "inner@mail.test", "far@remote.test",
                                                          "pa@mail.test", "pz@mail.test", "u2@mail.test"}));
  ASSERT_NO_FATAL_FAILURE(AddOpenList("inner", "mail.test", {"u3@mail.test"}));
  programs_.Block("pz");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SmtpSession& s = NewSession();
    if (Send(s, "ann@far.example", {"lk@mail.test"}, "Subject: kill\r\n\r\nonce each\r\n.\r\n").substr(0, 4) != "250 ")
      ::_exit(2);
    Close(s);
    ::_exit(1);
  }
  int status = 0;
  while (Runs("pz").empty()) {
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the delivery ended before pz ran";
    platform::SleepMs(10);
  }
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  programs_.Unblock("pz");
  tavrin_test::TestPrograms::EndIfBlocked(Runs("pz")[0]);
  EXPECT_EQ(Files("u1", "*.in").size(), 1u);
  EXPECT_TRUE(Files("u2", "*.in").empty());

  // The next start, a moment later (the test's clock stands still, and
  // the names of new files come from it).
  platform::SetClock(kClock + 1);
  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  for (const char* user : {"u1", "u2", "u3", "kat"}) {
    std::vector<std::string> in = Files(user, "*.in");
    ASSERT_EQ(in.size(), 1u) << user << "\n" << Log();
    EXPECT_NE(Read(in[0]).find("once each"), std::string::npos);
  }
  EXPECT_EQ(Files("forward", "*.ou*").size(), 1u);
  EXPECT_EQ(Runs("pa").size(), 1u);
  EXPECT_EQ(Runs("pz").size(), 2u);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
}

// A crash as a delivered message is let go, its envelope removed and its
// spool not yet: the accept journal does not bring the whole message back
// at the next start, nobody is served again.
TEST_F(KilledDeliveryTest, ACrashAsADeliveredMessageIsLetGoServesNobodyAgain) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SmtpSession& s = NewSession();
    if (Send(s, "ann@far.example", {"u1@mail.test", "u2@mail.test", "u3@mail.test"},
             "Subject: done\r\n\r\nonce each\r\n.\r\n")
            .substr(0, 4) != "250 ")
      ::_exit(2);
    g_endAtEnvelopeRemoval = true;
    Close(s);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the delivery never let its envelope go";
  for (const char* user : {"u1", "u2", "u3"}) ASSERT_EQ(Files(user, "*.in").size(), 1u) << user;

  platform::SetClock(kClock + 1);
  RecoverPendingDeliveries();
  for (const char* user : {"u1", "u2", "u3"}) EXPECT_EQ(Files(user, "*.in").size(), 1u) << user;
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
}

// A program alias's run in a delivery nobody tracks (web mail, a
// collector without a ledger) is guarded by a pending message of its own,
// into which the run is recorded as soon as it ends. A crash before the
// guard lets go leaves that message to this service, whose start neither
// runs the program again nor stores its copy once more.
TEST_F(KilledDeliveryTest, ARunAGuardedStepRecordedIsNotRepeatedByTheStart) {
  AddProgram("pa", "kat");
  const std::string name = server_.TempPath + "/message.txt";
  tavrin_test::WriteTestFile(name, "Subject: guarded\r\n\r\nonce\r\n");
  platform::UniqueFd fd = platform::OpenFile(name, O_RDWR);
  ASSERT_TRUE(fd);
  const RouteRequest request{.recipients = "pa@mail.test", .originator = "ann@far.example", .spoolFile = fd.get(),
                             .local = true, .fullProcessing = true, .ruleFlag = true};
  {
    // What the routing does around the run, cut off after the run ended.
    GuardedStep guard(fd.get(), DeferredRouting(request, "pa@mail.test"), "s");
    ASSERT_TRUE(guard.active());
    ProgramCopyDone(fd.get(), "pa@mail.test", "");
    DeliveryStep run(fd.get(), DeliveryStep::Kind::Part, "run", true);
    ProgramRun ended;
    ended.outcome = ProgramRun::Outcome::Ended;
    ended.exitCode = 0;
    run.Done(ProgramRunText(ended));
    guard.Keep();
  }
  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  EXPECT_TRUE(Runs("pa").empty());
  EXPECT_TRUE(Files("kat", "*.in").empty());
  EXPECT_NE(Log().find("Execution of 'pa' ended in an earlier attempt; Return code 0; not run again"),
            std::string::npos)
      << Log();
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
}

}  // namespace
}  // namespace smtp_test
