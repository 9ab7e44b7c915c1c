// The control service's housekeeping: once a minute one thread looks at
// the clock and
//   - deletes the event logs older than MaxLogTime days (on its first pass
//     and once every hour): the ODBC rows with SysFlagOdbcLog, else the
//     services' own dated log files in LogPath ("s", "p", "i" and "c"
//     followed by a date and ".txt"; nothing else that lies there);
//   - deletes expired auto-responders marked for deletion (every ten
//     minutes);
//   - every WatchInterval minutes probes each mail service whose watchdog
//     flag is set and restarts one that does not answer (control/watchdog.h).
//
// Threads: HousekeepingThread runs on a thread of its own until the stop is
// asked for; the other calls are its steps, callable from tests.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "common/thread_annotations.h"
#include "platform/clock.h"

struct CalendarDate {
  int32_t year = 0;
  int32_t month = 0;
  int32_t day = 0;
  bool operator==(const CalendarDate& o) const { return year == o.year && month == o.month && day == o.day; }
};

// Today minus `maxLogTime` days by the logs' own calendar: February has 28
// days, April, June, September and November 30, the others 31.
CalendarDate LogCutoffDate(CalendarDate today, int32_t maxLogTime);

// The calendar of LogCutoffDate for the rest of the process: the logs' own
// (the service's; the default) or the true one, whose February has 29 days
// in leap years (the desktop build's).
void SetLogCutoffLeapYears(bool leapYears);

// True for a log file name of a service of the suite ("s260301.txt", any
// case); `when` receives its date as "YYYYMMDD" with the century (19 for
// years 90 to 99, else 20).
bool IsServiceLogName(const std::string& name, std::string* when = nullptr);

// Deletes the service logs in LogPath dated before `cutoff` (the log of the
// cutoff day stays). Returns how many were deleted.
int32_t DeleteOldLogFiles(const CalendarDate& cutoff);

// The old-log step: ODBC rows or files, by the current settings.
void DeleteOldLogs(const platform::LocalTime& now);

// Deletes every auto-responder (of every domain) whose Flags hold both
// AutoFlagExpire and AutoFlagDeleteExpired and whose expiry lies before
// `now`. Returns how many were deleted.
int32_t DeleteExpiredResponders(const platform::LocalTime& now);

// The stop of the housekeeping thread.
class HousekeepingStop {
 public:
  void Request();
  // Waits up to `ms`; true when the stop was asked for.
  bool WaitFor(int64_t ms);
  bool Requested();
  void Reset();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ TVR_GUARDED_BY(mutex_) = false;
};

// What one pass of the minute loop does, given the time of the pass.
struct HousekeepingClock {
  bool firstPass = true;
  int64_t lastLogHour = -1;   // the hour (since 1970) of the last log cleanup
  int64_t lastResponderTen = -1;  // the ten-minute slot of the last responder check
  int32_t watchMinutes = 0;   // minutes since the last probe
  // How a mail service is probed and restarted (a kind of control/watchdog.h);
  // null: as a service (ProbeAndRestartService). The desktop build restarts
  // the desktop programs (win95/desktop_watchdog.h).
  int32_t (*restart)(int32_t kind) = nullptr;
};
// `minutePassed` counts the minute towards the watchdog's interval.
void HousekeepingPass(HousekeepingClock& clock, int64_t now, bool minutePassed);

// The thread body: passes once a minute until `stop` is requested;
// `restart` as HousekeepingClock's.
void HousekeepingThread(HousekeepingStop& stop, int32_t (*restart)(int32_t kind) = nullptr);
