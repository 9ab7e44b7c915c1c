// Schedules. The packed word keeps an entry in one number so that a whole
// schedule list fits a registry string or a database field:
//   bit 0      periodic
//   periodic:  bit 1 = interval in hours, bits 2..7 interval,
//              bits 8..18 window start, bits 19..29 window end (minutes)
//   once:      bits 1..11 time of day in minutes (0 = start-up / arrival)
// followed by five digits of limit, three of days and one of flag.
#include "common/schedule.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/home.h"

namespace {

// Two-digit padding makes these strings sort in time order ("08:05" before "18:00"), which
// IsScheduleDue relies on when it compares times as text.
std::string TwoDigits(int32_t h, int32_t m) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(h), static_cast<int>(m));
  return buf;
}

// The wrap-around rules shared by parsing and formatting a time of day.
int32_t NormalizeTime(int32_t h, int32_t m, int32_t* hours, int32_t* minutes) {
  if (m < 0) m = 60 - ((-m) % 60);
  if (m > 59) m %= 60;
  if (h < 0) h = 24 - ((-h) % 24);
  if (h > 24) h %= 24;
  if (h >= 24 && m > 0) h = 0;
  if (hours != nullptr) *hours = h;
  if (minutes != nullptr) *minutes = m;
  return h * 60 + m;
}

// Same bit order as the days field and the day names in Words: Monday is bit 0 and Sunday bit 6.
// LocalTime counts Sunday as 0, so it needs its own case.
int32_t TodayBit(const platform::LocalTime& lt) {
  return lt.weekday == 0 ? 0x40 : (1 << (lt.weekday - 1));
}

// Files matching a path with a wildcard in its last component, counted up
// to `cap` (the caller only needs to know whether the limit is passed).
int32_t CountMatchingFiles(const std::string& pattern, int32_t cap) {
  size_t slash = pattern.find_last_of('/');
  // A slash at position 0 is kept, so "/x*" searches the root and not an empty directory name;
  // without a slash the current directory is searched.
  std::string dir = slash == std::string::npos ? "." : pattern.substr(0, slash == 0 ? 1 : slash);
  std::string name = slash == std::string::npos ? pattern : pattern.substr(slash + 1);
  int32_t n = static_cast<int32_t>(platform::ListDir(dir, name).size());
  return n < cap ? n : cap;
}

// Describe passes the arguments by position, so the format strings of each language must take them
// in the order noted here, with the same conversions (%s, %ld).
struct Words {
  const char* days;        // ";"-separated, Monday first
  const char* allDays;
  const char* minutes;
  const char* hours;
  const char* everyWindow;  // prefix, interval, from, to, days
  const char* every;        // prefix, interval, days
  const char* startup;
  const char* once;         // prefix, time, days
  const char* limit;        // KB
  const char* outbasket;    // prefix, count
  const char* arrival;      // prefix
};

const Words kEnglish = {"Mon;Tue;Wed;Thu;Fri;Sat;Sun",
                        "all days",
                        "Minutes",
                        "Hours",
                        "%sEvery %s between %s and %s on %s",
                        "%sEvery %s on %s",
                        "service startup",
                        "%sOnce at %s on %s",
                        ", but only messages less than %ld KBytes",
                        "%sIf the outbasket contains more than %ld messages",
                        "%sImmediatelly, when the mail arrives"};

// The text is 8-bit: \xE4 is a single byte. A hex escape runs on as long as hex digits follow;
// here the "l" ends it.
const Words kGerman = {"Mon;Die;Mit;Don;Fre;Sam;Son",
                       "allen Tagen",
                       "Minuten",
                       "Stunden",
                       "%sAlle %s zwischen %s und %s an %s",
                       "%sAlle %s an %s",
                       "Programmstart",
                       "%sEinmalig um %s an %s",
                       ", aber nur Nachrichten kleiner als %ld KBytes sind",
                       "%sWenn der Postausgang mehr als %ld Nachrichten enth\xE4lt",
                       "%sSofort, wenn die Nachricht eintrifft"};

