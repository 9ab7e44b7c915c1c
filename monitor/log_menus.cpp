/*
 * Turns log file names into numbered menu items and turns an item's label back into a file name.
 * BuildLogMenuItems parses each name, passes over those that do not fit, and labels the dates
 * before today, with the weekday computed by DayOfWeek. LogFileNameOfLabel works from the label
 * text alone, so it relies on the comma, dot and blanks that LogMenuLabel writes and needs the
 * same DateNames.
 */
#include "monitor/log_menus.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "guikit/text.h"

namespace monitor {

namespace {

constexpr int kMaxLogItems = 100;

}  // namespace

DateNames DateNames::FromTexts(const std::string& days, const std::string& months) {
  DateNames n;
  n.days = guikit::SplitNonEmpty(days, ';');
  n.months = guikit::SplitNonEmpty(months, ';');
  // Pads a short list with empty names, so that indexing by weekday 0-6 or month 1-12 stays in
  // range.
  n.days.resize(7);
  n.months.resize(12);
  return n;
}

bool LogDate::operator<(const LogDate& o) const {
  if (year != o.year) return year < o.year;
  if (month != o.month) return month < o.month;
  return day < o.day;
}

// The prefix must be lower case, since the name's first letter is lowered before the comparison.
// Month and day are only checked to be digits, so month 13 passes; DayOfWeek and LogMenuLabel
// guard their month lookups for that.
bool ParseLogFileName(const std::string& name, char prefix, LogDate& date) {
  // "s981204.txt": anything else in the folder is not a log of the service.
  if (name.size() != 11 || std::tolower(static_cast<unsigned char>(name[0])) != prefix ||
      strcasecmp(name.c_str() + 7, ".txt") != 0)
    return false;
  for (int i = 1; i < 7; ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  int yy = (name[1] - '0') * 10 + (name[2] - '0');
  date.year = yy < 90 ? 2000 + yy : 1900 + yy;
  date.month = (name[3] - '0') * 10 + (name[4] - '0');
  date.day = (name[5] - '0') * 10 + (name[6] - '0');
  return true;
}

int DayOfWeek(const LogDate& date) {
  // Sakamoto's method on the Gregorian calendar.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = date.year;
  int m = date.month < 1 || date.month > 12 ? 1 : date.month;
  // January and February count with the year before, which puts the leap day last. For 4 Jan 1998
  // the sum is 1997 + 499 - 19 + 4 + 0 + 4 = 2485, remainder 0, Sunday.
  if (m < 3) y -= 1;
  int w = (y + y / 4 - y / 100 + y / 400 + t[m - 1] + date.day) % 7;
  return w < 0 ? w + 7 : w;
}

std::string LogMenuLabel(const LogDate& date, const DateNames& names) {
  const std::string& day = names.days[DayOfWeek(date)];
  const std::string month = date.month >= 1 && date.month <= 12 ? names.months[date.month - 1] : "";
  char text[128];
  std::snprintf(text, sizeof text, "%s, %d. %s %02d", day.c_str(), date.day, month.c_str(), date.year);
  return text;
}

std::vector<LogMenuItem> BuildLogMenuItems(const std::vector<std::string>& files, char prefix, int firstCommand,
                                           const LogDate& today, const DateNames& names) {
  std::vector<LogMenuItem> items;
  int looked = 0;
  for (const std::string& file : files) {
    LogDate date;
    if (!ParseLogFileName(file, prefix, date)) continue;
    // Taken before the date test: with firstCommand 26000, today's log listed first uses up 26000
    // and an older one after it gets 26001.
    int command = firstCommand + looked;
    if (++looked > kMaxLogItems) break;
    if (date < today) items.push_back({command, LogMenuLabel(date, names), file});
  }
  return items;
}

bool LogFileNameOfLabel(const std::string& label, char prefix, const DateNames& names, std::string& fileName) {
  size_t p = label.find(',');
  if (p == std::string::npos) return false;
  ++p;
  while (p < label.size() && (label[p] == ' ' || label[p] == ',')) ++p;
  size_t dot = label.find('.', p);
  if (dot == std::string::npos) return false;
  int day = std::atoi(label.substr(p, dot - p).c_str());
  p = dot + 1;
  while (p < label.size() && label[p] == ' ') ++p;
  size_t blank = label.find(' ', p);
  if (blank == std::string::npos) return false;
  std::string monthName = label.substr(p, blank - p);
  int month = 0;
  for (size_t i = 0; i < names.months.size(); ++i)
    if (!names.months[i].empty() && strcasecmp(names.months[i].c_str(), monthName.c_str()) == 0) {
      month = static_cast<int>(i) + 1;
      break;
    }
  p = blank;
  while (p < label.size() && label[p] == ' ') ++p;
  std::string year = label.substr(p);
  // The century is dropped, "1998" giving 98; ParseLogFileName derives it again from the two
  // digits.
  int yy = std::atoi(year.size() > 2 ? year.substr(year.size() - 2).c_str() : year.c_str());
  char name[32];
  std::snprintf(name, sizeof name, "%c%02d%02d%02d.txt", prefix, yy % 100, month % 100, day % 100);
  fileName = name;
  return true;
}

}  // namespace monitor
