// Queue passes over real files with a scripted peer: thread limit, classes,
// files left held, the Updating marker, and a stop in the middle of a send.
#include "smtp/queuepass.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "common/dialup.h"
#include "common/eventlog.h"
#include "common/schedule.h"
#include "common/service_control.h"
#include "smtp/scheduler.h"
#include "smtp/sender.h"
#include "smtp/session_testkit.h"
#include "smtp/smtpclient.h"
#include "smtp/smtpclient_testpeer.h"
#include "platform/ras.h"
#include "smtp/timers.h"
#include "tests/support/wait_until.h"

namespace smtp_test {
namespace {

class QueuePassTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    ASSERT_TRUE(peer_.ok());
    // Peers here answer (or are silent on purpose with a limit of the
    // test's own): a long limit keeps a loaded machine from giving up.
    server_.ConnectTimeout = 1;
    server_.CommandTimeout = 60;
    smtp_.Flags = SmtpFlagEsmtp | SmtpFlagSendEsmtp | SmtpFlagDnsLookup;
    smtp_.Port = 25;
    smtp_.PortEx = peer_.port();
    smtp_.ReturnTimer = 259200;
    smtp_.WarnTimer = 259200;
    smtp_.MaxThreads = 30;
    Apply();
    SetSmtpClientTimings({10, 0, 100, 10});
    SetQueuePassTimings({0, 10, 60000});
    forward_ = server_.MailPath + "/forward";
    platform::MakeDirs(forward_);
    SmtpState().ServiceStopping.store(false);
  }
  void TearDown() override {
    StopQueueWork(60000);
    SmtpState().ServiceStopping.store(false);
    SetSmtpClientTimings(SmtpClientTimings());
    SetQueuePassTimings(QueuePassTimings());
    ClearSmtpUpdating();
    SmtpTest::TearDown();
  }

  // Queues a message for `local` with the given extension.
  std::string Queued(const std::string& local, const std::string& ext, const std::string& folder = "") {
    char name[64];
    std::snprintf(name, sizeof name, "/2612131000%02d0000.%s", next_++, ext.c_str());
    std::string dir = folder.empty() ? forward_ : forward_ + "/" + folder;
    tavrin_test::WriteTestFile(dir + name, "To: " + local + "@#127.0.0.3|" + local +
                                               "@remote.test\r\nFrom: <ann@far.example>\r\n\r\nSubject: " +
                                               local + "\r\n\r\nbody");
    return dir + name;
  }
  std::vector<std::string> Queue(const std::string& folder = "") {
    return platform::ListDir(folder.empty() ? forward_ : forward_ + "/" + folder, "*");
  }
  // The recipients the peer was given, in order.
  std::vector<std::string> Delivered() {
    std::vector<std::string> out;
    for (const std::string& c : peer_.Commands())
      if (c.compare(0, 9, "RCPT TO:<") == 0) out.push_back(c.substr(9, c.find('@') - 9));
    return out;
  }

  ScriptedSmtpPeer peer_{"127.0.0.3"};
  std::string forward_;
  int next_ = 0;
};

TEST_F(QueuePassTest, NoMoreSendersAtOnceThanMaxThreads) {
  smtp_.MaxThreads = 2;
  Apply();
  // The first sessions wait for each other, so two are surely open at once
  // however the threads are scheduled; each then stays a moment, so one
  // beyond the limit would be seen open beside them.
  PeerScript slow;
  slow.holdUntil = [this] { return peer_.MostAtOnce() >= 2; };
  slow.holdMs = 200;
  peer_.SetScript(slow);
  for (const char* who : {"a", "b", "c", "d", "e"}) Queued(who, "out");
  RunOutgoingQueue(kQueueClassesHighNormal);
  EXPECT_EQ(peer_.Connections(), 5);
  EXPECT_EQ(peer_.MostAtOnce(), 2);
  EXPECT_EQ(peer_.Messages().size(), 5u);
  EXPECT_TRUE(Queue().empty());
  EXPECT_EQ(SmtpState().ActiveSenders.load(), 0);
  EXPECT_EQ(SmtpState().QueueRunActive.load(), 0);
  EXPECT_FALSE(IsSmtpUpdating());
}

