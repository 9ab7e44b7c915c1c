// Housekeeping: the log cutoff by the logs' own calendar, which files a
// cleanup may delete, and the expiry of auto-responders.
#include "control/housekeeping.h"

#include <gtest/gtest.h>

#include <string>

#include "common/address.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace {

// Expects the default calendar, so it fails if something in the process has switched leap years
// on. The last row traced: 31 July minus 61 leaves 30, June's 30 days use that up, and 0 days left
// in May give the 31st. The row from 5 January crosses the year: 5 days are left, and December's
// 31 - 5 gives the 26th.
TEST(LogCutoff, StepsBackThroughTheLogsCalendar) {
  struct Case {
    CalendarDate today;
    int32_t days;
    CalendarDate cutoff;
  } cases[] = {
      {{2026, 3, 3}, 7, {2026, 2, 24}},
      {{2026, 3, 3}, 3, {2026, 2, 28}},   // never the 29th
      {{2024, 3, 3}, 3, {2024, 2, 28}},   // not even in a leap year
      {{2026, 3, 20}, 7, {2026, 3, 13}},
      {{2026, 1, 5}, 10, {2025, 12, 26}},
      {{2026, 3, 3}, 31, {2026, 1, 31}},  // a remainder as long as February moves on
      {{2026, 5, 1}, 0, {2026, 5, 1}},
      {{2026, 7, 31}, 61, {2026, 5, 31}},
  };
  for (const Case& c : cases) {
    CalendarDate got = LogCutoffDate(c.today, c.days);
    EXPECT_TRUE(got == c.cutoff) << c.today.year << "-" << c.today.month << "-" << c.today.day << " minus " << c.days
                                 << " gave " << got.year << "-" << got.month << "-" << got.day;
  }
}

// The settings and the open user database are shared by the whole process, so each test gets a
// block that points into its own temporary home, and TearDown puts the defaults back. The database
// is closed there, before `home_` is destroyed.
class HousekeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.LogPath = home_ / "log";
    g.ConfigPath = home_ / "config";
    // Seven days before 3 March 2026 is 24 February, the same cutoff the log test first passes by
    // hand.
    g.MaxLogTime = 7;
    ASSERT_TRUE(platform::MakeDirs(g.LogPath));
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath));
    SetServerSettings(g);
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
    platform::ClearClock();
  }
  tavrin_test::TempHome home_;
};

// Only the services' own dated logs before the cutoff go: the cutoff day's
// log stays, and nothing else in the folder is touched.
TEST_F(HousekeepingTest, OldLogCleanupDeletesOnlyServiceLogs) {
  const std::string log = GetServerSettings()->LogPath;
  struct File {
    const char* name;
    bool stays;
  } files[] = {
      {"s260224.txt", true},   // the cutoff day
      {"s260223.txt", false},
      {"P260101.TXT", false},
      {"i260301.txt", true},
      {"c251231.txt", false},  // the control service's own log
      {"s991231.txt", false},  // 1999
      {"notes.txt", true},
      {"x260101.txt", true},   // no service of the suite
      {"s2602.txt", true},
      {"s26022a.txt", true},
  };
  for (const File& f : files) tavrin_test::WriteTestFile(log + "/" + f.name, "x");
  // The four rows marked false. "s991231.txt" is among them only because its year reads as 1999;
  // as 2099 it would lie after the cutoff and stay.
  EXPECT_EQ(DeleteOldLogFiles({2026, 2, 24}), 4);
  for (const File& f : files) {
    std::string data;
    // Reading doubles as the test for existence: it must succeed exactly for the files that stay.
    EXPECT_EQ(platform::ReadFile(log + "/" + f.name, data), f.stays) << f.name;
  }

  // The minute loop's first pass cleans up by MaxLogTime.
  tavrin_test::WriteTestFile(log + "/s260223.txt", "x");
  const platform::LocalTime lt{.year = 2026, .month = 3, .day = 3, .hour = 10};
  // A new clock has firstPass set, so the logs are cleaned whatever the hour.
  HousekeepingClock clock;
  // The pass converts the time back to local time, so the test does not depend on the time zone.
  // With no minute counted it returns before the watchdog part and probes nothing.
  HousekeepingPass(clock, platform::FromLocalTime(lt), false);
  std::string data;
  EXPECT_FALSE(platform::ReadFile(log + "/s260223.txt", data));
  EXPECT_TRUE(platform::ReadFile(log + "/s260224.txt", data));
}

// Each responder differs from "gone" in one respect, a missing flag or the expiry time, so a
// failure points at the condition that broke.
TEST_F(HousekeepingTest, ExpiredRespondersMarkedForDeletionGo) {
  ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, GetServerSettings()->ConfigPath.c_str(), 0, false), 0);
  // Packed as DeleteExpiredResponders packs its own date: 2 March is 23650 and 3 March 23651.
  const int32_t yesterday = ((2026 - 1980) << 9) | (3 << 5) | 2;
  const int32_t today = ((2026 - 1980) << 9) | (3 << 5) | 3;
  struct Responder {
    const char* name;
    int32_t flags;
    int32_t date;
    int32_t time;
    bool stays;
  } responders[] = {
      {"gone", AutoFlagExpire | AutoFlagDeleteExpired, yesterday, 0, false},
      {"kept-no-delete-flag", AutoFlagExpire, yesterday, 0, true},
      {"kept-no-expiry", AutoFlagDeleteExpired, yesterday, 0, true},
      {"earlier-today", AutoFlagExpire | AutoFlagDeleteExpired, today, (9 << 11), false},
      {"later-today", AutoFlagExpire | AutoFlagDeleteExpired, today, (11 << 11), true},
  };
  for (const Responder& r : responders) {
    AUTOSTRUCT a{};
    CopyBounded(a.Name, r.name, sizeof a.Name);
    CopyBounded(a.Domain, "a.test", sizeof a.Domain);
    // AutoFlagText is set on all of them and must not influence the choice, which looks at the two
    // expiry flags only.
    a.Flags = r.flags | AutoFlagText;
    a.ExpireDate = r.date;
    a.ExpireTime = r.time;
    ASSERT_GE(TVR_DB_SaveAuto(MailDb(), &a), 0);
  }
  platform::LocalTime now;
  now.year = 2026;
  now.month = 3;
  now.day = 3;
  // Hour 10 packs to 10 << 11 = 20480, between the 18432 of "earlier-today" and the 22528 of
  // "later-today", so of these two only the first has expired.
  now.hour = 10;
  // "gone" by its date and "earlier-today" by its time.
  EXPECT_EQ(DeleteExpiredResponders(now), 2);
  for (const Responder& r : responders) {
    AUTOSTRUCT a;
    // Filled anew each round, so nothing a lookup might write into it reaches the next one.
    char domain[128] = "a.test";
    EXPECT_EQ(TVR_DB_GetAuto(MailDb(), r.name, domain, &a), r.stays) << r.name;
  }
}

}  // namespace
