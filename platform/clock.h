// Time: one place for "now", local time, the zone bias and the DOS date and
// time words. Tests set the clock instead of waiting.
// Thread-safe; the clock override is process-wide.
#pragma once

#include <cstdint>

namespace platform {

// Seconds since 1970-01-01 UTC: the real time, or the time a test set.
int64_t Now();
// Milliseconds since 1970 (follows a set clock as well).
int64_t NowMs();
// Sets the clock to `t` (it then stands still) ; ClearClock returns to real time.
void SetClock(int64_t t);
void AdvanceClock(int64_t seconds);
void ClearClock();

struct LocalTime {
  int year = 1970;    // e.g. 2026
  int month = 1;      // 1..12
  int day = 1;        // 1..31
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;    // 0 = Sunday .. 6 = Saturday
  int yearday = 0;    // 0..365
};

LocalTime ToLocalTime(int64_t t);
LocalTime ToUtcTime(int64_t t);
int64_t FromLocalTime(const LocalTime& lt);  // weekday/yearday ignored
int64_t FromUtcTime(const LocalTime& t);     // the same for fields in UTC
// Minutes to add to local time to get UTC (the Windows sign: UTC+1 gives -60).
int32_t TimeZoneBias(int64_t t);

// DOS packed date and time words.
uint16_t DosDate(const LocalTime& lt);
uint16_t DosTime(const LocalTime& lt);

void SleepMs(int64_t ms);

}  // namespace platform
