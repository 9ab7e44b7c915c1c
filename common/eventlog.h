// The event log: every service records its conversations and events through
// WriteLogLine, into a dated text file per service prefix and day under
// LogPath ("s261214.txt": prefix, two-digit year, month, day), or into ODBC
// rows when the control Flags have SysFlagOdbcLog and an ODBC writer has
// been installed. Also the date texts that mail headers use.
//
// Text log lines look like
//   "00042  mail.example.or  Mon, 14 Dec 2026  09:54:13 +0100   --> text\r\n"
// (connection "%05d", host padded/cut to 15, local date, marker, text).
// PASS arguments and the argument of a received login line never reach the
// log in clear.
//
// Threads and processes: WriteLogLine may be called from any thread of any
// number of processes at once. A process keeps each day file open and
// serialises its writers; an entry (all its lines) reaches the file with a
// single write() on an O_APPEND descriptor, so entries of different writers
// never interleave and the lines of one entry stay together. A day file
// that was deleted or replaced is opened anew within a second. A file that
// cannot be opened drops the entry, and so does a disk that refuses it part
// way (what went out is taken back: a file never holds part of an entry);
// the log never reports failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A broken-down calendar time (fields as in a Windows SYSTEMTIME).
struct SystemTime {
  int32_t Year = 0;        // four digits
  int32_t Month = 0;       // 1..12
  int32_t DayOfWeek = 0;   // 0 = Sunday
  int32_t Day = 0;         // 1..31
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t Milliseconds = 0;
};

// Writes one entry (one or more lines of `text`) at `level`. Nothing is
// written when LogLevel < level, when `text` is null or `length` is 0; a
// negative `length` means strlen(text). `localAddr` is unused. `prefix` is
// the service's file prefix ("s", "p", "i", ...). `user` may be null.
// `dataSent` tells whether a "<DATA>"/"<BYTES>" entry was sent (true) or
// received; it only matters to the ODBC rows. Entries with a marker that
// starts with "<BYTES>" never go to a text file.
void WriteLogLine(int32_t level, int32_t conn, const char* host, const char* localAddr,
                  const char* marker, const char* text, int32_t length, const char* prefix,
                  const char* user, bool dataSent);

// The text form alone, whatever the ODBC setting, without a level test: what
// the ODBC form falls back to when its rows cannot reach the database (an
// entry is never dropped for that). Arguments as WriteLogLine's.
void WriteTextLogLine(int32_t conn, const char* host, const char* marker, const char* text, int32_t length,
                      const char* prefix);

// The ODBC form of the log, installed by the ODBC module at start-up when
// the event log goes to ODBC. Same arguments as WriteLogLine; returns 1 when
// all rows were written, 0 on the first failure. It is called from any
// thread, so it must serialise its own connection set-up. Passing nullptr
// removes it (text log again).
using OdbcLogWriter = int (*)(int32_t level, int32_t conn, const char* host,
                              const char* localAddr, const char* marker, const char* text,
                              int32_t length, const char* prefix, const char* user,
                              bool dataSent);
void SetOdbcLogWriter(OdbcLogWriter writer);
OdbcLogWriter GetOdbcLogWriter();

// The masking every log form applies to one line (without CR/LF):
//  - a line starting with "PASS " (any case) becomes "PASS **********",
//    for every marker but "<DATA>";
//  - with marker "-->", a line containing " login " (any case) keeps its
//    first 127 characters up to their last blank, then " **********";
//  - anything else, and every "<DATA>" line, is returned unchanged.
std::string MaskLogLine(const char* marker, std::string_view line);

// How every log form splits an entry into lines: from `pos`, skips CR and LF
// and sets `line` to the run of other bytes that follows, which ends at a CR,
// an LF, a NUL or `length`. False when no line is left. Call it in a loop
// with `pos` starting at 0; `pos` ends up just after the line.
bool NextLogLine(const char* text, int32_t length, int32_t& pos, std::string_view& line);

// Full path of the text log of `prefix` for the local date of `t`
// (LogPath/<prefix>YYMMDD.txt).
std::string LogFilePath(const char* prefix, int64_t t);

// Size of the buffers the date formatters need (terminator included).
inline constexpr size_t kDateTextSize = 64;

// "Mon, 14 Dec 2026  09:54:13 +0100" for now (platform clock, local zone).
// The text lives in a per-thread buffer, valid until the same thread formats
// the next local date.
const char* FormatLocalDate();
// "2026-12-14 09:54:13": the local time of `t` (seconds since 1970) as a
// log line names a moment.
std::string LogTimeText(int64_t t);
// "Mon, 14 Dec 2026  08:54:13 GMT" of `t` into `buffer` (at least
// kDateTextSize bytes); returns `buffer`.
char* FormatGmtDate(const SystemTime& t, char* buffer);

// Now (platform clock) as GMT / local calendar time.
SystemTime CurrentGmtTime();
SystemTime CurrentLocalTime();

// Days of `month` in `year`: February has 29 days when the year is divisible
// by 4; 0 for a month of 0 or above 12.
int32_t DaysInMonth(int32_t month, int32_t year);
// Seconds on a simple linear scale (year*365 days, one leap day when the
// year is divisible by 4); only differences between two results mean
// anything.
int64_t DateToSeconds(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                      int32_t second);
// Subtracts `hours` (a zone offset, -23..23) from `t` with carry and borrow
// over day, month and year. Returns true.
bool ShiftTimeByHours(SystemTime& t, int32_t hours);
