/*
 * Translates between a stored schedule entry and the values of a dialog's controls, in both
 * directions. Loading has no frequency field to read, so it infers the choice from limit, periodic
 * and from. Saving starts from a zeroed entry and fills only the fields the chosen frequency uses.
 * Times cross between minutes and text through the shared parser and formatter, and no state is
 * kept between calls.
 */
#include "guikit/schedule_model.h"

#include <algorithm>
#include <cstdlib>

namespace guikit {

namespace {

std::string TimeText(int32_t minutes) {
  std::string text;
  FormatTimeOfDay(minutes, text);
  return text;
}

// The interval, window and unit of a periodic entry; intervals above an
// hour that are whole hours show in hours.
void SetPeriodic(const SCHEDULESTRUCT& entry, ScheduleControls& c) {
  c.frequency = ScheduleFrequency::Periodic;
  int32_t interval = entry.interval;
  // 90 stays 90 minutes and 120 becomes 2 hours, while 60 itself stays 60 minutes because the test
  // is strict.
  if (interval > 60 && interval % 60 == 0) {
    interval /= 60;
    c.unit = UnitHours;
  }
  c.interval = std::to_string(interval);
  // Equal times, such as 0 and 0, mean the whole day, and the window boxes then keep their default
  // texts.
  c.window = entry.from < entry.to;
  if (c.window) {
    c.windowFrom = TimeText(entry.from);
    c.windowTo = TimeText(entry.to);
  }
}

}  // namespace

int32_t DecimalValue(const std::string& text) {
  long long n = std::strtoll(text.c_str(), nullptr, 10);
  // Clamping before the cast keeps a large number from wrapping negative: 3000000000 gives
  // 2147483647.
  return static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
}

ScheduleControls ScheduleControlsFor(const SCHEDULESTRUCT& entry, ScheduleForm form) {
  ScheduleControls c;
  c.days = entry.days & ScheduleAllDays;
  if (form == ScheduleForm::Account) {
    c.limit = "2048";
    if (entry.periodic == 1) {
      SetPeriodic(entry, c);
    } else {
      c.frequency = ScheduleFrequency::Once;
      c.atStartup = entry.from < 1;
      if (entry.from > 0) c.onceTime = TimeText(entry.from);
    }
    c.sizeLimit = entry.limit >= 1;
    if (c.sizeLimit) c.limit = std::to_string(entry.limit);
    return c;
  }

  c.limit = "10";
  if (form == ScheduleForm::Exchange) {
    c.etrn = !entry.text.empty();
    size_t hash = entry.text.find('#');
    // Without a '#' the position is npos and substr takes the whole text. A second '#' stays in
    // the host part.
    c.etrnNode = entry.text.substr(0, hash);
    if (hash != std::string::npos) {
      c.etrnHost = entry.text.substr(hash + 1);
      c.etrnToHost = true;
    }
  }
  // A positive limit decides first: such an entry shows as Outbasket even if periodic or from is
  // set.
  if (entry.limit < 1) {
    c.onlyIfWaiting = entry.flag == 0;
    if (entry.periodic == 1) {
      SetPeriodic(entry, c);
    } else if (entry.from < 1) {
      c.frequency = ScheduleFrequency::Arrival;
    } else {
      c.frequency = ScheduleFrequency::Once;
      c.onceTime = TimeText(entry.from);
    }
  } else {
    c.frequency = ScheduleFrequency::Outbasket;
    c.limit = std::to_string(entry.limit);
  }
  return c;
}

bool ScheduleEntryFor(const ScheduleControls& c, ScheduleForm form, SCHEDULESTRUCT& entry) {
  entry = SCHEDULESTRUCT{};
  entry.days = c.days & ScheduleAllDays;
  bool valid = entry.days != 0;
  bool account = form == ScheduleForm::Account;
  // The route form has no option boxes: its entries are always flagged.
  if (!account) entry.flag = form == ScheduleForm::Exchange && c.onlyIfWaiting ? 0 : 1;

  ScheduleFrequency f = c.frequency;
  // The account form lacks these two choices, so they are handled, and validated, as Once.
  if (account && (f == ScheduleFrequency::Arrival || f == ScheduleFrequency::Outbasket)) f = ScheduleFrequency::Once;
  switch (f) {
    case ScheduleFrequency::Arrival: break;
    case ScheduleFrequency::Outbasket:
      entry.limit = DecimalValue(c.limit);
      valid = valid && entry.limit > 0;
      break;
    case ScheduleFrequency::Once:
      // At start-up from stays 0, which ScheduleControlsFor reads back as start-up.
      if (!account || !c.atStartup) {
        entry.from = ParseTimeOfDay(c.onceTime);
        valid = valid && entry.from >= 0;
      }
      break;
    case ScheduleFrequency::Periodic: {
      entry.periodic = 1;
      if (c.window) {
        entry.to = ParseTimeOfDay(c.windowTo);
        entry.from = ParseTimeOfDay(c.windowFrom);
        valid = valid && entry.from >= 0 && entry.to > 0 && entry.from < entry.to;
      }
      int32_t n = DecimalValue(c.interval);
      // Hours are capped at 24 before multiplying, so 30 typed hours are stored as 1440 minutes.
      if (c.unit == UnitHours)
        entry.interval = std::min(n, 24) * 60;
      else
        entry.interval = n;
      valid = valid && n > 0 && (c.unit == UnitMinutes || c.unit == UnitHours);
      break;
    }
  }
  if (account && c.sizeLimit) entry.limit = DecimalValue(c.limit);
  if (form == ScheduleForm::Exchange && c.etrn) {
    entry.text = c.etrnNode;
    if (c.etrnToHost && !c.etrnHost.empty()) entry.text += "#" + c.etrnHost;
    // The limit covers node, '#' and host together, so a long host loses its end.
    if (entry.text.size() > 127) entry.text.resize(127);
  }
  // The entry is filled in even when the result is false; from may then be negative.
  return valid;
}

std::string ScheduleDescription(const SCHEDULESTRUCT& e, ScheduleForm form) {
  std::string text;
  DescribeSchedule(e.periodic, e.from, e.to, e.interval, e.days, e.limit, text, "  ",
                   form == ScheduleForm::Account ? 0 : 1);
  return text;
}

std::string SpinTimeOfDay(const std::string& text, bool up) {
  int32_t minutes = ParseTimeOfDay(text.substr(0, 31));
  minutes += up ? 30 : -30;
  // 24:00 (1440) goes up to 1470, which is still allowed; the next step, 1500, wraps to 0. An
  // unreadable text gives 29 going up, and -31, hence 1440, going down.
  if (minutes > 1470) minutes = 0;
  if (minutes < 0) minutes = 1440;
  return TimeText(minutes);
}

}  // namespace guikit
