// Schedules: the entry that drives every timed activity (queue classes,
// route queues, remote-account collection, dial-up), its compact text form
// kept in the registry and database records, the due test and the texts the
// tools show.
//
// All routines are reentrant; IsScheduleDue reads the clock of
// platform/clock.h (tests set it) and, for outbasket entries, lists a
// directory. Any thread may call them.
#pragma once

#include <cstdint>
#include <string>

struct SCHEDULESTRUCT {
  int32_t periodic = 0;  // 1 = every interval; 0 = once
  int32_t from = 0;      // minutes after midnight; once: 0 = start-up / arrival
  int32_t to = 0;        // end of the window (periodic; only when after from)
  int32_t interval = 0;  // minutes between runs
  int32_t days = 0;      // Mon 0x01 .. Sat 0x20, Sun 0x40; 127 = all days
  int32_t limit = 0;     // KB, or queued messages for outbasket entries; 0 = none
  char flag = 0;         // 0 or 1
  std::string text;      // optional text kept after "!" (at most 127 chars)
};

// Weekday bits.
constexpr int32_t ScheduleMonday = 0x01, ScheduleTuesday = 0x02, ScheduleWednesday = 0x04,
                  ScheduleThursday = 0x08, ScheduleFriday = 0x10, ScheduleSaturday = 0x20,
                  ScheduleSunday = 0x40, ScheduleAllDays = 127;

// "%lu%05lu%03lu%d" (+ "!text") of packed word, limit, days, flag. Returns
// the length of `text`.
int32_t FormatSchedule(SCHEDULESTRUCT entry, std::string& text);

// The inverse of FormatSchedule; fills and returns `entry`. A text too short
// to hold limit, days and flag (under nine characters) gives a cleared entry.
SCHEDULESTRUCT ParseSchedule(SCHEDULESTRUCT& entry, const char* text);

// "hh:mm" (or "hh,mm" / "hh/mm" when there is no ":") to minutes after
// midnight with the wrap-around corrections; -1 without a separator. The
// char* form cuts `text` at the separator, as callers of old expect.
int32_t ParseTimeOfDay(char* text);
int32_t ParseTimeOfDay(const std::string& text);

// "%02ld:%02ld" of minutes after midnight (same corrections as parsing).
std::string& FormatTimeOfDay(int32_t minutes, std::string& text);

// True when one entry of the ";"-separated `list` is due now. `minuteCount`
// is the caller's minute counter (0 for start-up/arrival checks);
// `checkTime` compares window and time of day with the local time;
// `filePattern` (path with wildcard, or null) is counted for outbasket
// entries with a limit ("!" stops the walk); `flaggedOnly` restricts to
// flagged entries. `entryText` receives the due entry without its "!" part
// (emptied when nothing is due); `extraText` its text after "!".
bool IsScheduleDue(const char* list, int32_t minuteCount, bool checkTime, const char* filePattern,
                   bool flaggedOnly, std::string* entryText, std::string* extraText);

// IsScheduleDue at arrival (minute count 0, the time of day not compared):
// whether something just queued is to be sent at once. An empty list never is.
bool IsScheduleDueOnArrival(const char* list, const char* filePattern);

// English description of an entry for the tools. kind 0: account or route
// task; kind 1: outbasket. Returns 1.
int32_t DescribeSchedule(int32_t periodic, int32_t from, int32_t to, int32_t interval, int32_t days,
                         int32_t limit, std::string& description, const char* prefix, int32_t kind);

// The older German wording linked by the holiday tool, the user
// configuration tool and the converter (Latin-1 text).
int32_t DescribeScheduleGerman(int32_t periodic, int32_t from, int32_t to, int32_t interval,
                               int32_t days, int32_t limit, std::string& description,
                               const char* prefix, int32_t kind);
