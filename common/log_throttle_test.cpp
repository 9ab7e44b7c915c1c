#include "common/log_throttle.h"

#include <gtest/gtest.h>

namespace {

using std::chrono::seconds;

// Occurrences one after another: whether each is logged, and how many the
// line stands for.
TEST(LogThrottleTest, TheFirstIsLoggedThenOneLineAPeriodWithTheCountBetween) {
  struct Step {
    int at;  // seconds after the start
    int64_t count;
    bool logged;
    int64_t times;  // when logged
  };
  const Step steps[] = {
      {0, 1, true, 1},    // the first at once
      {1, 1, false, 0},   // within the period: counted only
      {30, 5, false, 0},  // several at once
      {59, 1, false, 0},
      {60, 1, true, 8},   // a period after the last line: it and the 7 before
      {61, 1, false, 0},
      {300, 1, true, 2},  // long after: the one left over and this one
      {360, 1, true, 1},
  };
  LogThrottle throttle(seconds(60));
  const LogThrottle::Clock::time_point start{};
  for (const Step& s : steps) {
    int64_t times = 0;
    EXPECT_EQ(throttle.Occurred(times, s.count, start + seconds(s.at)), s.logged) << s.at;
    if (s.logged) {
      EXPECT_EQ(times, s.times) << s.at;
    }
  }
  EXPECT_EQ(LogThrottle::Times(1), "");
  EXPECT_EQ(LogThrottle::Times(8), " (8 times since the last report)");
}

}  // namespace
