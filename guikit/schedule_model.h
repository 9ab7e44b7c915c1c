// The rules of the task dialogs (schedule_dialogs.h) that need no widget:
// which controls an entry sets up, which entry the controls give, whether OK
// may be pressed, the description shown above the controls and the half-hour
// spin of the time boxes.
//
// Three forms share one model. The account form (dialog 2000) runs a task
// once (at start-up or at a time) or periodically and may limit the message
// size; the route form (dialog 2010) and the exchange form (dialog 1200, the
// applet's outbasket schedules) run a task on arrival, when the outbasket
// holds more than a number of messages, once at a time or periodically; only
// the exchange form has the options "connect only if mail is waiting" and
// the ETRN request.
//
// Pure; any thread.
#pragma once

#include <string>

#include "common/schedule.h"

namespace guikit {

enum class ScheduleForm { Account = 2000, Route = 2010, Exchange = 1200 };

// The frequency choices: Arrival and Outbasket exist in the route and
// exchange forms only.
enum class ScheduleFrequency { Arrival, Outbasket, Once, Periodic };

// The unit of the interval box.
enum ScheduleUnit : int { UnitNone = -1, UnitMinutes = 0, UnitHours = 1 };

// What the controls show; the texts are the boxes' texts as typed.
struct ScheduleControls {
  int32_t days = 0;                       // boxes 101..107, Monday the lowest bit
  ScheduleFrequency frequency = ScheduleFrequency::Once;
  bool atStartup = true;                  // account form: "..at Startup" (210) or "..at" (220)
  std::string onceTime = "12:00";         // 230
  std::string interval = "30";            // 310
  int unit = UnitMinutes;                 // 320
  bool window = false;                    // "between" (340) or "the whole day" (330)
  std::string windowFrom = "6:00";        // 350
  std::string windowTo = "18:00";         // 360
  bool sizeLimit = false;                 // account form: "Only messages less than" (410)
  std::string limit;                      // 420: KB (account) or a message count
  bool onlyIfWaiting = true;              // exchange form: 600
  bool etrn = false;                      // exchange form: 700
  std::string etrnNode;                   // 710
  bool etrnToHost = false;                // 730 ("to host:") or 720 ("to exchange host")
  std::string etrnHost;                   // 740
};

// The controls for an entry as the dialog opens on it (a new task is an
// entry of zeros with all seven days).
ScheduleControls ScheduleControlsFor(const SCHEDULESTRUCT& entry, ScheduleForm form);

// The entry the controls give; true when it is complete (OK enabled): a
// weekday, readable times, a window that starts before it ends (and does
// not end at 0:00), a positive interval with a unit, and in the route and
// exchange forms a positive outbasket count. A route-form entry always has
// flag 1 and no text.
bool ScheduleEntryFor(const ScheduleControls& controls, ScheduleForm form, SCHEDULESTRUCT& entry);

// The description shown above the controls ("  " and the English text).
std::string ScheduleDescription(const SCHEDULESTRUCT& entry, ScheduleForm form);

// The text of a time box after one click on its spin: 30 minutes later (up)
// or earlier; past 24:30 it wraps to 00:00, below 00:00 to 24:00. An
// unreadable text counts as -1.
std::string SpinTimeOfDay(const std::string& text, bool up);

// The decimal number at the start of a text (after blanks and a sign), 0
// when there is none.
int32_t DecimalValue(const std::string& text);

}  // namespace guikit
