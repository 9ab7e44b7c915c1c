// The dated event logs of the "Log at" menus: which files of the log folder
// get an item and with which label, and the way back from a label to the
// file. The services name their logs <prefix>YYMMDD.txt (s SMTP, p POP3,
// i IMAP4); a two-digit year below 90 lies in 2000-2089, one of 90 or
// above in 1990-1999.
//
// Plain functions; any thread.
#pragma once

#include <string>
#include <vector>

namespace monitor {

// Day and month names as the labels use them: "Sun".."Sat", "Jan".."Dec".
struct DateNames {
  std::vector<std::string> days;    // 7, Sunday first
  std::vector<std::string> months;  // 12
  // From the ";"-joined texts of the string table.
  static DateNames FromTexts(const std::string& days, const std::string& months);
};

struct LogDate {
  int year = 0;  // four digits
  int month = 0;
  int day = 0;
  bool operator<(const LogDate& o) const;
  bool operator==(const LogDate& o) const = default;
};

// The date of a log file name "<prefix>YYMMDD.txt"; false for a name of
// another form.
bool ParseLogFileName(const std::string& name, char prefix, LogDate& date);
// 0 Sunday .. 6 Saturday.
int DayOfWeek(const LogDate& date);
// "Sun, 4. Jan 1998".
std::string LogMenuLabel(const LogDate& date, const DateNames& names);

struct LogMenuItem {
  int command;
  std::string label;
  std::string fileName;
};
// The items of one service's menu from the file names of the log folder in
// the order the folder lists them: numbers from `firstCommand` on, one for
// each log file looked at, at most 100 files; today's file (and any later
// one) uses up a number but gets no item.
std::vector<LogMenuItem> BuildLogMenuItems(const std::vector<std::string>& names, char prefix, int firstCommand,
                                           const LogDate& today, const DateNames& names_);

// The file name "<prefix>YYMMDD.txt" of an item's label; false when the
// label cannot be read (no "," or ".", or no blank after the month). A
// month name that is not known gives month 0.
bool LogFileNameOfLabel(const std::string& label, char prefix, const DateNames& names, std::string& fileName);

}  // namespace monitor
