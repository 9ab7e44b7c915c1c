/*
 * Turns log file names into dated list entries and back, and picks one service's names out of a
 * listing. LogNamesOf filters by first letter only; LogEntryFromFileName then checks a name and
 * writes out its date, and InsertLogEntry places the result. The century rule stands twice, in
 * FullDate for the order and in LogEntryFromFileName for the text, and both must change together.
 */
#include "applet/log_model.h"

#include <cctype>
#include <strings.h>

namespace applet {

namespace {

// Keeps empty parts: "a||b" gives three, and empty text gives one empty part. After the last part
// `at` is one past the size, which ends the loop.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && LeapYear(y) ? 29 : kDays[m - 1];
}

// 0 for Monday .. 6 for Sunday.
int Weekday(int y, int m, int d) {
  static const int kOffsets[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count to the previous year, so a leap day falls at its end. For 1 Jan
  // 2000 the sum is 1999 + 499 - 19 + 4 + 0 + 1 = 2484, remainder 6 (Saturday from Sunday 0),
  // shifted to 5 from Monday 0.
  if (m < 3) y -= 1;
  int sundayFirst = (y + y / 4 - y / 100 + y / 400 + kOffsets[m - 1] + d) % 7;
  return (sundayFirst + 6) % 7;
}

// The full year of a date number: 90 and later are of the 1900s.
int FullDate(int date) {
  int yy = date / 10000;
  return (yy >= 90 ? 19000000 : 20000000) + date;
}

}  // namespace

bool LogEntryFromFileName(const std::string& fileName, const std::string& months, const std::string& weekdays,
                          LogEntry& entry) {
  // Exactly letter, six digits, ".txt": a name from a server becomes part
  // of a path in this machine's cache, so nothing else may pass.
  if (fileName.size() != 11 || strcasecmp(fileName.c_str() + 7, ".txt") != 0) return false;
  for (size_t i = 1; i <= 6; ++i)
    if (!std::isdigit(static_cast<unsigned char>(fileName[i]))) return false;
  // The digits are checked, so stoi cannot throw; 991231 splits into 99, 12 and 31.
  int date = std::stoi(fileName.substr(1, 6));
  int yy = date / 10000, m = date / 100 % 100, d = date % 100;
  int year = yy >= 90 ? 1900 + yy : 2000 + yy;
  if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(year, m)) return false;
  std::vector<std::string> monthNames = Split(months, ';');
  std::vector<std::string> dayNames = Split(weekdays, ';');
  if (monthNames.size() < 12 || dayNames.size() < 7) return false;
  entry.date = date;
  entry.fileName = fileName;
  entry.text = dayNames[static_cast<size_t>(Weekday(year, m, d))] + ", " + std::to_string(d) + ". " +
               monthNames[static_cast<size_t>(m - 1)] + " " + std::to_string(year);
  return true;
}

// Needs `entries` already in order; an equal date goes behind the ones present.
int InsertLogEntry(std::vector<LogEntry>& entries, const LogEntry& entry) {
  for (size_t i = 0; i < entries.size(); ++i) {
    if (FullDate(entries[i].date) < FullDate(entry.date)) {
      entries.insert(entries.begin() + static_cast<long>(i), entry);
      return static_cast<int>(i);
    }
  }
  entries.push_back(entry);
  return static_cast<int>(entries.size() - 1);
}

std::string LogFileName(char letter, int date) {
  char name[32];
  snprintf(name, sizeof name, "%c%06d.txt", letter, date);
  return name;
}

// `letter` must be lower case, since only the name's side is lowered.
std::vector<std::string> LogNamesOf(const std::string& listing, char letter) {
  std::string text = listing;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::vector<std::string> names;
  for (const std::string& part : Split(text, '|'))
    if (!part.empty() && std::tolower(static_cast<unsigned char>(part[0])) == letter) names.push_back(part);
  return names;
}

}  // namespace applet
