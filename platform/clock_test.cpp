/*
 * Checks the settable clock and the conversions between epoch seconds, calendar fields, zone bias
 * and DOS words. Each table case splits one instant under a fixed zone, compares the fields with
 * literals and converts them back to the same instant. Clock and zone are both process-wide, so
 * each test restores what it changed.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace platform {
namespace {

// Runs the body under a fixed zone and restores the old one afterwards.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    // Copied into a string because setenv may invalidate getenv's pointer; `had_` tells an unset
    // TZ from an empty one.
    if (const char* o = getenv("TZ")) old_ = o, had_ = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(Clock, SetAdvanceClear) {
  SetClock(1000000);
  EXPECT_EQ(Now(), 1000000);
  EXPECT_EQ(NowMs(), 1000000000);
  AdvanceClock(61);
  EXPECT_EQ(Now(), 1000061);
  ClearClock();
  // The set clock, at 1000061, would fail this, so passing shows that real time is back.
  EXPECT_GT(Now(), 1700000000);
}

TEST(Clock, LocalTimeBiasAndDosWords) {
  struct Case {
    const char* tz;
    int64_t t;
    int year, month, day, hour, minute, second, weekday;
    int32_t bias;
    uint16_t dosDate, dosTime;
  } cases[] = {
      // 2026-01-15 12:34:56 UTC, a Thursday.
      {"UTC0", 1768480496, 2026, 1, 15, 12, 34, 56, 4, 0, static_cast<uint16_t>((46 << 9) | (1 << 5) | 15),
       static_cast<uint16_t>((12 << 11) | (34 << 5) | 28)},
      // Central Europe in winter: UTC+1, Windows sign -60.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1768480496, 2026, 1, 15, 13, 34, 56, 4, -60,
       static_cast<uint16_t>((46 << 9) | (1 << 5) | 15), static_cast<uint16_t>((13 << 11) | (34 << 5) | 28)},
      // Same zone in summer: UTC+2.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1784116800, 2026, 7, 15, 14, 0, 0, 3, -120,
       static_cast<uint16_t>((46 << 9) | (7 << 5) | 15), static_cast<uint16_t>(14 << 11)},
      // West of Greenwich: a positive bias.
      {"EST5", 1768480496, 2026, 1, 15, 7, 34, 56, 4, 300, static_cast<uint16_t>((46 << 9) | (1 << 5) | 15),
       static_cast<uint16_t>((7 << 11) | (34 << 5) | 28)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tz) + " " + std::to_string(c.t));
    ZoneScope zone(c.tz);
    LocalTime lt = ToLocalTime(c.t);
    EXPECT_EQ(lt.year, c.year);
    EXPECT_EQ(lt.month, c.month);
    EXPECT_EQ(lt.day, c.day);
    EXPECT_EQ(lt.hour, c.hour);
    EXPECT_EQ(lt.minute, c.minute);
    EXPECT_EQ(lt.second, c.second);
    EXPECT_EQ(lt.weekday, c.weekday);
    EXPECT_EQ(TimeZoneBias(c.t), c.bias);
    EXPECT_EQ(DosDate(lt), c.dosDate);
    EXPECT_EQ(DosTime(lt), c.dosTime);
    EXPECT_EQ(FromLocalTime(lt), c.t);
    LocalTime u = ToUtcTime(c.t);
    // Local minutes plus bias give UTC minutes: 13:34 is 814, and 814 - 60 = 754, which is 12:34.
    // The double modulo keeps the sum within 0..1439 when the two dates differ.
    EXPECT_EQ(u.hour * 60 + u.minute, ((lt.hour * 60 + lt.minute + c.bias) % 1440 + 1440) % 1440);
    EXPECT_EQ(FromUtcTime(u), c.t);
  }
}

}  // namespace
}  // namespace platform
