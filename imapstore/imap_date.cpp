/*
 * Reads and writes mail dates and turns dates into integers that compare by day. Both parsers move
 * a Cursor over the text, which advances only over what it accepts, and fill the time field by
 * field. A zone is held as minutes east of UTC, so moving a time to UTC means shifting it by the
 * negated zone.
 */
#include "imapstore/imap_date.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "common/ascii.h"

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Compares only the first three letters, so "February" counts as "Feb"; 0 means no month.
int MonthFromName(std::string_view s) {
  if (s.size() < 3) return 0;
  for (int i = 0; i < 12; ++i)
    if (AsciiEqualNoCase(s.substr(0, 3), kMonths[i])) return i + 1;
  return 0;
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool AtEnd() const { return p_ >= s_.size(); }
  // The NUL given at the end of the text matches none of the characters the parsers ask for, so
  // Take needs no end check of its own.
  char Peek() const { return AtEnd() ? '\0' : s_[p_]; }
  bool Take(char c) {
    if (Peek() != c) return false;
    ++p_;
    return true;
  }
  void SkipBlanks() {
    while (!AtEnd() && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  // Up to `max` digits; false when there is none.
  bool Number(int& n, size_t max = 9) {
    // The default limit of 9 digits keeps n within a 32-bit int.
    size_t start = p_;
    n = 0;
    while (!AtEnd() && p_ - start < max && std::isdigit(static_cast<unsigned char>(s_[p_])))
      n = n * 10 + (s_[p_++] - '0');
    return p_ > start;
  }
  std::string_view Word() {
    size_t start = p_;
    while (!AtEnd() && std::isalpha(static_cast<unsigned char>(s_[p_]))) ++p_;
    return s_.substr(start, p_ - start);
  }
  size_t pos() const { return p_; }
  void set(size_t p) { p_ = p; }

 private:
  std::string_view s_;
  size_t p_ = 0;
};

std::string_view Unquote(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '"')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '"')) s.remove_suffix(1);
  return s;
}

// "+hhmm"/"-hhmm" as minutes east of UTC.
bool NumericZone(Cursor& c, int& minutes) {
  char sign = c.Peek();
  if (sign != '+' && sign != '-') return false;
  c.Take(sign);
  int z;
  size_t start = c.pos();
  if (!c.Number(z, 4) || c.pos() - start != 4) return false;
  // The four digits are read as one number and split here: "+0530" gives 530, then 5 * 60 + 30 =
  // 330.
  minutes = (z / 100) * 60 + z % 100;
  if (sign == '-') minutes = -minutes;
  return true;
}

void ShiftMinutes(platform::LocalTime& t, int minutes) {
  if (minutes == 0) return;
  struct tm tm {};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  // The minutes may leave 0 to 59 here; timegm carries them into hours, days, months and years.
  // 00:30 on 1 March 2026 shifted by -60 becomes 23:30 on 28 February.
  tm.tm_min = t.minute + minutes;
  tm.tm_sec = t.second;
  time_t v = timegm(&tm);
  t = platform::ToUtcTime(static_cast<int64_t>(v));
}

}  // namespace

bool ParseImapDate(std::string_view text, platform::LocalTime& t) {
  Cursor c(Unquote(text));
  t = platform::LocalTime{};
  t.hour = t.minute = t.second = 0;
  int day, year;
  if (!c.Number(day, 2) || !c.Take('-')) return false;
  int month = MonthFromName(c.Word());
  if (month == 0 || !c.Take('-') || !c.Number(year, 4)) return false;
  t.day = day;
  t.month = month;
  t.year = year;
  c.SkipBlanks();
  int h, m, s;
  if (!c.Number(h, 2)) return true;
  t.hour = h;
  if (!c.Take(':') || !c.Number(m, 2)) return true;
  t.minute = m;
  if (!c.Take(':') || !c.Number(s, 2)) return true;
  t.second = s;
  c.SkipBlanks();
  int zone;
  if (NumericZone(c, zone)) ShiftMinutes(t, -zone);
  return true;
}