// All five strings are passed whatever the format uses; printf ignores surplus arguments, so one
// helper serves formats with one to five %s. Longer results are cut at 1023 characters.
std::string Printf(const char* fmt, const char* a, const char* b = "", const char* c = "", const char* d = "",
                   const char* e = "") {
  char buf[1024];
  std::snprintf(buf, sizeof buf, fmt, a, b, c, d, e);
  return buf;
}

// The sentence is chosen in order: an outbasket limit (kind 1) comes first and leaves out interval
// and days, then periodic entries, then arrival (kind 1 without a time), then a single time or
// start-up. Only kind 0 gets the size limit appended. The result is 1 in every case.
int32_t Describe(const Words& w, int32_t periodic, int32_t from, int32_t to, int32_t interval, int32_t days,
                 int32_t limit, std::string& description, const char* prefix, int32_t kind) {
  if (prefix == nullptr) prefix = "";
  std::string dayText;
  if (days == 127) {
    dayText = w.allDays;
  } else {
    const char* names = w.days;
    for (int i = 0; i < 7; ++i) {
      const char* end = std::strchr(names, ';');
      std::string name = end != nullptr ? std::string(names, end) : std::string(names);
      if (days & (1 << i)) {
        if (!dayText.empty()) dayText += ",";
        dayText += name;
      }
      if (end == nullptr) break;
      names = end + 1;
    }
  }
  char intervalText[64];
  // Only whole multiples of an hour above 60 are shown in hours: 120 gives 2 hours, while 60 and
  // 90 stay in minutes.
  if (interval < 61 || interval % 60 != 0)
    std::snprintf(intervalText, sizeof intervalText, "%d %s", static_cast<int>(interval), w.minutes);
  else
    std::snprintf(intervalText, sizeof intervalText, "%d %s", static_cast<int>(interval / 60), w.hours);
  std::string fromText, toText;
  FormatTimeOfDay(from, fromText);
  FormatTimeOfDay(to, toText);
  char buf[128];

  if (kind == 1 && limit >= 1) {
    std::snprintf(buf, sizeof buf, w.outbasket, prefix, static_cast<long>(limit));
    description = buf;
    return 1;
  }
  if (periodic) {
    description = to > from ? Printf(w.everyWindow, prefix, intervalText, fromText.c_str(), toText.c_str(),
                                     dayText.c_str())
                            : Printf(w.every, prefix, intervalText, dayText.c_str());
  } else if (kind == 1 && from < 1) {
    description = Printf(w.arrival, prefix);
  } else {
    description = Printf(w.once, prefix, from < 1 ? w.startup : fromText.c_str(), dayText.c_str());
  }
  if (kind == 0 && limit > 0) {
    std::snprintf(buf, sizeof buf, w.limit, static_cast<long>(limit));
    description += buf;
  }
  return 1;
}

}  // namespace

// Writes the packed number followed by nine fixed digits. A single run at 08:00 (480) on all days
// with the flag set packs to 480 << 1 = 960 and gives "960000001271": 960, limit 00000, days 127,
// flag 1.
int32_t FormatSchedule(SCHEDULESTRUCT entry, std::string& text) {
  uint32_t packed = 0;
  if (entry.periodic) {
    packed |= 1;
    uint32_t interval = static_cast<uint32_t>(entry.interval);
    if (entry.interval > 60) {
      // Six bits hold at most 63, so intervals above an hour are stored in hours, rounded to the
      // nearest: 89 minutes become 1 hour, 90 become 2. The exact minutes are not kept.
      interval = static_cast<uint32_t>((entry.interval + 30) / 60);
      packed |= 2;
    }
    packed |= (interval & 0x3F) << 2;
    // Without a real window both fields stay 0, which ParseSchedule reads as no window.
    if (entry.to > entry.from) {
      packed |= (static_cast<uint32_t>(entry.from) & 0x7FF) << 8;
      packed |= (static_cast<uint32_t>(entry.to) & 0x7FF) << 19;
    }
  } else {
    packed |= (static_cast<uint32_t>(entry.from) & 0x7FF) << 1;
  }
  char buf[64];
  // Limit, days and flag must keep their widths of 5, 3 and 1, because ParseSchedule finds them by
  // counting from the end. A negative limit is written as 0, and larger ones are taken modulo
  // 100000.
  std::snprintf(buf, sizeof buf, "%lu%05lu%03lu%d", static_cast<unsigned long>(packed),
                static_cast<unsigned long>(entry.limit < 0 ? 0 : entry.limit % 100000),
                static_cast<unsigned long>(entry.days & 0x7F), entry.flag ? 1 : 0);
  text = buf;
  if (!entry.text.empty()) text += "!" + entry.text.substr(0, 127);
  return static_cast<int32_t>(text.size());
}

