/*
 * Counts occurrences under a mutex and releases the sum at most once per period_.
 */
#include "common/log_throttle.h"

bool LogThrottle::Occurred(int64_t& times, int64_t count, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Added before the period test, so a logged occurrence is part of its own count.
  unlogged_ += count;
  if (logged_ && now - lastLine_ < period_) return false;
  logged_ = true;
  lastLine_ = now;
  times = unlogged_;
  unlogged_ = 0;
  return true;
}

std::string LogThrottle::Times(int64_t times) {
  if (times <= 1) return std::string();
  return " (" + std::to_string(times) + " times since the last report)";
}