TEST_F(QueuePassTest, ClassArgumentChoosesTheClasses) {
  struct Case {
    int32_t argument;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {kQueueClassHighOnly, {"high"}},
      {kQueueClassesHighNormal, {"high", "normal"}},
      {kQueueClassesAll, {"high", "normal", "low"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    for (const std::string& n : Queue()) ::unlink((forward_ + "/" + n).c_str());
    size_t before = Delivered().size();
    Queued("low", "ou-");
    Queued("normal", "out");
    Queued("high", "ou+");
    RunOutgoingQueue(c.argument);
    std::vector<std::string> delivered = Delivered();
    EXPECT_EQ(std::vector<std::string>(delivered.begin() + static_cast<long>(before), delivered.end()), c.sent);
    EXPECT_EQ(Queue().size(), 3 - c.sent.size());
  }
}

TEST_F(QueuePassTest, HeldFilesLeftBehindAreSentAgain) {
  Queued("left", "ou$");
  Queued("route", "ou$", "myroute");
  // A pass with a sender still running leaves held files alone (and waits
  // for it only briefly here).
  SetQueuePassTimings({0, 10, 100});
  SmtpState().ActiveSenders.store(1);
  RunOutgoingQueue(kQueueClassesHighNormal);
  SmtpState().ActiveSenders.store(0);
  EXPECT_TRUE(Delivered().empty());
  // This pass waits for its sender to finish with the file, however slow
  // the machine, before the files left over are counted.
  SetQueuePassTimings({0, 10, 60000});
  RunOutgoingQueue(kQueueClassesHighNormal);
  EXPECT_EQ(Delivered(), std::vector<std::string>{"left"});
  // Route queues are put back at start; their release sends them.
  EXPECT_EQ(RecoverHeldQueueFiles(), 1);
  EXPECT_EQ(Queue("myroute"), std::vector<std::string>{"2612131000010000.out"});
}

TEST_F(QueuePassTest, NothingIsSentWithoutLookupOrExchangeHost) {
  smtp_.Flags = SmtpFlagEsmtp;
  Apply();
  Queued("a", "out");
  RunOutgoingQueue(kQueueClassesAll);
  EXPECT_EQ(peer_.Connections(), 0);
  EXPECT_EQ(Queue().size(), 1u);
}

TEST_F(QueuePassTest, ASecondPassEndsAtOnce) {
  Queued("a", "out");
  SmtpState().QueueRunActive.store(1);
  RunOutgoingQueue(kQueueClassesAll);
  SmtpState().QueueRunActive.store(0);
  EXPECT_EQ(peer_.Connections(), 0);
  EXPECT_EQ(Queue().size(), 1u);
}

// A message queued while a pass is at work (after it listed the queue)
// asks for a pass too: that request is not dropped, the running pass makes
// one more round, so the message leaves without waiting for a schedule.
TEST_F(QueuePassTest, ARequestThatMeetsARunningPassIsServedBeforeItEnds) {
  // The peer holds its greeting until the request is made, which keeps the
  // first pass at work however slow the machine.
  auto requested = std::make_shared<std::atomic<bool>>(false);
  PeerScript slow;
  slow.holdUntil = [requested] { return requested->load(); };
  peer_.SetScript(slow);
  Queued("a", "out");
  ASSERT_TRUE(StartOutgoingQueueThread(kQueueClassesHighNormal));
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return peer_.Connections() >= 1; }));
  Queued("b", "out");
  RequestOutgoingQueuePass();
  requested->store(true);
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return RunningQueueThreads() == 0; }));
  std::vector<std::string> delivered = Delivered();
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(delivered, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(Queue().empty());
}

