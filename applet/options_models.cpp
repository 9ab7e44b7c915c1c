/*
 * Turns stored mail options into plain, editable values and back. OptionsToSettings checks the
 * numbers on local copies and writes to the settings only when none is refused. Since it only
 * switches flag bits on, the bits of OptionsOwnedFlags must be cleared first. Keyword lists stay
 * whole texts in the model, with separate helpers to split, join and measure them.
 */
#include "applet/options_models.h"

#include <algorithm>
#include "applet/page_models.h"
#include "applet/strings.h"
#include "common/settings.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"

namespace applet {

namespace {

// Indexed by TimerUnit; TimerRetries has no entry here and must not be used as an index.
constexpr int32_t kSecondsPerUnit[3] = {60, 3600, 86400};

// The stored value of one time into `stored`, its attempts flag set in
// `flags` when it counts attempts; an untouched field keeps `stored` as it
// is. The reason when the setting's rule refuses what the field holds.
std::string SaveTimer(const TimerField& field, const char* setting, int32_t& stored, int32_t attemptsFlag,
                      int32_t& flags) {
  // Read from the unit even when the field is untouched, so 7 retries keep their flag after the
  // page's bits were cleared.
  bool inAttempts = field.unit == TimerRetries;
  if (field.edited)
    if (std::string why = TimerStored(field, *SettingRuleOf(setting), &stored, inAttempts); !why.empty())
      return why;
  if (inAttempts) flags |= attemptsFlag;
  return std::string();
}

}  // namespace

TimerField TimerShown(int32_t value, bool inAttempts) {
  TimerField f;
  if (inAttempts) {
    f.value = std::to_string(value);
    f.unit = TimerRetries;
    return f;
  }
  int32_t shown = value / 60;
  f.unit = TimerMinutes;
  // The unit changes only above 60 minutes or 24 hours: 3,600 s stays 60 Minutes, 3,660 s becomes
  // 1 Hours, 86,400 s stays 24 Hours and 90,000 s becomes 1 Days.
  if (shown > 60) {
    shown = value / 3600;
    f.unit = TimerHours;
    if (shown > 24) {
      shown = value / 86400;
      f.unit = TimerDays;
    }
  }
  f.value = std::to_string(shown);
  return f;
}

std::string TimerStored(const TimerField& field, const NumberRule& rule, int32_t* stored, bool& inAttempts) {
  inAttempts = field.unit == TimerRetries;
  // Units other than hours and days count as minutes, which also keeps the index inside the table.
  // Retries are multiplied by 1 instead: 2 Hours gives 7,200, 2 Retries gives 2.
  int unit = field.unit == TimerHours || field.unit == TimerDays ? field.unit : TimerMinutes;
  return ReadUnits(field.value.substr(0, 127), inAttempts ? 1 : kSecondsPerUnit[unit], rule, stored);
}

std::vector<std::string> SplitKeywords(const std::string& list) {
  std::vector<std::string> keywords;
  size_t at = 0;
  // Each round stops on a ";" or at the end, and the next round skips the ";", so empty entries
  // vanish. Blanks are dropped only in front: "a ;b" gives "a " and "b".
  for (;;) {
    while (at < list.size() && (list[at] == ';' || list[at] == ' ')) ++at;
    if (at >= list.size()) break;
    size_t end = list.find(';', at);
    if (end == std::string::npos) end = list.size();
    keywords.push_back(list.substr(at, std::min<size_t>(end - at, 127)));
    at = end;
  }
  return keywords;
}

std::string JoinKeywords(const std::vector<std::string>& keywords) { return JoinMasks(keywords); }

bool KeywordFits(const std::vector<std::string>& keywords, const std::string& keyword) {
  std::vector<std::string> more = keywords;
  more.push_back(keyword);
  // Measured on the joined text, so separators count: keywords of 255 and 255 characters make 511
  // and fit, 255 and 256 do not.
  return JoinKeywords(more).size() <= kPriorityWidth - 1;
}

OptionsModel OptionsFromSettings(const AppletSettings& s) {
  OptionsModel m;
  const int32_t f = s.smtp.Flags;
  m.returnToOriginator = (f & SmtpFlagReturnToOriginator) != 0;
  m.infoAdmin = (f & SmtpFlagInfoAdmin) != 0;
  m.attachOriginal = (f & SmtpFlagAttachOriginal) != 0;
  m.infoOriginatorDelay = (f & SmtpFlagInfoOriginatorDelay) != 0;
  m.returnTimer = TimerShown(s.smtp.ReturnTimer, (f & SmtpFlagReturnInAttempts) != 0);
  m.warnTimer = TimerShown(s.smtp.WarnTimer, (f & SmtpFlagWarnInAttempts) != 0);
  m.priorityHigh = s.g.PriorityHigh;
  m.priorityLow = s.g.PriorityLow;
  m.replyTo = (f & SmtpFlagReplyTo) != 0;
  m.receipts = (f & SmtpFlagReceipts) != 0;
  m.diskSpaceWarning = (s.g.Flags & SysFlagDiskSpaceWarning) != 0;
  m.minDiskSpace = std::to_string(s.g.MinDiskSpace);
  return m;
}

std::string OptionsToSettings(const OptionsModel& m, AppletSettings& s) {
  // Every number first, each by the rule of its setting: a refusal leaves
  // the settings as they were. An empty free-space field gives the default.
  int32_t flags = s.smtp.Flags;
  int32_t returnTimer = s.smtp.ReturnTimer, warnTimer = s.smtp.WarnTimer;
  if (std::string why = SaveTimer(m.returnTimer, "smtp.ReturnTimer", returnTimer, SmtpFlagReturnInAttempts, flags);
      !why.empty())
    return FormatText(StrBadNumber, "Mail is undeliverable after", why);
  if (std::string why = SaveTimer(m.warnTimer, "smtp.WarnTimer", warnTimer, SmtpFlagWarnInAttempts, flags);
      !why.empty())
    return FormatText(StrBadNumber, "Info to originator, during delivery problems after", why);
  int32_t minDiskSpace = kDefaultMinDiskSpace;
  if (!m.minDiskSpace.empty())
    if (std::string why = ReadNumber(m.minDiskSpace.substr(0, 127), *SettingRuleOf("g.MinDiskSpace"), &minDiskSpace);
        !why.empty())
      return FormatText(StrBadNumber, "Info to administrator, if free disk space less than", why);
  int32_t& f = s.smtp.Flags;
  f = flags;
  if (m.returnToOriginator) f |= SmtpFlagReturnToOriginator;
  if (m.infoAdmin) f |= SmtpFlagInfoAdmin;
  if (m.attachOriginal) f |= SmtpFlagAttachOriginal;
  if (m.infoOriginatorDelay) f |= SmtpFlagInfoOriginatorDelay;
  // Both are stored before the comparison, so it sees a new return time even if only that was
  // edited: with 3,600 s and a stored warning of 86,400 s the warning becomes 2,400 s. The long
  // long keeps the doubling of a large return time from overflowing.
  s.smtp.ReturnTimer = returnTimer;
  s.smtp.WarnTimer = warnTimer;
  // A warning in time that would not come before the mail is returned
  // comes after two thirds of the return time instead.
  if (!(f & SmtpFlagWarnInAttempts) && !(f & SmtpFlagReturnInAttempts) && s.smtp.WarnTimer >= s.smtp.ReturnTimer)
    s.smtp.WarnTimer = static_cast<int32_t>(static_cast<long long>(s.smtp.ReturnTimer) * 2 / 3);
  s.g.PriorityHigh = m.priorityHigh.substr(0, kPriorityWidth - 1);
  s.g.PriorityLow = m.priorityLow.substr(0, kPriorityWidth - 1);
  if (m.replyTo) f |= SmtpFlagReplyTo;
  if (m.receipts) f |= SmtpFlagReceipts;
  if (m.diskSpaceWarning) s.g.Flags |= SysFlagDiskSpaceWarning;
  // MinDiskSpaceOf turns an entered 0 into 10 and keeps 250.
  s.g.MinDiskSpace = MinDiskSpaceOf(minDiskSpace);
  return std::string();
}

// Has to match the bits OptionsToSettings can set: one missing here could not be switched off by a
// save, one too many would be lost. The first word belongs to s.g.Flags, the second to
// s.smtp.Flags.
FlagWords OptionsOwnedFlags() {
  return {SysFlagDiskSpaceWarning,
          SmtpFlagReturnToOriginator | SmtpFlagInfoAdmin | SmtpFlagAttachOriginal | SmtpFlagInfoOriginatorDelay |
              SmtpFlagReturnInAttempts | SmtpFlagWarnInAttempts | SmtpFlagReplyTo | SmtpFlagReceipts,
          0, 0};
}

}  // namespace applet
