// A delivery whose turn ends in the middle of a list's distribution: the
// envelope records the members served, the message keeps its claim and
// journal place, and whatever takes it up next - its next turn in this
// run, or a start after a kill - serves the members left, each once. A
// delivery whose owner goes on with it instead (a collector) hands the rest
// of the list to this service.
#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "mailproc/delivery_parts.h"
#include "mailproc/mailbox_router.h"
#include "mailproc/pending_delivery.h"
#include "mailproc/stored_recipients_test.h"
#include "platform/files.h"
#include "smtp/delivery_queue.h"
#include "smtp/message_claims.h"
#include "smtp/session_internal.h"
#include "smtp/session_testkit.h"
#include "tests/support/test_programs.h"
#include "tests/support/wait_until.h"

namespace smtp_test {
namespace {

class DeliveryTurnsTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    AddDomain("mail.test");
    for (const char* user : {"u1", "u2", "u3", "u4", "u5"}) AddUser(user, "mail.test", user);
    ASSERT_NO_FATAL_FAILURE(AddOpenList("team", "mail.test",
                                        {"u1@mail.test", "u2@mail.test", "u3@mail.test", "u4@mail.test"}));
  }
};

TEST_F(DeliveryTurnsTest, APausedDistributionGoesOnWhereItStood) {
  struct Case {
    const char* how;
    bool afterAKill;
  };
  for (const Case& c : {Case{"its next turn", false}, Case{"a start after a kill", true}}) {
    SCOPED_TRACE(c.how);
    std::filesystem::remove_all(server_.MailPath);
    std::filesystem::create_directories(server_.MailPath);
    SmtpSession& s = NewSession();
    ASSERT_EQ(Send(s, "ann@far.example", {"team@mail.test", "u5@mail.test"}, "Subject: turns\r\n\r\nonce\r\n.\r\n")
                  .substr(0, 4),
              "250 ");
    const std::string envelope = s.envelopeName;

    // The turn is over once two members are served: the rest of the
    // message (u5 too) waits for the next.
    int asked = 0;
    const std::function<bool()> pauseDue = [&] { return ++asked > 2; };
    ASSERT_EQ(smtp_internal::RunPendingDelivery(s, true, pauseDue), smtp_internal::DeliveryEnd::Paused);
    EXPECT_EQ(Files("u1", "*.in").size(), 1u);
    EXPECT_EQ(Files("u2", "*.in").size(), 1u);
    for (const char* later : {"u3", "u4", "u5"}) EXPECT_TRUE(Files(later, "*.in").empty()) << later;
    EXPECT_TRUE(std::filesystem::exists(envelope));
    EXPECT_TRUE(s.claim) << "the next turn is the message's holder's";
    EXPECT_NE(Log().find("Distribution to mailing list <team@mail.test> paused for other mail after 2 of 4 members, "
                         "before <u3@mail.test>"),
              std::string::npos)
        << Log();

    if (c.afterAKill) {
      // What a kill leaves: the files, nobody's claim.
      s.claim.reset();
      EXPECT_EQ(RecoverPendingDeliveries(), 1);
    } else {
      SmtpSession next;
      ASSERT_EQ(smtp_internal::LoadPendingMessage(envelope, next), smtp_internal::PendingLoad::Ready);
      next.claim = std::move(s.claim);
      next.journal = std::move(s.journal);
      EXPECT_EQ(smtp_internal::RunPendingDelivery(next, true), smtp_internal::DeliveryEnd::Ended);
    }
    for (const char* user : {"u1", "u2", "u3", "u4", "u5"}) EXPECT_EQ(Files(user, "*.in").size(), 1u) << user;
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
    EXPECT_EQ(RecoverPendingDeliveries(), 0);
    Close(s);
  }
}