TEST_F(QueuePassTest, StopWaitsForSendersToPutTheirFilesBack) {
  // Far beyond the stop's own limit below: a stop that waited for the
  // senders' time-out could not report success.
  server_.CommandTimeout = 3600;
  Apply();
  PeerScript silent;
  silent.silent = true;
  peer_.SetScript(silent);
  std::string path = Queued("a", "out");
  for (const char* who : {"b", "c"}) Queued(who, "out");
  ASSERT_TRUE(StartOutgoingQueueThread(kQueueClassesHighNormal));
  tavrin_test::WaitUntil([&] { return peer_.Connections() >= 3; });
  ASSERT_EQ(peer_.Connections(), 3);
  EXPECT_TRUE(IsSmtpUpdating());
  EXPECT_TRUE(StopQueueWork(120000));
  EXPECT_EQ(RunningQueueThreads(), 0);
  // Every file is back under its old name: the interrupted attempt is not counted.
  std::vector<std::string> queue = Queue();
  ASSERT_EQ(queue.size(), 3u);
  EXPECT_EQ(queue[0], path.substr(forward_.size() + 1));
  for (const std::string& n : queue) EXPECT_EQ(n.substr(n.size() - 8), "0000.out");
}

// A phone book with one entry "isp"; dialling, hang-up and link state are a
// small script that keeps the link as a file, so a test sees the line.
class DialUpPassTest : public QueuePassTest {
 protected:
  void SetUp() override {
    QueuePassTest::SetUp();
    state_ = home_ / "ras";
    platform::MakeDirs(state_);
    tavrin_test::WriteTestFile(home_ / "peers/isp", "linkname isp\n");
    tavrin_test::WriteTestFile(home_ / "ras.sh",
                               "case \"$1\" in\n"
                               "dial) [ -e \"$2/broken\" ] && exit 1; touch \"$2/up-$3\"; echo dial >> \"$2/log\";;\n"
                               "hangup) rm -f \"$2/up-$3\"; echo hangup >> \"$2/log\";;\n"
                               "status) [ -e \"$2/up-$3\" ];;\n"
                               "esac\n");
    platform::RasConfig cfg;
    cfg.peersDir = home_ / "peers";
    cfg.dialCommand = {"/bin/sh", home_ / "ras.sh", "dial", state_};
    cfg.hangUpCommand = {"/bin/sh", home_ / "ras.sh", "hangup", state_};
    cfg.statusCommand = {"/bin/sh", home_ / "ras.sh", "status", state_};
    cfg.dialWaitMs = 2000;
    platform::SetRasConfig(cfg);
    DialUpTimings t;
    t.openingPollMs = 20;
    t.openingLimitMs = 2000;
    t.redialWaitMs = 20;
    t.hangUpPollMs = 10;
    t.hangUpLimitMs = 500;
    SetDialUpTimings(t);
    server_.Flags |= SysFlagDialUp;
    server_.RASEntry = "isp";
    Apply();
  }
  void TearDown() override {
    platform::ClearRasConfig();
    SetDialUpTimings(DialUpTimings{});
    SmtpState().DialUpHandle.store(0);
    QueuePassTest::TearDown();
  }
  bool LineUp() { return ::access((state_ + "/up-isp").c_str(), F_OK) == 0; }
  std::string state_;
};

TEST_F(DialUpPassTest, PassDialsForWaitingFilesAndHangsUpWhenDone) {
  RunOutgoingQueue(kQueueClassesAll);  // nothing waits: no dialling
  EXPECT_EQ(SmtpState().DialUpHandle.load(), 0);
  Queued("a", "out");
  Queued("b", "ou-");
  RunOutgoingQueue(kQueueClassesAll);
  EXPECT_EQ(Delivered(), (std::vector<std::string>{"a", "b"}));
  // each class that has files dials and lets go once its senders are done
  EXPECT_EQ(Read(state_ + "/log"), "dial\nhangup\ndial\nhangup\n");
  EXPECT_FALSE(LineUp());
  EXPECT_EQ(SmtpState().DialUpHandle.load(), 0);
  EXPECT_NE(Read(LogFilePath("s", platform::Now())).find("Connecting to"), std::string::npos);
}