// Fills `entry` and also returns a copy of it. Null or too short input leaves the entry at its
// defaults, note included. `text` must not point into entry.text, since the entry is reset before
// the text is read.
SCHEDULESTRUCT ParseSchedule(SCHEDULESTRUCT& entry, const char* text) {
  entry = SCHEDULESTRUCT();
  std::string s(text != nullptr ? text : "");
  if (s.size() > 255) s.resize(255);
  // The numeric part never holds "!", so the first one separates the text:
  // a text that holds "!" itself then survives a round trip whole.
  size_t bang = s.find('!');
  std::string note;
  if (bang != std::string::npos) {
    note = s.substr(bang + 1, 127);
    s.resize(bang);
  }
  // Nine digits are the fixed tail of limit, days and flag; anything shorter cannot be an entry.
  if (s.size() < 9) return entry;
  size_t n = s.size();
  entry.flag = (s[n - 1] >= '1' && s[n - 1] <= '9') ? 1 : 0;
  // Offsets count from the end because the packed number in front varies in length. In
  // "960000001271" the days are "127", the limit "00000" and the rest is 960.
  entry.days = std::atoi(s.substr(n - 4, 3).c_str());
  entry.limit = std::atoi(s.substr(n - 9, 5).c_str());
  uint32_t packed = static_cast<uint32_t>(std::strtoul(s.substr(0, n - 9).c_str(), nullptr, 10));
  entry.text = note;
  if (packed & 1) {
    entry.periodic = 1;
    entry.interval = static_cast<int32_t>((packed >> 2) & 0x3F);
    if (packed & 2) entry.interval *= 60;
    uint32_t from = (packed >> 8) & 0x7FF;
    if (from != 0) {
      entry.from = static_cast<int32_t>(from);
      entry.to = static_cast<int32_t>((packed >> 19) & 0x7FF);
    }
  } else {
    entry.from = static_cast<int32_t>((packed >> 1) & 0x7FF);
  }
  return entry;
}

// Changes the caller's buffer: the separator is overwritten with a NUL so that atoi sees the hour
// alone. A colon is preferred over "," or "/"; with no separator, or null, the result is -1.
// "8:30" gives 510.
int32_t ParseTimeOfDay(char* text) {
  if (text == nullptr) return -1;
  char* sep = std::strchr(text, ':');
  if (sep == nullptr) sep = std::strpbrk(text, ",/");
  if (sep == nullptr) return -1;
  *sep = 0;
  int32_t h = std::atoi(text);
  int32_t m = std::atoi(sep + 1);
  return NormalizeTime(h, m, nullptr, nullptr);
}

int32_t ParseTimeOfDay(const std::string& text) {
  // The other overload writes into its argument, so it works on a copy.
  std::string copy(text);
  return ParseTimeOfDay(copy.data());
}

std::string& FormatTimeOfDay(int32_t minutes, std::string& text) {
  int32_t h = 0, m = 0;
  NormalizeTime(minutes / 60, minutes % 60, &h, &m);
  text = TwoDigits(h, m);
  return text;
}