// The disk fills as the distribution goes: what the members served did
// cannot be recorded (the envelope takes no more and no new one can be
// made), whether the delivery's turn ends there or not. The delivery ends
// before the next member instead of going on (or pausing) past a state
// the envelope does not hold, and lets the message go; what it did waits
// in memory. The retry serves nobody while the state still cannot be
// recorded, and once it can, records it first and serves the rest, each
// member once.
TEST_F(DeliveryTurnsTest, AStateThatCannotBeRecordedEndsTheDeliveryUntilItIs) {
  // While full, the envelope takes no block, and no envelope is written
  // anew: its temporary file cannot be made.
  struct FullDisk {
    bool full = false;
    FullDisk() {
      platform::SetFileHookForTest([this](platform::FileFault step, const std::string& path) {
        if (full && step == platform::FileFault::Create && path.find(kEnvelopeTempPrefix) != std::string::npos)
          platform::SetFileFaultForTest(platform::FileFault::Create, ENOSPC, 0, kEnvelopeTempPrefix);
      });
    }
    ~FullDisk() {
      platform::SetFileHookForTest({});
      platform::ClearFileFaultForTest();
    }
    void Fill() {
      full = true;
      platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, 0, ".spl.env");
    }
    void Free() {
      full = false;
      platform::ClearFileFaultForTest();
    }
  } disk;
  for (bool turnEnds : {false, true}) {
    SCOPED_TRACE(turnEnds ? "its turn ends there" : "it has turn left");
    std::filesystem::remove_all(server_.MailPath);
    std::filesystem::create_directories(server_.MailPath);
    SmtpSession& s = NewSession();
    ASSERT_EQ(Send(s, "ann@far.example", {"team@mail.test", "u5@mail.test"}, "Subject: full\r\n\r\nonce\r\n.\r\n")
                  .substr(0, 4),
              "250 ");
    const std::string spool = s.spoolName;
    // Before the third member: full.
    int asked = 0;
    const std::function<bool()> pauseDue = [&] {
      if (++asked < 3) return false;
      disk.Fill();
      return turnEnds;
    };
    EXPECT_EQ(smtp_internal::RunPendingDelivery(s, true, pauseDue), smtp_internal::DeliveryEnd::Ended);
    EXPECT_FALSE(s.claim) << "the retry takes it up";
    EXPECT_NE(Log().find("Delivery of " + spool + " waits until its state can be recorded"), std::string::npos)
        << Log();
    for (const char* served : {"u1", "u2"}) EXPECT_EQ(Files(served, "*.in").size(), 1u) << served;
    for (const char* later : {"u3", "u4", "u5"}) EXPECT_TRUE(Files(later, "*.in").empty()) << later;

    disk.Fill();
    EXPECT_EQ(RetryKeptDeliveries(), 1);
    for (const char* later : {"u3", "u4", "u5"}) EXPECT_TRUE(Files(later, "*.in").empty()) << later;
    EXPECT_TRUE(std::filesystem::exists(spool + ".env"));

    disk.Free();
    EXPECT_EQ(RetryKeptDeliveries(), 1);
    for (const char* user : {"u1", "u2", "u3", "u4", "u5"}) EXPECT_EQ(Files(user, "*.in").size(), 1u) << user;
    EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
    EXPECT_EQ(RecoverPendingDeliveries(), 0);
    Close(s);
  }
}

