// What the Options page shows, as plain values: what the SMTP service does
// with mail it cannot deliver (return it, tell the administrator, attach the
// original, warn the originator) and after how long, the keyword lists that
// make outgoing mail urgent or not, and three switches (a generated
// "Reply-To:", receipts on demand, a warning about free disk space).
//
// A time is shown in the largest unit it reaches (whole divisions: 5,400 s
// shows as 1 Hours), so showing loses what does not divide. A time field
// the user did not edit (neither its number nor its unit) therefore keeps
// the stored value; only an edited one is computed from what it shows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "applet/settings_set.h"

struct NumberRule;

namespace applet {

// Units of the two time fields (combos 350 and 380), by index.
enum TimerUnit : int { TimerMinutes = 0, TimerHours = 1, TimerDays = 2, TimerRetries = 3 };

struct TimerField {
  std::string value;
  int unit = TimerMinutes;
  bool edited = false;  // the number or the unit was changed by the user
};

struct OptionsModel {
  bool returnToOriginator = false;   // 300
  bool infoAdmin = false;            // 310
  bool attachOriginal = false;       // 330
  bool infoOriginatorDelay = false;  // 360
  TimerField returnTimer;            // 340, 350
  TimerField warnTimer;              // 370, 380
  std::string priorityHigh;          // the keyword texts as stored
  std::string priorityLow;
  bool replyTo = false;              // 520
  bool receipts = false;             // 530
  bool diskSpaceWarning = false;     // 600
  std::string minDiskSpace;          // 610
};

OptionsModel OptionsFromSettings(const AppletSettings& s);
// Refuses (the message to show; empty: stored) a time or a free-space limit
// its setting's rule does not take; the settings then stay as they were.
std::string OptionsToSettings(const OptionsModel& m, AppletSettings& s);
FlagWords OptionsOwnedFlags();

// A stored time as the page shows it.
TimerField TimerShown(int32_t value, bool inAttempts);
// What a shown time stores into *stored, when `rule` (its setting's) takes
// it: seconds, or with unit Retries the count itself (`inAttempts` then
// true). Else the reason, and *stored unchanged.
std::string TimerStored(const TimerField& field, const NumberRule& rule, int32_t* stored, bool& inAttempts);

// The keywords of a stored list: blanks and ";" ahead of each keyword are
// skipped, a keyword runs to the next ";" (at most 127 characters kept).
std::vector<std::string> SplitKeywords(const std::string& list);
std::string JoinKeywords(const std::vector<std::string>& keywords);
// True when `keyword` added to `keywords` still fits PriorityHigh or
// PriorityLow (511 characters).
bool KeywordFits(const std::vector<std::string>& keywords, const std::string& keyword);

}  // namespace applet
