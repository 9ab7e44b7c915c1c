// The desktop control program cuts its old logs by the true calendar: a
// February of a leap year has its 29th, and a cut-off crosses a year's end.
#include <gtest/gtest.h>

#include "control/housekeeping.h"

namespace {

TEST(DesktopLogCutoff, KnowsLeapYears) {
  SetLogCutoffLeapYears(true);
  struct Case {
    CalendarDate today;
    int32_t days;
    CalendarDate cutoff;
  } cases[] = {
      {{2024, 3, 3}, 3, {2024, 2, 29}},
      {{2024, 3, 3}, 4, {2024, 2, 28}},
      {{2026, 3, 3}, 3, {2026, 2, 28}},
      {{2100, 3, 1}, 1, {2100, 2, 28}},   // a century is no leap year
      {{2000, 3, 1}, 1, {2000, 2, 29}},   // unless it divides by 400
      {{2026, 1, 3}, 7, {2025, 12, 27}},  // across the year's end
      {{2024, 3, 31}, 60, {2024, 1, 31}},
  };
  for (const Case& c : cases) {
    CalendarDate got = LogCutoffDate(c.today, c.days);
    EXPECT_TRUE(got == c.cutoff) << c.today.year << "-" << c.today.month << "-" << c.today.day << " minus " << c.days
                                 << " gave " << got.year << "-" << got.month << "-" << got.day;
  }
  SetLogCutoffLeapYears(false);
}

}  // namespace
