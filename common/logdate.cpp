// Date texts and the small calendar helpers of the event log and the mail
// headers. All times come from the platform clock, so tests can set "now".
#include <cstdio>
#include <cstdlib>

#include "common/eventlog.h"
#include "platform/clock.h"

namespace {

const char* const kDayNames[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* DayName(int32_t d) { return d >= 0 && d < 7 ? kDayNames[d] : "???"; }
const char* MonthName(int32_t m) { return m >= 1 && m <= 12 ? kMonthNames[m - 1] : "???"; }

SystemTime FromPlatform(const platform::LocalTime& lt) {
  SystemTime t;
  t.Year = lt.year;
  t.Month = lt.month;
  t.DayOfWeek = lt.weekday;
  t.Day = lt.day;
  t.Hour = lt.hour;
  t.Minute = lt.minute;
  t.Second = lt.second;
  return t;
}

// "Now" of the platform clock, split by `split` (UTC or local), to the
// millisecond.
SystemTime CurrentTime(platform::LocalTime (*split)(int64_t)) {
  int64_t ms = platform::NowMs();
  SystemTime t = FromPlatform(split(ms / 1000));
  t.Milliseconds = static_cast<int32_t>(ms % 1000);
  return t;
}

}  // namespace

SystemTime CurrentGmtTime() { return CurrentTime(platform::ToUtcTime); }

SystemTime CurrentLocalTime() { return CurrentTime(platform::ToLocalTime); }

const char* FormatLocalDate() {
  // One buffer per thread: the result stays valid while the same thread
  // builds the rest of its line.
  thread_local char buffer[kDateTextSize];
  int64_t now = platform::Now();
  platform::LocalTime lt = platform::ToLocalTime(now);
  // The bias is what is added to local time to get UTC, so the zone
  // offset is its negation (daylight time is already part of it).
  int32_t offset = -platform::TimeZoneBias(now);
  char sign = offset < 0 ? '-' : '+';
  int32_t a = std::abs(offset);
  std::snprintf(buffer, sizeof buffer, "%s, %d %s %04d  %02d:%02d:%02d %c%02d%02d",
                DayName(lt.weekday), lt.day, MonthName(lt.month), lt.year, lt.hour, lt.minute,
                lt.second, sign, a / 60, a % 60);
  return buffer;
}

char* FormatGmtDate(const SystemTime& t, char* buffer) {
  std::snprintf(buffer, kDateTextSize, "%s, %d %s %04d  %02d:%02d:%02d GMT", DayName(t.DayOfWeek),
                t.Day, MonthName(t.Month), t.Year, t.Hour, t.Minute, t.Second);
  return buffer;
}

int32_t DaysInMonth(int32_t month, int32_t year) {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
      return 31;
    case 4: case 6: case 9: case 11:
      return 30;
    case 2:
      return year % 4 == 0 ? 29 : 28;
    default:
      return 0;
  }
}

int64_t DateToSeconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                      int32_t second) {
  // 64 bits: year * 365 days in seconds passes 2^31 for any real year.
  int64_t days = static_cast<int64_t>(year) * 365;
  if (year % 4 == 0) days += 1;
  for (int32_t m = 1; m < month && m <= 12; ++m) days += DaysInMonth(m, year);
  return (days + day - 1) * 86400 + static_cast<int64_t>(hour) * 3600 + minute * 60 + second;
}

bool ShiftTimeByHours(SystemTime& t, int32_t hours) {
  t.Hour -= hours;
  if (t.Hour < 0) {
    t.Hour += 24;
    t.Day -= 1;
    t.DayOfWeek = (t.DayOfWeek + 6) % 7;
  } else if (t.Hour > 23) {
    t.Hour -= 24;
    t.Day += 1;
    t.DayOfWeek = (t.DayOfWeek + 1) % 7;
  }
  if (t.Day > DaysInMonth(t.Month, t.Year)) {
    t.Day = 1;
    t.Month += 1;
  } else if (t.Day == 0) {
    t.Month -= 1;
    // Month 0 is December of the year before; its length is 31 either way.
    t.Day = t.Month == 0 ? 31 : DaysInMonth(t.Month, t.Year);
  }
  if (t.Month == 0) {
    t.Month = 12;
    t.Year -= 1;
  } else if (t.Month == 13) {
    t.Month = 1;
    t.Year += 1;
  }
  return true;
}

std::string LogTimeText(int64_t t) {
  const platform::LocalTime lt = platform::ToLocalTime(t);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour, lt.minute,
                lt.second);
  return text;
}