bool ParseHeaderDate(std::string_view text, platform::LocalTime& t, bool toUtc, int* zoneMinutes) {
  Cursor c(text);
  t = platform::LocalTime{};
  t.hour = t.minute = t.second = 0;
  if (zoneMinutes) *zoneMinutes = 0;
  c.SkipBlanks();
  // The weekday is optional.
  size_t mark = c.pos();
  // The word counts as a weekday only when a comma follows; otherwise the cursor goes back to the
  // mark and the day number is read from there.
  std::string_view word = c.Word();
  c.SkipBlanks();
  if (!word.empty() && c.Take(','))
    c.SkipBlanks();
  else
    c.set(mark);
  int day, year;
  if (!c.Number(day, 2)) return false;
  c.SkipBlanks();
  c.Take('-');
  int month = MonthFromName(c.Word());
  if (month == 0) return false;
  c.SkipBlanks();
  c.Take('-');
  size_t yearStart = c.pos();
  if (!c.Number(year, 4)) return false;
  // The number of digits decides, not the value: "26" becomes 2026 and "99" becomes 1999, while
  // "0026" stays 26.
  if (c.pos() - yearStart <= 2) year += year < 80 ? 2000 : 1900;
  t.day = day;
  t.month = month;
  t.year = year;
  c.SkipBlanks();
  int h, m, s = 0;
  // Hour and minute are stored only when both were read, unlike in ParseImapDate, so a lone hour
  // leaves 00:00:00. This return also leaves the zone offset at 0.
  if (!c.Number(h, 2) || !c.Take(':') || !c.Number(m, 2)) return true;
  if (c.Take(':')) c.Number(s, 2);
  t.hour = h;
  t.minute = m;
  t.second = s;
  c.SkipBlanks();
  int zone = 0;
  if (!NumericZone(c, zone)) {
    static const struct {
      const char* name;
      int minutes;
    } kZones[] = {{"UT", 0},        {"GMT", 0},       {"Z", 0},         {"EST", -5 * 60}, {"EDT", -4 * 60},
                  {"CST", -6 * 60}, {"CDT", -5 * 60}, {"MST", -7 * 60}, {"MDT", -6 * 60}, {"PST", -8 * 60},
                  {"PDT", -7 * 60}};
    // A name missing from the table leaves the zone at 0, so the time is taken as UTC. EST gives
    // -300, and 10:00 EST moves to 15:00 UTC.
    std::string_view name = c.Word();
    for (const auto& z : kZones)
      if (AsciiEqualNoCase(name, z.name)) zone = z.minutes;
  }
  if (zoneMinutes) *zoneMinutes = zone;
  if (toUtc) ShiftMinutes(t, -zone);
  return true;
}

std::string FormatInternalDate(int64_t t) {
  platform::LocalTime lt = platform::ToLocalTime(t);
  // The bias counts minutes west of UTC, hence the sign change. The sign is printed apart from the
  // digits, so -90 comes out as "-0130".
  int east = -platform::TimeZoneBias(t);
  int month = lt.month >= 1 && lt.month <= 12 ? lt.month : 1;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d-%s-%04d %02d:%02d:%02d %c%02d%02d", lt.day, kMonths[month - 1], lt.year,
                lt.hour, lt.minute, lt.second, east < 0 ? '-' : '+', (east < 0 ? -east : east) / 60,
                (east < 0 ? -east : east) % 60);
  return buf;
}

// With the year in the highest digits, comparing two keys as integers compares the dates: 7
// February 2026 is 20260207.
int32_t DayKey(const platform::LocalTime& t) { return t.year * 10000 + t.month * 100 + t.day; }

int32_t DayKeyFromDosDate(uint32_t dosDate) {
  // The word holds the day in bits 0 to 4, the month in bits 5 to 8 and the years since 1980 in
  // bits 9 to 15: 23623 is 46, 2 and 7, giving 20260207. A zero word gives 19800000, which sorts
  // before every real date of this form.
  int year = 1980 + static_cast<int>((dosDate >> 9) & 0x7F);
  int month = static_cast<int>((dosDate >> 5) & 0xF);
  int day = static_cast<int>(dosDate & 0x1F);
  return year * 10000 + month * 100 + day;
}
