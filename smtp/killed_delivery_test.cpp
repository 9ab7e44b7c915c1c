// A delivery the service's end cut off (a forked deliverer killed at a
// point): the recovery envelope - or, for a delivery nobody tracks, the
// pending message that guards it - records each step of the delivery as
// it ends, the last one too - each recipient routed, each list member,
// each program's run and copy - so that the next start serves only the
// step that was under way.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "mailproc/delivery_parts.h"
#include "mailproc/pending_delivery.h"
#include "mailproc/programrunner.h"
#include "mailproc/stored_recipients_test.h"
#include "platform/program_run.h"
#include "smtp/router.h"
#include "smtp/session_testkit.h"
#include "tests/support/wait_until.h"
#include "tests/support/test_programs.h"

namespace {

// A crash point: the process ends as a delivery removes a recovery
// envelope, just before or just after.
enum class EndAt { Never, BeforeEnvelopeRemoval, AfterEnvelopeRemoval };
std::atomic<EndAt> g_endAt{EndAt::Never};

}  // namespace

// Every removal of this program passes here (the modules are linked in).
extern "C" int unlink(const char* path) noexcept {
  const size_t n = std::strlen(path);
  const bool envelope = n > 8 && std::strcmp(path + n - 8, ".spl.env") == 0;
  if (envelope && g_endAt == EndAt::BeforeEnvelopeRemoval) ::_exit(0);
  const int r = ::unlinkat(AT_FDCWD, path, 0);
  if (envelope && g_endAt == EndAt::AfterEnvelopeRemoval) ::_exit(0);
  return r;
}

namespace smtp_test {
namespace {

class KilledDeliveryTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("mail.test");
    for (const char* user : {"u1", "u2", "u3", "u4", "kat"}) AddUser(user, "mail.test", user);
  }

  void AddProgram(const std::string& alias, const std::string& keepIn = "") {
    EXECSTRUCT e = tavrin_test::ProgramAliasRecord(alias, "mail.test", programs_.Add(alias), keepIn);
    ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
  }
  std::vector<int> Runs(const std::string& alias) { return programs_.Runs(alias); }

  // List lk: u1, a list within it (u3), a remote member, pa (a program
  // that ends at once and keeps a copy in kat's mailbox), pz (a program
  // that runs until the test lets it end), u2.
  void AddListWithPrograms() {
    AddProgram("pa", "kat");
    AddProgram("pz");
    ASSERT_NO_FATAL_FAILURE(AddOpenList("lk", "mail.test", {"u1@mail.test", "inner@mail.test", "far@remote.test",
                                                            "pa@mail.test", "pz@mail.test", "u2@mail.test"}));
    ASSERT_NO_FATAL_FAILURE(AddOpenList("inner", "mail.test", {"u3@mail.test"}));
  }

  tavrin_test::TestPrograms programs_;
};

