// The dated text logs of the SMTP, POP3 and IMAP4 services as the
// Event-Log page lists them: the files "s", "p" or "i" followed by YYMMDD
// and ".txt" in LogPath, each shown as its date written out ("Saturday, 1.
// Jan 2000"), newest first by the full date (a two-digit year of 90 or more
// is 19YY, any other 20YY). Also which program shows a log.
//
// Plain values; any thread.
#pragma once

#include <string>
#include <vector>

namespace applet {

struct LogEntry {
  int date = 0;          // YYMMDD as a number (the list's item data)
  std::string text;      // the date written out
  std::string fileName;  // the file as listed
};

// The entry of a log file name; false for a name that is not a dated log
// (anything but a letter, six digits and ".txt", or no such day). `months` and
// `weekdays` are the ";"-joined names, January and Monday first.
bool LogEntryFromFileName(const std::string& fileName, const std::string& months, const std::string& weekdays,
                          LogEntry& entry);

// Inserts `entry` before the first entry that is older, else at the end;
// returns its position.
int InsertLogEntry(std::vector<LogEntry>& entries, const LogEntry& entry);

// "%c%06d.txt" of the service letter and the date number.
std::string LogFileName(char letter, int date);

// The file names of a log listing ("name|name|...\r\n", as the control
// service answers GETSTREAM LOGS) that belong to the service of `letter`
// (first letter compared without regard to case).
std::vector<std::string> LogNamesOf(const std::string& listing, char letter);

}  // namespace applet
