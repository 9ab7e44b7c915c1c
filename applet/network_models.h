// What the Connection (network) page shows, as plain values: how the
// server reaches the Internet (network or a dial-up entry, its login and the
// idle time before the line is hung up), the ports of every service and the
// number of outgoing SMTP threads. The page fills its controls from
// NetworkFromSettings and turns them back with NetworkToSettings, which
// also checks them; a refusal is the message the page shows (empty: saved).
//
// Every number typed is judged by the rule of its setting (SettingRule, the
// rule the settings loader and every tool apply). A port field that still
// holds the text it was loaded with keeps the stored value as it is, so a
// value set elsewhere that the rule would not take is not refused for a
// field the user never touched.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "applet/settings_set.h"

namespace applet {

// The port edits of the page, in the order of NetworkModel::ports.
struct PortField {
  int id;               // control id
  const char* name;     // the field's label, as a refusal names it
  int32_t fallback;     // what an empty field stores
  const char* setting;  // "smtp.Port": the setting whose rule it follows
};
inline constexpr int kPortFields = 9;
extern const std::array<PortField, kPortFields> kNetworkPorts;

// Units of the idle time (combo 340), by index.
enum IdleUnit : int { IdleSeconds = 0, IdleMinutes = 1, IdleHours = 2 };

struct NetworkModel {
  bool dialUp = false;                   // radio 200 (else 100)
  std::vector<std::string> rasEntries;   // the choices of 210
  std::string rasEntry;                  // the one shown in 210
  std::string rasUser;
  std::string rasPassword;               // what 230 shows: "#" per stored character
  bool passwordChanged = false;          // 230 was edited: its text is the password
  std::string idleTime;                  // 330
  int idleUnit = IdleSeconds;            // 340
  std::array<std::string, kPortFields> ports;
  std::string maxThreads;                // 550
  // Enabling, as filled.
  bool dialUpChoice = false;   // radio 200: the machine has dial-up entries
  bool dialUpFields = false;   // 201, 202, 210, 220, 230
  bool idleFields = false;     // 330, 340
};

NetworkModel NetworkFromSettings(const AppletSettings& s);
std::string NetworkToSettings(const NetworkModel& m, AppletSettings& s);
FlagWords NetworkOwnedFlags();

// The idle time as the page shows it: whole minutes or hours above 60 of
// the smaller unit (120 s = 2 Minutes, 90 s = 90 Seconds).
void IdleTimeShown(int32_t seconds, int32_t& value, int& unit);

}  // namespace applet
