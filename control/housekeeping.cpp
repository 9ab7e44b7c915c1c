/*
 * Ages out old logs and expired auto-responders and sets off the mail service probes, all from one
 * pass function that a thread repeats. HousekeepingPass turns the time it is given into hour and
 * ten-minute slots, compares them with those kept in HousekeepingClock, and runs a step when its
 * slot has changed. The log step derives a cutoff date from MaxLogTime and applies it either to
 * the ODBC table or to the files. The thread owns its clock alone; the stop object is shared with
 * whoever ends the thread, so its mutex guards the flag.
 */
#include "control/housekeeping.h"

#include <atomic>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/odbc.h"
#include "common/settings.h"
#include "control/login_guard.h"
#include "control/watchdog.h"
#include "mailproc/maildb.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"

namespace {

// Atomic because the setter may run on another thread than the cleanup that reads it.
std::atomic<bool> g_leapYears{false};

// The logs' own calendar: February never has a 29th (unless the true
// calendar is asked for).
int32_t MonthLength(int32_t month, int32_t year) {
  switch (month) {
    case 2: {
      const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
      return leap && g_leapYears.load() ? 29 : 28;
    }
    case 4: case 6: case 9: case 11: return 30;
    default: return 31;
  }
}

// The letters of the suite's service logs: SMTP, POP3, IMAP4, control.
bool IsServiceLetter(char c) {
  c = AsciiLower(c);
  return c == 's' || c == 'p' || c == 'i' || c == 'c';
}

}  // namespace

void SetLogCutoffLeapYears(bool leapYears) { g_leapYears.store(leapYears); }

// Goes back month by month; `left` is the number of days still to subtract. 3 March 2026 minus 7:
// the 3 days of March leave 4, and February's 28 - 4 gives the 24th. A negative age counts as 0.
CalendarDate LogCutoffDate(CalendarDate today, int32_t maxLogTime) {
  CalendarDate d = today;
  int32_t left = maxLogTime < 0 ? 0 : maxLogTime;
  // Strictly less, as an equal count would give day 0; that case goes on to the last day of the
  // previous month.
  if (left < d.day) {
    d.day -= left;
    return d;
  }
  left -= d.day;
  for (;;) {
    if (--d.month == 0) {
      d.month = 12;
      --d.year;
    }
    int32_t length = MonthLength(d.month, d.year);
    if (left < length) {
      d.day = length - left;
      return d;
    }
    left -= length;
  }
}

