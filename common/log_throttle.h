// A condition that recurs as fast as something tries again (an accept that
// fails for want of descriptors, a host refused its connections over and
// over) is logged when it first occurs and then at most once a period,
// each line saying how many times it occurred since the line before: the
// event log shows that it goes on, and how much, without a line per try.
//
// Threads: any; one object per condition, shared by whoever meets it.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/thread_annotations.h"

class LogThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit LogThrottle(Clock::duration period = std::chrono::minutes(1)) : period_(period) {}

  // Counts `count` occurrences at `now`. True when they are to be logged:
  // `times` then receives how many occurrences the line stands for (these
  // and those since the last line that were not logged).
  bool Occurred(int64_t& times, int64_t count = 1, Clock::time_point now = Clock::now());

  // " (<times> times since the last report)" for a line that stands for
  // more than one occurrence, else "".
  static std::string Times(int64_t times);

 private:
  const Clock::duration period_;
  std::mutex mutex_;
  bool logged_ TVR_GUARDED_BY(mutex_) = false;  // a line was written
  Clock::time_point lastLine_ TVR_GUARDED_BY(mutex_);
  int64_t unlogged_ TVR_GUARDED_BY(mutex_) = 0;  // occurrences since that line
};
