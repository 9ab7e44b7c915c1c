#include "applet/options_models.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "applet/page_models.h"

namespace applet {

namespace {

constexpr int32_t kSecondsPerUnit[3] = {60, 3600, 86400};

int32_t Clamped(long long v) { return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v); }

// The stored value of one time, its attempts flag set in `flags` when it
// counts attempts. An untouched field keeps `stored` as it is.
int32_t SaveTimer(const TimerField& field, int32_t stored, int32_t attemptsFlag, int32_t& flags) {
  bool inAttempts = field.unit == TimerRetries;
  int32_t value = field.edited ? TimerStored(field, inAttempts) : stored;
  if (inAttempts) flags |= attemptsFlag;
  return value;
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

int32_t TimerStored(const TimerField& field, bool& inAttempts) {
  long long n = atoll(field.value.substr(0, 127).c_str());
  inAttempts = field.unit == TimerRetries;
  if (inAttempts) return Clamped(n);
  int unit = field.unit == TimerHours || field.unit == TimerDays ? field.unit : TimerMinutes;
  return Clamped(n * kSecondsPerUnit[unit]);
}

std::vector<std::string> SplitKeywords(const std::string& list) {
  std::vector<std::string> keywords;
  size_t at = 0;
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

void OptionsToSettings(const OptionsModel& m, AppletSettings& s) {
  int32_t& f = s.smtp.Flags;
  if (m.returnToOriginator) f |= SmtpFlagReturnToOriginator;
  if (m.infoAdmin) f |= SmtpFlagInfoAdmin;
  if (m.attachOriginal) f |= SmtpFlagAttachOriginal;
  if (m.infoOriginatorDelay) f |= SmtpFlagInfoOriginatorDelay;
  s.smtp.ReturnTimer = SaveTimer(m.returnTimer, s.smtp.ReturnTimer, SmtpFlagReturnInAttempts, f);
  s.smtp.WarnTimer = SaveTimer(m.warnTimer, s.smtp.WarnTimer, SmtpFlagWarnInAttempts, f);
  // A warning in time that would not come before the mail is returned
  // comes after two thirds of the return time instead.
  if (!(f & SmtpFlagWarnInAttempts) && !(f & SmtpFlagReturnInAttempts) && s.smtp.WarnTimer >= s.smtp.ReturnTimer)
    s.smtp.WarnTimer = static_cast<int32_t>(static_cast<long long>(s.smtp.ReturnTimer) * 2 / 3);
  s.g.PriorityHigh = m.priorityHigh.substr(0, kPriorityWidth - 1);
  s.g.PriorityLow = m.priorityLow.substr(0, kPriorityWidth - 1);
  if (m.replyTo) f |= SmtpFlagReplyTo;
  if (m.receipts) f |= SmtpFlagReceipts;
  if (m.diskSpaceWarning) s.g.Flags |= SysFlagDiskSpaceWarning;
  s.g.MinDiskSpace = Clamped(atoll(m.minDiskSpace.substr(0, 127).c_str()));
  if (s.g.MinDiskSpace < 1) s.g.MinDiskSpace = 10;
}

FlagWords OptionsOwnedFlags() {
  return {SysFlagDiskSpaceWarning,
          SmtpFlagReturnToOriginator | SmtpFlagInfoAdmin | SmtpFlagAttachOriginal | SmtpFlagInfoOriginatorDelay |
              SmtpFlagReturnInAttempts | SmtpFlagWarnInAttempts | SmtpFlagReplyTo | SmtpFlagReceipts,
          0, 0};
}

}  // namespace applet
