/*
 * Turns the stored settings into the texts and switches of the Connection page, and the edited
 * values back into settings. Both directions walk the ports by one index, which kNetworkPorts ties
 * to a label and a rule and PortSetting to a stored value. NetworkToSettings works in two passes:
 * it reads the numbers into locals, where a refusal returns its message, and only then writes to
 * the settings.
 */
#include "applet/network_models.h"

#include "applet/strings.h"
#include "common/setting_rules.h"
#include "common/value_rules.h"
#include "guikit/text.h"

namespace applet {

// The row order is shared: PortSetting picks the setting by the same index, and the page its label
// and place. The last column must name a setting that has a rule, because NetworkToSettings
// dereferences what SettingRuleOf finds.
const std::array<PortField, kPortFields> kNetworkPorts = {{
    {501, "SMTP Internal", 25, "smtp.Port"},
    {511, "SMTP External", 25, "smtp.PortEx"},
    {502, "POP3 Internal", 110, "pop3.Port"},
    {512, "POP3 External", 110, "pop3.PortEx"},
    {505, "IMAP4 Internal", 143, "imap4.Port"},
    {515, "IMAP4 External", 143, "imap4.PortEx"},
    {503, "Password", kDefaultPasswordPort, "g.PasswordPort"},
    {504, "Configuration", kDefaultControlPort, "g.Port"},
    {510, "DNS", 53, "smtp.DnsPort"},
}};

namespace {

// The setting behind kNetworkPorts[i] (AppletSettings, const or not).
template <class Settings>
auto& PortSetting(Settings& s, int i) {
  switch (i) {
    case 0: return s.smtp.Port;
    case 1: return s.smtp.PortEx;
    case 2: return s.pop3.Port;
    case 3: return s.pop3.PortEx;
    case 4: return s.imap4.Port;
    case 5: return s.imap4.PortEx;
    case 6: return s.g.PasswordPort;
    case 7: return s.g.Port;
    // Index 8, DNS; a row added to the table needs a case of its own, or it would share this
    // setting.
    default: return s.smtp.DnsPort;
  }
}

int32_t SecondsPerIdleUnit(int unit) { return unit == IdleHours ? 3600 : unit == IdleMinutes ? 60 : 1; }

// How a refusal names the fields that are no ports.
constexpr const char kThreadsField[] = "Max. number of threads";
constexpr const char kIdleField[] = "Disconnect after max. idle time";

}  // namespace

void IdleTimeShown(int32_t seconds, int32_t& value, int& unit) {
  value = seconds;
  unit = IdleSeconds;
  // Strictly above 60, so 3600 s become 60 Minutes, not 1 Hour; 7200 s become 120 and then 2
  // Hours. 5400 s stop at 90 Minutes, since 90 is no multiple of 60.
  if (value > 60 && value % 60 == 0) {
    value /= 60;
    unit = IdleMinutes;
    if (value > 60 && value % 60 == 0) {
      value /= 60;
      unit = IdleHours;
    }
  }
}

NetworkModel NetworkFromSettings(const AppletSettings& s) {
  NetworkModel m;
  for (int i = 0; i < kPortFields; ++i) m.ports[static_cast<size_t>(i)] = std::to_string(PortSetting(s, i));
  m.maxThreads = std::to_string(s.smtp.MaxThreads);
  int32_t value;
  IdleTimeShown(s.g.ClosingTime, value, m.idleUnit);
  m.idleTime = std::to_string(value);
  m.rasEntries = guikit::SplitNonEmpty(s.RasEntryList, ';');
  // Taken before the stored entry is added below, so an entry the machine does not list cannot
  // enable the radio button by itself.
  m.dialUpChoice = !m.rasEntries.empty();
  m.dialUp = (s.g.Flags & SysFlagDialUp) != 0;
  // An entry this machine does not list (a server's book changed, or its
  // entries could not be read) is still offered: a save would otherwise
  // put another entry, or none, in its place unasked.
  if (!s.g.RASEntry.empty()) {
    bool listed = false;
    for (const std::string& e : m.rasEntries) listed = listed || e == s.g.RASEntry;
    if (!listed) m.rasEntries.push_back(s.g.RASEntry);
  }
  m.rasEntry = !s.g.RASEntry.empty() ? s.g.RASEntry : m.rasEntries.empty() ? std::string() : m.rasEntries.front();
  m.rasUser = s.g.RASUser;
  // Only the length of the password reaches the page: 8 stored characters give 8 '#'.
  m.rasPassword.assign(s.g.RASPassword.size(), '#');
  m.dialUpFields = m.dialUp;
  m.idleFields = (s.g.Flags & (SysFlagDialUp | SysFlagHangUpIdle)) != 0;
  return m;
}

std::string NetworkToSettings(const NetworkModel& m, AppletSettings& s) {
  // Every number first: a refusal leaves the settings as they were.
  std::array<int32_t, kPortFields> ports{};
  for (int i = 0; i < kPortFields; ++i) {
    const PortField& field = kNetworkPorts[static_cast<size_t>(i)];
    const std::string text = m.ports[static_cast<size_t>(i)].substr(0, 127);
    int32_t& port = ports[static_cast<size_t>(i)];
    port = PortSetting(s, i);
    if (text == std::to_string(port)) continue;
    if (text.empty()) {
      port = field.fallback;
    } else if (std::string why = ReadNumber(text, *SettingRuleOf(field.setting), &port); !why.empty()) {
      return FormatText(StrBadNumber, field.name, why);
    }
  }
  // An empty thread count keeps the stored one, while an empty idle time below stores 0.
  int32_t threads = s.smtp.MaxThreads;
  if (!m.maxThreads.empty())
    if (std::string why = ReadNumber(m.maxThreads.substr(0, 127), *SettingRuleOf("smtp.MaxThreads"),
                                     &threads);
        !why.empty())
      return FormatText(StrBadNumber, kThreadsField, why);
  // The idle time: a count of its unit, whose seconds the setting must hold.
  int32_t idle = 0;
  if (!m.idleTime.empty())
    if (std::string why = ReadUnits(m.idleTime.substr(0, 31), SecondsPerIdleUnit(m.idleUnit),
                                    *SettingRuleOf("g.ClosingTime"), &idle);
        !why.empty())
      return FormatText(StrBadNumber, kIdleField, why);
  // Nothing from here on can refuse, so the settings never end up half changed.
  for (int i = 0; i < kPortFields; ++i) PortSetting(s, i) = ports[static_cast<size_t>(i)];
  s.smtp.MaxThreads = threads;
  s.g.ClosingTime = idle;
  s.g.RASEntry = m.rasEntry.substr(0, kRasWidth - 1);
  s.g.RASUser = m.rasUser.substr(0, kRasWidth - 1);
  if (m.passwordChanged) s.g.RASPassword = m.rasPassword.substr(0, kRasWidth - 1);
  if (m.dialUp) s.g.Flags |= SysFlagDialUp;
  return std::string();
}

// SysFlagHangUpIdle is left out: the page reads it to enable the idle fields but does not set it.
FlagWords NetworkOwnedFlags() { return {SysFlagDialUp, 0, 0, 0}; }

}  // namespace applet