bool IsServiceLogName(const std::string& name, std::string* when) {
  // Eleven characters: one letter, six digits and the four of ".txt".
  if (name.size() != 11 || !IsServiceLetter(name[0]) || !AsciiEqualNoCase(name.substr(7), ".txt")) return false;
  for (size_t i = 1; i < 7; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  if (when) *when = std::string(name[1] >= '9' ? "19" : "20") + name.substr(1, 6);
  return true;
}

int32_t DeleteOldLogFiles(const CalendarDate& cutoff) {
  const std::string logPath = GetServerSettings()->LogPath;
  if (logPath.empty()) return 0;
  char limit[16];
  snprintf(limit, sizeof limit, "%04d%02d%02d", cutoff.year, cutoff.month, cutoff.day);
  int32_t deleted = 0;
  for (const std::string& name : platform::ListDir(logPath, "*.txt")) {
    std::string when;
    // Both dates are eight zero-padded digits with the year first, so string order is date order,
    // and an equal date is kept.
    if (!IsServiceLogName(name, &when) || when >= limit) continue;
    if (::unlink(platform::JoinPath(logPath, name).c_str()) == 0) ++deleted;
  }
  return deleted;
}

void DeleteOldLogs(const platform::LocalTime& now) {
  auto g = GetServerSettings();
  CalendarDate cutoff = LogCutoffDate({now.year, now.month, now.day}, g->MaxLogTime);
  // With ODBC logging on, the files in LogPath are left alone, even old ones.
  if (g->Flags & SysFlagOdbcLog) {
    SystemTime before;
    before.Year = cutoff.year;
    before.Month = cutoff.month;
    before.Day = cutoff.day;
    std::string connect = OdbcConnectString(g->ODBCLogSource, g->ODBCLogLogin, g->ODBCLogPass);
    TVR_DB_DeleteOldLogs(before, g->ODBCLogTable.c_str(), connect.c_str());
    return;
  }
  DeleteOldLogFiles(cutoff);
}

int32_t DeleteExpiredResponders(const platform::LocalTime& now) {
  // The year since 1980 sits above bit 8, the month in bits 5 to 8, the day in bits 0 to 4, so a
  // later date is a larger number: 3 March 2026 is 46 * 512 + 3 * 32 + 3 = 23651.
  const int32_t today = ((now.year - 1980) << 9) | (now.month << 5) | now.day;
  const int32_t time = (now.hour << 11) | (now.minute << 5) | now.second;
  // Read by position, so no session's listing cursor moves; deleted after
  // the walk, so the positions do not shift under it.
  std::vector<AUTOSTRUCT> expired;
  AUTOSTRUCT a;
  int32_t last = 0;
  for (int pos = 0; TVR_DB_GetAutoPos(MailDb(), pos, nullptr, &a); ++pos) {
    // Neighbouring positions with the same Id are collected once; an Id of 0 never counts as a
    // repeat.
    if (a.Id == last && last != 0) continue;
    last = a.Id;
    const int32_t both = AutoFlagExpire | AutoFlagDeleteExpired;
    if ((a.Flags & both) != both) continue;
    if (today > a.ExpireDate || (today == a.ExpireDate && time > a.ExpireTime)) expired.push_back(a);
  }
  int32_t deleted = 0;
  for (AUTOSTRUCT& r : expired) {
    // A failed delete is tried again at the next check.
    if (TVR_DB_DeleteAuto(MailDb(), &r) == 1) ++deleted;
  }
  return deleted;
}

// The flag changes under the mutex, so a waiter cannot miss the wake-up between testing the flag
// and falling asleep.
void HousekeepingStop::Request() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  wake_.notify_all();
}

bool HousekeepingStop::WaitFor(int64_t ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate returns at once when the stop is already set, and sends a spurious wake-up back
  // to waiting.
  return wake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

bool HousekeepingStop::Requested() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

// A request stays in force until this call, so a stop used again must be reset before its next
// thread starts.
void HousekeepingStop::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = false;
}

void HousekeepingPass(HousekeepingClock& clock, int64_t now, bool minutePassed) {
  const platform::LocalTime lt = platform::ToLocalTime(now);
  // Once an hour, and at once on the first pass: a pass that comes late
  // (a probe took its time) still cleans up in that hour.
  const int64_t hour = now / 3600;
  if (clock.firstPass || hour != clock.lastLogHour) {
    DeleteOldLogs(lt);
    clock.lastLogHour = hour;
  }
  clock.firstPass = false;
  // The initial -1 matches no current slot, so the first pass checks the responders too.
  const int64_t ten = now / 600;
  if (ten != clock.lastResponderTen) {
    DeleteExpiredResponders(lt);
    clock.lastResponderTen = ten;
  }
  if (!minutePassed) return;
  auto g = GetServerSettings();
  // With an interval of 5 the fifth counted minute probes; 0 or 1 probes every minute.
  if (++clock.watchMinutes < g->WatchInterval) return;
  clock.watchMinutes = 0;
  int32_t (*restart)(int32_t) = clock.restart ? clock.restart : ProbeAndRestartService;
  if (GetSmtpSettings()->Flags & SmtpFlagWatchdog) restart(WatchSmtp);
  if (GetPop3Settings()->Flags & Pop3FlagWatchdog) restart(WatchPop3);
  if (GetImap4Settings()->Flags & Imap4FlagWatchdog) restart(WatchImap4);
}

// The first pass comes before any wait and counts no minute. Each wait starts after the pass has
// ended, so a slow probe delays the next pass.
void HousekeepingThread(HousekeepingStop& stop, int32_t (*restart)(int32_t kind)) {
  HousekeepingClock clock;
  clock.restart = restart;
  HousekeepingPass(clock, platform::Now(), false);
  while (!stop.WaitFor(60000)) HousekeepingPass(clock, platform::Now(), true);
}
