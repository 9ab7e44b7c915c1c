/*
 * Folds the schedule options of a command one by one into a single entry and then formats that
 * entry as the text a record stores. ApplyScheduleOption checks a value before it writes, so a
 * refused option leaves the entry as it was. ScheduleText comes last, once the caller knows
 * whether -w was given. The filter terms are built separately, with the caller keeping text and
 * count between calls.
 */
#include "maintenance/tvruser/schedule_options.h"

#include <cstdlib>
#include <cstring>

#include "common/ascii.h"

namespace tvruser {

namespace {

// Strips blanks but not tabs; text of blanks alone becomes empty.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(' ');
  return s.substr(b, e - b + 1);
}

// Minutes after midnight, -1 when the text is no time of day.
int32_t TimeOfDay(const std::string& text) {
  std::string t = Trim(text);
  // strchr also finds the terminating zero, so empty text must be caught first. The digit test
  // keeps signs and words away from the parser.
  if (t.empty() || std::strchr("0123456789", t[0]) == nullptr) return -1;
  return ParseTimeOfDay(t);
}

// The whole text must be a decimal number: "12x" fails, and so does the empty text left of "H"
// once its unit is cut off.
bool ReadNumber(const std::string& text, long& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  char* end = nullptr;
  value = std::strtol(t.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

// The route matcher knows its connectives in capitals only.
std::string WithCapitalConnective(std::string term) {
  // The blank belongs to the match, so a field such as "Orig:" is not taken for a connective.
  for (const char* word : {"OR ", "AND "})
    if (AsciiStartsWithNoCase(term, word))
      for (size_t i = 0; word[i] != ' '; ++i) term[i] = word[i];
  return term;
}

ScheduleResult Refuse(std::string& error, const char* what, const std::string& value) {
  error = std::string(what) + ": " + value + "\n";
  return ScheduleResult::Refused;
}

}  // namespace

ScheduleResult ApplyScheduleOption(SCHEDULESTRUCT& entry, const Option& o, bool route, std::string& error) {
  const std::string& v = o.value;
  switch (o.letter) {
    case 'w': {
      // The position is the bit: "Mon, Fri" gives bits 0 and 4, so 17. A second -w adds its days
      // to the first.
      static const char* const kDays[] = {"Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"};
      int32_t days = 0;
      for (int i = 0; i < 7; ++i)
        if (v.find(kDays[i]) != std::string::npos) days |= 1 << i;
      if (days == 0) return Refuse(error, "Invalid days", v);
      entry.days |= days;
      return ScheduleResult::Done;
    }
    case 'o': {
      int32_t t = TimeOfDay(v);
      if (t < 0) return Refuse(error, "Invalid time", v);
      // Clearing periodic makes an -o after an -i win, although the interval stays in the entry.
      entry.periodic = 0;
      entry.from = t;
      return ScheduleResult::Done;
    }
    case 'i': {
      // "30 M", "2 H", "2H"; a number alone counts minutes.
      std::string number = Trim(v);
      bool hours = false;
      if (!number.empty() && std::strchr("MmHh", number.back()) != nullptr) {
        hours = number.back() == 'H' || number.back() == 'h';
        number.pop_back();
      }
      long n = 0;
      if (!ReadNumber(number, n) || n < 1) return Refuse(error, "Invalid interval", v);
      // "2 H" becomes 120 and passes; "90 M" fails on its remainder of 30, "64 H" on the hour
      // limit.
      long minutes = hours ? n * 60 : n;
      // The stored entry holds up to 60 minutes, or whole hours up to 63.
      if (minutes > 60 && (minutes % 60 != 0 || minutes / 60 > 63))
        return Refuse(error, "Invalid interval", v);
      entry.periodic = 1;
      entry.interval = static_cast<int32_t>(minutes);
      return ScheduleResult::Done;
    }
    case 'b': {
      size_t dots = v.find("..");
      if (dots == std::string::npos) return Refuse(error, "Invalid time", v);
      int32_t from = TimeOfDay(v.substr(0, dots));
      // Skips dots and blanks alike, so "08:00 .. 17:00" reads as "08:00..17:00".
      size_t rest = v.find_first_not_of(". ", dots);
      std::string toText = rest == std::string::npos ? std::string() : v.substr(rest);
      // The 0 for an open end just passes the check below; entry.to is then left alone.
      int32_t to = toText.empty() ? 0 : TimeOfDay(toText);
      if (from < 0 || to < 0) return Refuse(error, "Invalid time", v);
      entry.periodic = 1;
      entry.from = from;
      if (!toText.empty()) entry.to = to;
      return ScheduleResult::Done;
    }
    case 't': {
      long n = 0;
      if (!ReadNumber(v, n) || n < 0 || n > 99999) return Refuse(error, "Invalid limit", v);
      entry.limit = static_cast<int32_t>(n);
      return ScheduleResult::Done;
    }
    case 'm':
      // An account's -m is left to the caller, which decides what an unclaimed letter means.
      if (!route) return ScheduleResult::NotMine;
      entry.periodic = 0;
      entry.from = 0;
      return ScheduleResult::Done;
    default:
      return ScheduleResult::NotMine;
  }
}

// The entry is a copy, so filling in the days does not reach the caller.
std::string ScheduleText(SCHEDULESTRUCT entry, bool daysGiven) {
  if (!daysGiven) entry.days = ScheduleAllDays;
  entry.text.clear();
  std::string text;
  FormatSchedule(entry, text);
  return text;
}

void AddFilterTerm(std::string& filter, int& terms, const std::string& term) {
  std::string t = WithCapitalConnective(Trim(term));
  if (terms++ > 0) {
    filter += ";" + t;
    return;
  }
  // "AND Subject:=x" loses four characters and becomes "OR Subject:=x". Assigning instead of
  // appending drops the filter an edited record had.
  if (AsciiStartsWithNoCase(t, "AND ")) t = Trim(t.substr(4));
  filter = AsciiStartsWithNoCase(t, "OR ") ? t : "OR " + t;
}

}  // namespace tvruser