// Returns true at the first entry that is due, leaving its numeric part in entryText and its note
// in extraText; both are cleared when nothing is due. Either pointer may be null. `minuteCount`
// drives periodic entries, while the clock, read once at the start, decides day and time of day.
bool IsScheduleDue(const char* list, int32_t minuteCount, bool checkTime, const char* filePattern,
                   bool flaggedOnly, std::string* entryText, std::string* extraText) {
  platform::LocalTime now = platform::ToLocalTime(platform::Now());
  int32_t today = TodayBit(now);
  std::string nowText = TwoDigits(now.hour, now.minute);
  const char* p = list != nullptr ? list : "";
  // An empty entry ends the list: in "a;;b" the last one is not looked at.
  while (*p != 0 && *p != ';') {
    const char* end = std::strchr(p, ';');
    std::string item = end != nullptr ? std::string(p, end) : std::string(p);
    p = end != nullptr ? end + 1 : p + item.size();
    std::string note;
    size_t bang = item.find('!');
    if (bang != std::string::npos) {
      note = item.substr(bang + 1);
      item.resize(bang);
    }
    if (entryText != nullptr) *entryText = item;
    if (extraText != nullptr) *extraText = note;
    SCHEDULESTRUCT e;
    ParseSchedule(e, item.c_str());
    if ((e.days & today) == 0) continue;
    if (e.periodic) {
      // An interval of 30 is due at counts 30, 60, 90 and so on. A count of 0 matches no periodic
      // entry, which IsScheduleDueOnArrival uses to leave them out.
      if (e.interval == 0 || minuteCount <= 0 || minuteCount % e.interval != 0) continue;
      if (checkTime && e.from < e.to) {
        std::string f, t;
        FormatTimeOfDay(e.from, f);
        FormatTimeOfDay(e.to, t);
        // Both ends of the window are included, and comparing as text works because the times are
        // zero-padded.
        if (nowText < f || nowText > t) continue;
      }
      if (flaggedOnly && !e.flag) continue;
      return true;
    }
    // With a file pattern, an entry with a limit is decided by the number of files and not by its
    // time. Without a pattern it falls through to the time checks below.
    if (e.limit > 0 && filePattern != nullptr && *filePattern != 0) {
      if (flaggedOnly) continue;
      // The pattern "!" stops the whole search at this entry, so the result is false even if later
      // entries would be due.
      if (std::strcmp(filePattern, "!") == 0) break;
      // Counting up to limit + 1 is just enough to tell "more than the limit" from "exactly the
      // limit".
      if (CountMatchingFiles(filePattern, e.limit + 1) > e.limit) return true;
      continue;
    }
    if (checkTime) {
      // A time of 0 means start-up or arrival, not midnight, so it is due only when checkTime is
      // off.
      if (e.from == 0) continue;
      std::string f;
      FormatTimeOfDay(e.from, f);
      // Matches only during that very minute, so a caller that skips a minute misses the entry.
      if (f == nowText && (!flaggedOnly || e.flag)) return true;
      continue;
    }
    if (flaggedOnly && !e.flag) continue;
    if (e.from == 0) return true;
  }
  if (entryText != nullptr) entryText->clear();
  if (extraText != nullptr) extraText->clear();
  return false;
}

// With count 0 and no time check, what remains are entries without a time and, given a pattern,
// those whose file limit is passed. The day of the week still applies.
bool IsScheduleDueOnArrival(const char* list, const char* filePattern) {
  if (list == nullptr || *list == 0) return false;
  return IsScheduleDue(list, 0, false, filePattern, false, nullptr, nullptr);
}

int32_t DescribeSchedule(int32_t periodic, int32_t from, int32_t to, int32_t interval, int32_t days,
                         int32_t limit, std::string& description, const char* prefix, int32_t kind) {
  return Describe(kEnglish, periodic, from, to, interval, days, limit, description, prefix, kind);
}

// Shares all rules with DescribeSchedule; only the word table differs, so a change in Describe
// affects both languages.
int32_t DescribeScheduleGerman(int32_t periodic, int32_t from, int32_t to, int32_t interval,
                               int32_t days, int32_t limit, std::string& description,
                               const char* prefix, int32_t kind) {
  return Describe(kGerman, periodic, from, to, interval, days, limit, description, prefix, kind);
}