TEST_F(DialUpPassTest, FailedDialLeavesEveryFileQueued) {
  tavrin_test::WriteTestFile(state_ + "/broken", "");
  Queued("a", "ou+");
  Queued("b", "out");
  RunOutgoingQueue(kQueueClassesAll);
  EXPECT_EQ(peer_.Connections(), 0);
  EXPECT_EQ(Queue(), (std::vector<std::string>{"2612131000000000.ou+", "2612131000010000.out"}));
  EXPECT_EQ(SmtpState().QueueRunActive.load(), 0);
  EXPECT_NE(Read(LogFilePath("s", platform::Now())).find("Could not open dial-up profile 'isp';"),
            std::string::npos);
}

std::string Entry(int32_t periodic, int32_t interval, int32_t limit, char flag, const std::string& text = "") {
  SCHEDULESTRUCT e;
  e.periodic = periodic;
  e.interval = interval;
  e.days = ScheduleAllDays;
  e.limit = limit;
  e.flag = flag;
  e.text = text;
  std::string out;
  FormatSchedule(e, out);
  return out;
}

TEST_F(QueuePassTest, DueScheduleDecidesTheClasses) {
  smtp_.SMTPScheduleHigh = Entry(1, 1, 0, 0);
  smtp_.SMTPSchedule = Entry(1, 5, 0, 0);
  smtp_.SMTPScheduleLow = Entry(1, 15, 0, 0) + ";" + Entry(0, 0, 2, 0);
  Apply();
  EXPECT_EQ(DueQueueClass(1), kQueueClassHighOnly);
  EXPECT_EQ(DueQueueClass(10), kQueueClassesHighNormal);
  EXPECT_EQ(DueQueueClass(30), kQueueClassesAll);
  // more than two low files make the low count entry due at any minute
  for (const char* who : {"a", "b", "c"}) Queued(who, "ou-");
  EXPECT_EQ(DueQueueClass(7), kQueueClassesAll);

  smtp_.SMTPScheduleHigh.clear();
  smtp_.SMTPSchedule.clear();
  smtp_.SMTPScheduleLow.clear();
  Apply();
  EXPECT_EQ(DueQueueClass(1), -1);
  EXPECT_EQ(QueueSchedulerTick(1), -1);
}

TEST_F(QueuePassTest, SchedulerStartsThePassAndReleasesDueRoutes) {
  smtp_.SMTPScheduleHigh = Entry(1, 1, 0, 0);
  Apply();
  ROUTESTRUCT r{};
  CopyBounded(r.Name, "nightly", sizeof r.Name);
  r.Type = RouteTypeHost;
  CopyBounded(r.Destination, "127.0.0.3", sizeof r.Destination);
  CopyBounded(r.Schedule, Entry(1, 2, 0, 0).c_str(), sizeof r.Schedule);
  AddRoute(r);
  std::vector<std::string> released;
  SetRouteQueueFlusher([&](const std::string& name) {
    released.push_back(name);
    return 1;
  });
  Queued("high", "ou+");
  Queued("normal", "out");
  EXPECT_EQ(QueueSchedulerTick(1), kQueueClassHighOnly);
  EXPECT_TRUE(released.empty());
  tavrin_test::WaitUntil([] { return RunningQueueThreads() == 0; });
  EXPECT_EQ(Delivered(), std::vector<std::string>{"high"});
  EXPECT_EQ(QueueSchedulerTick(2), kQueueClassHighOnly);
  EXPECT_EQ(released, std::vector<std::string>{"nightly"});
  SetRouteQueueFlusher(nullptr);
}

}  // namespace
}  // namespace smtp_test
