// The clock: real time unless a test has set it. A set clock stands still
// until it is advanced or cleared, so tests of schedules and time-outs never
// wait for the wall clock.
#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>

namespace platform {

namespace {

// The override in milliseconds; valid while g_clockSet is true.
std::atomic<bool> g_clockSet{false};
std::atomic<int64_t> g_clockMs{0};

int64_t RealNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

LocalTime FromTm(const struct tm& tm) {
  LocalTime lt;
  lt.year = tm.tm_year + 1900;
  lt.month = tm.tm_mon + 1;
  lt.day = tm.tm_mday;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  lt.weekday = tm.tm_wday;
  lt.yearday = tm.tm_yday;
  return lt;
}

// `t` split by `split` (localtime_r or gmtime_r); all zero when it fails.
LocalTime BrokenDown(int64_t t, struct tm* (*split)(const time_t*, struct tm*)) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (!split(&tt, &tm)) return LocalTime{};
  return FromTm(tm);
}

}  // namespace

int64_t NowMs() {
  if (g_clockSet.load(std::memory_order_acquire)) return g_clockMs.load(std::memory_order_acquire);
  return RealNowMs();
}

int64_t Now() {
  int64_t ms = NowMs();
  // Floor division keeps times before 1970 consistent with the seconds view.
  return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void SetClock(int64_t t) {
  g_clockMs.store(t * 1000, std::memory_order_release);
  g_clockSet.store(true, std::memory_order_release);
}

void AdvanceClock(int64_t seconds) {
  if (!g_clockSet.load(std::memory_order_acquire)) {
    SetClock(Now() + seconds);
    return;
  }
  g_clockMs.fetch_add(seconds * 1000, std::memory_order_acq_rel);
}

void ClearClock() { g_clockSet.store(false, std::memory_order_release); }

LocalTime ToLocalTime(int64_t t) { return BrokenDown(t, localtime_r); }

LocalTime ToUtcTime(int64_t t) { return BrokenDown(t, gmtime_r); }

int64_t FromLocalTime(const LocalTime& lt) {
  struct tm tm {};
  tm.tm_year = lt.year - 1900;
  tm.tm_mon = lt.month - 1;
  tm.tm_mday = lt.day;
  tm.tm_hour = lt.hour;
  tm.tm_min = lt.minute;
  tm.tm_sec = lt.second;
  tm.tm_isdst = -1;  // let the zone rules decide, as a person reading a wall clock would
  return static_cast<int64_t>(mktime(&tm));
}

int64_t FromUtcTime(const LocalTime& t) {
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  return static_cast<int64_t>(timegm(&tm));
}

int32_t TimeZoneBias(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  if (!localtime_r(&tt, &tm)) return 0;
  return static_cast<int32_t>(-tm.tm_gmtoff / 60);
}

uint16_t DosDate(const LocalTime& lt) {
  int y = lt.year - 1980;
  if (y < 0) y = 0;
  if (y > 127) y = 127;
  return static_cast<uint16_t>((y << 9) | ((lt.month & 0x0f) << 5) | (lt.day & 0x1f));
}

uint16_t DosTime(const LocalTime& lt) {
  return static_cast<uint16_t>(((lt.hour & 0x1f) << 11) | ((lt.minute & 0x3f) << 5) | ((lt.second / 2) & 0x1f));
}

void SleepMs(int64_t ms) {
  if (ms <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