// A collected message for the list and u5, from a header (no remote
// fallback), its delivery tracked by the collector's ledger: the turn ends
// after two members, the rest of the list goes to this service as a list
// - the collection goes on to u5 and may let the message go - and this
// service serves the members left, each once.
TEST_F(DeliveryTurnsTest, AnOwnerThatGoesOnHandsTheRestOfTheListOver) {
  MailboxRouterRules rules;
  rules.policy = MailboxServicePolicy("p");
  const MailboxRouter collector(rules);
  const std::string name = server_.TempPath + "/collected.tmp";
  tavrin_test::WriteTestFile(name, "From: ann@far.example\r\nSubject: collected\r\n\r\nonce\r\n");
  platform::UniqueFd fd = platform::OpenFile(name, O_RDWR);
  ASSERT_TRUE(fd);

  std::vector<std::string> ledger;
  DeliveryContext context;
  int asked = 0;
  context.turnOver = [&] { return ++asked > 2; };
  DeliveryParts parts{.done = &ledger, .record = [] {}, .owe = {}, .steps = true, .recordSteps = [] {},
                      .handsOverRest = true};
  TrackDeliveryParts(context, &parts, fd.get());
  RouteReport report;
  EXPECT_TRUE(collector.Route({.recipients = Stored("team@mail.test u5@mail.test"),
                               .originator = "ann@far.example",
                               .spoolName = name.c_str(),
                               .spoolFile = fd.get(),
                               .local = true,
                               .fullProcessing = true,
                               .ruleFlag = true,
                               .origin = MailOrigin::Outside,
                               .context = &context},
                              &report));
  TrackDeliveryParts(context, nullptr);
  EXPECT_FALSE(report.failed) << Log();
  EXPECT_EQ(report.kept, 1);
  for (const char* served : {"u1", "u2", "u5"}) EXPECT_EQ(Files(served, "*.in").size(), 1u) << served;
  for (const char* later : {"u3", "u4"}) EXPECT_TRUE(Files(later, "*.in").empty()) << later;
  ASSERT_EQ(platform::ListDir(server_.TempPath, "*.spl.env").size(), 1u);

  EXPECT_EQ(RecoverPendingDeliveries(), 1);
  for (const char* user : {"u1", "u2", "u3", "u4", "u5"}) EXPECT_EQ(Files(user, "*.in").size(), 1u) << user << Log();
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty());
}

// Past the bound of what waits in memory a message waits on disk alone - no
// claim held, its journal place settled - and the lanes take it up once
// there is room: every message is delivered once.
TEST_F(DeliveryTurnsTest, PastTheBoundAMessageWaitsOnDiskAndIsTakenUpLater) {
  tavrin_test::TestPrograms programs;
  EXECSTRUCT e = tavrin_test::ProgramAliasRecord("pz", "mail.test", programs.Add("pz"));
  ASSERT_GE(TVR_DB_SaveExec(MailDb(), &e), 0);
  programs.Block("pz");
  DeliveryLanes lanes({.expressThreads = 1, .bulkThreads = 1, .heldLimit = 2});
  lanes.SetTakeUp([&] { TakeUpWaitingMessages(lanes); });
  auto send = [&](const std::string& to, const std::string& subject) {
    SmtpSession& s = NewSession();
    EXPECT_EQ(Send(s, "ann@far.example", {to}, "Subject: " + subject + "\r\n\r\nonce\r\n.\r\n").substr(0, 4), "250 ");
    const std::string spool = s.spoolName;
    DeliverInBackground(s, lanes);
    Close(s);
    return spool;
  };
  // The bulk thread runs the program, which holds it; two more wait.
  send("pz@mail.test", "held");
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return programs.Runs("pz").size() == 1; })) << Log();
  send("pz@mail.test", "waits");
  send("pz@mail.test", "waits too");
  const std::string onDisk = send("u1@mail.test", "on disk");
  EXPECT_EQ(lanes.Waiting(DeliveryLane::Bulk), 2u);
  EXPECT_EQ(lanes.Waiting(DeliveryLane::Express), 0u);
  EXPECT_TRUE(std::filesystem::exists(onDisk + ".env"));
  EXPECT_TRUE(smtp_internal::ClaimMessage(onDisk)) << "nobody holds it";
  EXPECT_TRUE(Files("u1", "*.in").empty());

  programs.Unblock("pz");
  tavrin_test::TestPrograms::EndIfBlocked(programs.Runs("pz")[0]);
  lanes.Drain();
  EXPECT_EQ(Files("u1", "*.in").size(), 1u) << Log();
  EXPECT_EQ(programs.Runs("pz").size(), 3u);
  EXPECT_TRUE(platform::ListDir(server_.TempPath, "*.spl*").empty()) << Log();
  EXPECT_EQ(RecoverPendingDeliveries(), 0);
}

}  // namespace
}  // namespace smtp_test