// The service is killed while lk's member pz runs: its next start runs pz
// once more and serves u2; nobody else gets the message again.
TEST_F(KilledDeliveryTest, AKillDuringAListsDistributionRepeatsOnlyTheMemberUnderWay) {
  ASSERT_NO_FATAL_FAILURE(AddListWithPrograms());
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

// A crash as a delivered message is let go - its journal record settled,
// its envelope about to go or gone, its spool not yet: neither the accept
// journal nor the envelope brings back a recipient at the next start, the
// last one's step was recorded too.
TEST_F(KilledDeliveryTest, ACrashAsADeliveredMessageIsLetGoServesNobodyAgain) {
  for (EndAt at : {EndAt::BeforeEnvelopeRemoval, EndAt::AfterEnvelopeRemoval}) {
    SCOPED_TRACE(at == EndAt::BeforeEnvelopeRemoval ? "before its envelope goes" : "its envelope gone");
    for (const char* user : {"u1", "u2", "u3"}) std::filesystem::remove_all(server_.MailPath + "/" + user);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SmtpSession& s = NewSession();
      if (Send(s, "ann@far.example", {"u1@mail.test", "u2@mail.test", "u3@mail.test"},
               "Subject: done\r\n\r\nonce each\r\n.\r\n")
              .substr(0, 4) != "250 ")
        ::_exit(2);
      g_endAt = at;
      Close(s);
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the delivery never let its envelope go";
    for (const char* user : {"u1", "u2", "u3"}) ASSERT_EQ(Files(user, "*.in").size(), 1u) << user;

    platform::SetClock(platform::Now() + 1);
    RecoverPendingDeliveries();
    for (const char* user : {"u1", "u2", "u3"}) EXPECT_EQ(Files(user, "*.in").size(), 1u) << user;
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  }
}

// List lk reached in a delivery nobody tracks - a message mail processing
// generated, web mail's local delivery - is guarded by a pending message
// that records each member's step as it ends. The service is killed while
// pz runs: the SMTP service's start takes the pending message up and
// serves only pz again, and the members after it.
TEST_F(KilledDeliveryTest, AKillDuringAGuardedDistributionRepeatsOnlyTheMemberUnderWay) {
  ASSERT_NO_FATAL_FAILURE(AddListWithPrograms());
  struct Case {
    const char* what;
    std::vector<std::string> recipients;
    bool guardFromStart;  // as web mail guards its local delivery
  };
  const Case cases[] = {
      {"a generated message to the list", {"lk@mail.test"}, false},
      {"web mail's local delivery", {"u4@mail.test", "lk@mail.test", "kat@mail.test"}, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* user : {"u1", "u2", "u3", "u4", "kat"}) std::filesystem::remove_all(server_.MailPath + "/" + user);
    const size_t queued = Files("forward", "*.ou*").size();
    const std::string name = server_.TempPath + "/message" + std::to_string(++round) + ".txt";
    tavrin_test::WriteTestFile(name, "From: ann@far.example\r\nSubject: guarded\r\n\r\nonce each\r\n");
    const size_t paBefore = Runs("pa").size(), pzBefore = Runs("pz").size();
    programs_.Block("pz");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      platform::UniqueFd fd = platform::OpenFile(name, O_RDWR);
      RouteRequest request;
      request.originator = "ann@far.example";
      request.spoolName = name.c_str();
      request.spoolFile = fd.get();
      request.local = true;
      request.ruleFlag = true;
      DeliveryContext context;
      request.context = &context;
      std::string all;
      for (const std::string& r : c.recipients) all += (all.empty() ? "" : " ") + r;
      std::optional<GuardedStep> guard;
      if (c.guardFromStart) guard.emplace(&context, fd.get(), DeferredRouting(request, Stored(all)), "s", false);
      for (const std::string& r : c.recipients) {
        request.recipients = Stored(r);
        ::lseek(fd.get(), 0, SEEK_SET);
        RouteRecipients(request);
      }
      ::_exit(1);
    }
    int status = 0;
    while (Runs("pz").size() == pzBefore) {
      ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the delivery ended before pz ran\n" << Log();
      platform::SleepMs(10);
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    programs_.Unblock("pz");
    tavrin_test::TestPrograms::EndIfBlocked(Runs("pz").back());
    EXPECT_EQ(Files("u1", "*.in").size(), 1u);
    EXPECT_TRUE(Files("u2", "*.in").empty());

    platform::SetClock(platform::Now() + 1);
    EXPECT_EQ(RecoverPendingDeliveries(), 1);
    for (const char* user : {"u1", "u2", "u3", "kat"}) {
      std::vector<std::string> in = Files(user, "*.in");
      // kat: pa's copy, and the message itself where it names her.
      ASSERT_EQ(in.size(), std::string(user) == "kat" && c.guardFromStart ? 2u : 1u) << user << "\n" << Log();
      EXPECT_NE(Read(in[0]).find("once each"), std::string::npos);
    }
    EXPECT_EQ(Files("u4", "*.in").size(), c.guardFromStart ? 1u : 0u);
    EXPECT_EQ(Files("forward", "*.ou*").size(), queued + 1);
    EXPECT_EQ(Runs("pa").size(), paBefore + 1);
    EXPECT_EQ(Runs("pz").size(), pzBefore + 2);
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
    std::filesystem::remove(name);
  }
}

// A program alias reached twice in one delivery - named itself, and as a
// list's member - keeps a copy and runs each time; a stop before the runs
// keeps its run owed with its copy stored, and the list owed whole (the
// stop ends a distribution before its first member), and the next attempt
// stores that copy not again.
TEST_F(KilledDeliveryTest, AProgramAliasReachedTwiceKeepsACopyEachTime) {
  AddProgram("pa", "kat");
  ASSERT_NO_FATAL_FAILURE(AddOpenList("lp", "mail.test", {"pa@mail.test"}));
  for (bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "a stop before the runs" : "delivered at once");
    std::filesystem::remove_all(server_.MailPath + "/kat");
    const size_t before = Runs("pa").size();
    if (stop) platform::EndRunningPrograms();
    SmtpSession& s = NewSession();
    ASSERT_EQ(Send(s, "ann@far.example", {"pa@mail.test", "lp@mail.test"}, "Subject: twice\r\n\r\nbody\r\n.\r\n")
                  .substr(0, 4),
              "250 ");
    Close(s);
    EXPECT_EQ(Files("kat", "*.in").size(), stop ? 1u : 2u) << Log();
    if (stop) {
      EXPECT_EQ(Runs("pa").size(), before);
      platform::AllowPrograms();
      platform::SetClock(platform::Now() + 1);
      EXPECT_EQ(RetryKeptDeliveries(), 1);
      EXPECT_EQ(Files("kat", "*.in").size(), 2u) << Log();
    }
    EXPECT_EQ(Runs("pa").size(), before + 2);
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
  }
}

