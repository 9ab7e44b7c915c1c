// Housekeeping ticks: the disk-space warning in megabytes, the exchange-host
// connection opened on a flagged schedule and closed after idle time.
#include "smtp/housekeeping.h"

#include <gtest/gtest.h>

#include "common/disk_room.h"
#include "common/eventlog.h"
#include "common/schedule.h"
#include "smtp/session_testkit.h"
#include "smtp/smtpclient.h"
#include "smtp/smtpclient_testpeer.h"
#include "smtp/timers.h"
#include "tests/support/wait_until.h"

namespace smtp_test {
namespace {

class HousekeepingTest : public SmtpTest {
 protected:
  void SetUp() override {
    SmtpTest::SetUp();
    SmtpState().ServiceStopping.store(false);
    SmtpState().IdleTime.store(0);
    SetSmtpClientTimings({10, 0, 100, 10});
  }
  void TearDown() override {
    CloseExchangeHostConnection();
    SetFreeSpaceProbe(nullptr);
    SetEtrnPoller(nullptr);
    SetSmtpClientTimings(SmtpClientTimings());
    SmtpTest::TearDown();
  }
  size_t Notices() { return Files("postmaster", "*.in").size(); }
};

TEST_F(HousekeepingTest, DiskSpaceWarningComparesMegabytesOnceUntilRecovered) {
  server_.Flags |= SysFlagDiskSpaceWarning;
  server_.MinDiskSpace = 10;
  Apply();
  int64_t free = 0;
  SetFreeSpaceProbe([&](const std::string&) { return free; });
  struct Step {
    int64_t free;
    size_t notices;
  };
  // 9 MB is below 10 MB (the old "times twenty" reading would have called
  // it 180 MB and kept silent); the notice comes once per low period.
  const Step steps[] = {
      {11 * 1048576LL, 0}, {9 * 1048576LL, 1}, {5 * 1048576LL, 1},
      {10 * 1048576LL, 1}, {1048576LL, 2},     {400 * 1024LL, 2},
  };
  int tick = 1;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.free);
    free = s.free;
    HousekeepingTick(tick++);
    EXPECT_EQ(Notices(), s.notices);
  }
  if (Notices() > 0) {
    std::string text = Read(Files("postmaster", "*.in")[0]);
    EXPECT_NE(text.find("Subject: DISKSPACE !!!"), std::string::npos) << text;
  }
  server_.Flags &= ~SysFlagDiskSpaceWarning;
  Apply();
  free = 0;
  HousekeepingTick(tick++);
  EXPECT_EQ(Notices(), 2u);
}

std::string FlaggedEveryMinute(const std::string& node = "") {
  SCHEDULESTRUCT e;
  e.periodic = 1;
  e.interval = 1;
  e.days = ScheduleAllDays;
  e.flag = 1;
  e.text = node;
  std::string out;
  FormatSchedule(e, out);
  return out;
}

TEST_F(HousekeepingTest, ExchangeHostHeldOpenUntilIdle) {
  ScriptedSmtpPeer peer("127.0.0.3");
  ASSERT_TRUE(peer.ok());
  server_.ClosingTime = 90;
  smtp_.Flags |= SmtpFlagExchangeHost;
  smtp_.ExchangeHost = "127.0.0.3";
  smtp_.PortEx = peer.port();
  smtp_.SMTPSchedule = FlaggedEveryMinute();
  Apply();
  for (int tick = 1; tick <= 3; ++tick) HousekeepingTick(tick);
  EXPECT_FALSE(ExchangeHostConnected());  // not yet a whole minute
  HousekeepingTick(4);
  EXPECT_TRUE(ExchangeHostConnected());
  HousekeepingTick(8);  // already open: no second connection
  tavrin_test::WaitUntil([&] { return peer.Connections() >= 1; });
  EXPECT_EQ(peer.Connections(), 1);

  // 90 s without traffic (the timer adds 15 s before each tick).
  SmtpState().IdleTime.store(89000);
  HousekeepingTick(9);
  EXPECT_TRUE(ExchangeHostConnected());
  SmtpState().IdleTime.store(90000);
  HousekeepingTick(10);
  EXPECT_FALSE(ExchangeHostConnected());
  EXPECT_EQ(SmtpState().IdleTime.load(), 0);

  // A running pass keeps the housekeeping from connecting.
  SmtpState().QueueRunActive.store(1);
  HousekeepingTick(12);
  SmtpState().QueueRunActive.store(0);
  EXPECT_FALSE(ExchangeHostConnected());
  EXPECT_NE(Read(LogFilePath("s", platform::Now())).find("Connecting to exchange host '127.0.0.3'"),
            std::string::npos);
  // The minute's check is owed, not dropped: the first tick after the pass
  // makes it (passes start on the same minute boundary as this check).
  HousekeepingTick(13);
  EXPECT_TRUE(ExchangeHostConnected());
  CloseExchangeHostConnection();
}

TEST_F(HousekeepingTest, NodeTextAsksByEtrnInstead) {
  smtp_.Flags |= SmtpFlagExchangeHost;
  smtp_.ExchangeHost = "127.0.0.3";
  smtp_.SMTPScheduleLow = FlaggedEveryMinute("node1#relay.test");
  Apply();
  std::vector<std::string> polled;
  SetEtrnPoller([&](const std::string& node) {
    polled.push_back(node);
    return 1;
  });
  HousekeepingTick(4);
  EXPECT_EQ(polled, std::vector<std::string>{"node1#relay.test"});
  EXPECT_FALSE(ExchangeHostConnected());
}

}  // namespace
}  // namespace smtp_test
