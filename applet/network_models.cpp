#include "applet/network_models.h"

#include <climits>
#include <cstdlib>

#include "applet/strings.h"
#include "guikit/text.h"

namespace applet {

const std::array<PortField, kPortFields> kNetworkPorts = {{
    {501, "SMTP Internal", 25},
    {511, "SMTP External", 25},
    {502, "POP3 Internal", 110},
    {512, "POP3 External", 110},
    {505, "IMAP4 Internal", 143},
    {515, "IMAP4 External", 143},
    {503, "Password", kDefaultPasswordPort},
    {504, "Configuration", kDefaultControlPort},
    {510, "DNS", 53},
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
    default: return s.smtp.DnsPort;
  }
}

int32_t SecondsPerIdleUnit(int unit) { return unit == IdleHours ? 3600 : unit == IdleMinutes ? 60 : 1; }

}  // namespace

void IdleTimeShown(int32_t seconds, int32_t& value, int& unit) {
  value = seconds;
  unit = IdleSeconds;
  if (value > 60 && value % 60 == 0) {
    value /= 60;
    unit = IdleMinutes;
    if (value > 60 && value % 60 == 0) {
      value /= 60;
      unit = IdleHours;
    }
  }
}

int32_t ParsePort(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos || e - b + 1 > 5) return -1;
  int32_t port = 0;
  for (size_t i = b; i <= e; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    port = port * 10 + (text[i] - '0');
  }
  return port >= 1 && port <= 65535 ? port : -1;
}

NetworkModel NetworkFromSettings(const AppletSettings& s) {
  NetworkModel m;
  for (int i = 0; i < kPortFields; ++i) m.ports[static_cast<size_t>(i)] = std::to_string(PortSetting(s, i));
  m.maxThreads = std::to_string(s.smtp.MaxThreads);
  int32_t value;
  IdleTimeShown(s.g.ClosingTime, value, m.idleUnit);
  m.idleTime = std::to_string(value);
  m.rasEntries = guikit::SplitNonEmpty(s.RasEntryList, ';');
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
  m.rasPassword.assign(s.g.RASPassword.size(), '#');
  m.dialUpFields = m.dialUp;
  m.idleFields = (s.g.Flags & (SysFlagDialUp | SysFlagHangUpIdle)) != 0;
  return m;
}

std::string NetworkToSettings(const NetworkModel& m, AppletSettings& s) {
  // Every port first: a refusal leaves the settings as they were.
  std::array<int32_t, kPortFields> ports{};
  for (int i = 0; i < kPortFields; ++i) {
    const std::string text = m.ports[static_cast<size_t>(i)].substr(0, 127);
    int32_t& stored = PortSetting(s, i);
    if (text == std::to_string(stored)) {
      ports[static_cast<size_t>(i)] = stored;
    } else if (text.empty()) {
      ports[static_cast<size_t>(i)] = kNetworkPorts[static_cast<size_t>(i)].fallback;
    } else if ((ports[static_cast<size_t>(i)] = ParsePort(text)) < 0) {
      return FormatText(StrBadPort, kNetworkPorts[static_cast<size_t>(i)].name);
    }
  }
  for (int i = 0; i < kPortFields; ++i) PortSetting(s, i) = ports[static_cast<size_t>(i)];
  if (!m.maxThreads.empty()) s.smtp.MaxThreads = static_cast<int32_t>(atol(m.maxThreads.substr(0, 127).c_str()));
  if (s.smtp.MaxThreads < 1 || s.smtp.MaxThreads > 999) s.smtp.MaxThreads = 30;
  s.g.RASEntry = m.rasEntry.substr(0, kRasWidth - 1);
  s.g.RASUser = m.rasUser.substr(0, kRasWidth - 1);
  if (m.passwordChanged) s.g.RASPassword = m.rasPassword.substr(0, kRasWidth - 1);
  if (m.dialUp) s.g.Flags |= SysFlagDialUp;
  // A long idle time in hours would not fit the setting: it stops at the
  // largest one, never turning negative.
  long long seconds = atoll(m.idleTime.substr(0, 31).c_str()) * SecondsPerIdleUnit(m.idleUnit);
  s.g.ClosingTime = static_cast<int32_t>(seconds > INT32_MAX ? INT32_MAX : seconds < INT32_MIN ? INT32_MIN : seconds);
  return std::string();
}

FlagWords NetworkOwnedFlags() { return {SysFlagDialUp, 0, 0, 0}; }

}  // namespace applet