// The service's stop comes while list lk's member pz runs: the run is
// ended and kept, and the distribution ends before u2, whether the SMTP
// service tracks the delivery or a pending message of its own guards it.
// The next start serves u2 and runs pz again; nobody else gets a second copy.
TEST_F(KilledDeliveryTest, AStopDuringADistributionLeavesTheMembersAfterItToTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(AddListWithPrograms());
  struct Case {
    const char* what;
    bool session;         // an SMTP session's delivery, else a generated message
    bool guardFromStart;  // as web mail guards its local delivery
  };
  const Case cases[] = {
      {"a message an SMTP session received", true, false},
      {"a generated message to the list", false, false},
      {"web mail's local delivery", false, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* user : {"u1", "u2", "u3", "kat"}) std::filesystem::remove_all(server_.MailPath + "/" + user);
    const size_t queued = Files("forward", "*.ou*").size();
    const size_t paBefore = Runs("pa").size(), pzBefore = Runs("pz").size();
    const std::string name = server_.TempPath + "/stopped" + std::to_string(++round) + ".txt";
    tavrin_test::WriteTestFile(name, "From: ann@far.example\r\nSubject: stopped\r\n\r\nonce each\r\n");
    programs_.Block("pz");
    std::thread delivery([&] {
      if (c.session) {
        SmtpSession& s = NewSession();
        EXPECT_EQ(Send(s, "ann@far.example", {"lk@mail.test"}, "Subject: stopped\r\n\r\nonce each\r\n.\r\n")
                      .substr(0, 4),
                  "250 ");
        Close(s);
        return;
      }
      platform::UniqueFd fd = platform::OpenFile(name, O_RDWR);
      DeliveryContext context;
      const RouteRequest request{.recipients = Stored("lk@mail.test"), .originator = "ann@far.example",
                                 .spoolName = name.c_str(), .spoolFile = fd.get(), .local = true, .ruleFlag = true,
                                 .context = &context};
      std::optional<GuardedStep> guard;
      if (c.guardFromStart)
        guard.emplace(&context, fd.get(), DeferredRouting(request, Stored("lk@mail.test")), "s", false);
      RouteRecipients(request);
      if (guard) guard->Keep();
    });
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return Runs("pz").size() > pzBefore; })) << Log();
    platform::EndRunningPrograms();
    delivery.join();
    programs_.Unblock("pz");
    for (const char* user : {"u1", "u3", "kat"}) EXPECT_EQ(Files(user, "*.in").size(), 1u) << user << "\n" << Log();
    EXPECT_TRUE(Files("u2", "*.in").empty()) << Log();

    platform::AllowPrograms();
    platform::SetClock(platform::Now() + 1);
    // The list's rest, and pz's run the stop ended.
    EXPECT_GE(RecoverPendingDeliveries(), 1) << Log();
    for (const char* user : {"u1", "u2", "u3", "kat"}) {
      std::vector<std::string> in = Files(user, "*.in");
      ASSERT_EQ(in.size(), 1u) << user << "\n" << Log();
      EXPECT_NE(Read(in[0]).find("once each"), std::string::npos);
    }
    EXPECT_EQ(Files("forward", "*.ou*").size(), queued + 1);
    EXPECT_EQ(Runs("pa").size(), paBefore + 1);
    EXPECT_EQ(Runs("pz").size(), pzBefore + 2);
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
    std::filesystem::remove(name);
  }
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
  const RouteRequest request{.recipients = Stored("pa@mail.test"), .originator = "ann@far.example", .spoolFile = fd.get(),
                             .local = true, .fullProcessing = true, .ruleFlag = true};
  {
    // What the routing does around the run, cut off after the run ended.
    DeliveryContext context;
    GuardedStep guard(&context, fd.get(), DeferredRouting(request, Stored("pa@mail.test")), "s");
    ASSERT_TRUE(guard.active());
    ProgramCopyDone(&context, fd.get(), "pa@mail.test", "");
    DeliveryStep run(&context, fd.get(), DeliveryStep::Kind::Part, "run", true);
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
