/*
 * Moves one server's settings as a whole between an AppletSettings value and either the local
 * registry or a remote control session. The common library's loaders, savers and stream codecs
 * work on the process's snapshots, so a transfer copies the four blocks in, runs there and copies
 * the result back. Saves and sends use a copy without the session marker. PutRemoteSettings does
 * not call FieldThatCannotTravel; that check is up to its caller.
 */
#include "applet/settings_set.h"

#include <utility>
#include <vector>

#include "applet/config_session.h"
#include "common/service_control.h"
#include "common/stream_fields.h"
#include "common/stream_settings.h"

namespace applet {

namespace {

// The snapshots of the process hold `s` while `use` runs; afterwards `s`
// holds what they hold then. The stream codecs read and write only those.
template <class F>
auto ThroughSnapshots(AppletSettings& s, F use) {
  SetServerSettings(s.g);
  SetSmtpSettings(s.smtp);
  SetPop3Settings(s.pop3);
  SetImap4Settings(s.imap4);
  auto result = use();
  // Copied back whatever `use` returned, so a partly failed load still hands over what it did
  // read. RasEntryList is in no snapshot and stays as it was, and the snapshots go on holding
  // these values afterwards.
  s.g = *GetServerSettings();
  s.smtp = *GetSmtpSettings();
  s.pop3 = *GetPop3Settings();
  s.imap4 = *GetImap4Settings();
  return result;
}

// The settings as they are stored: the session marker lives in the
// dialog's memory only.
AppletSettings Stored(const AppletSettings& s) {
  AppletSettings copy = s;
  // Only bit 0x8 goes: a word of 0x9 is stored as 0x1.
  copy.g.Flags &= ~SysFlagRemoteSession;
  return copy;
}

std::string WithoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

}  // namespace

// With a word of 0xE and owned bits 0x6, 0x8 is left for the pages to add to.
void ClearOwnedFlags(AppletSettings& s, const FlagWords& owned) {
  s.g.Flags &= ~owned.control;
  s.smtp.Flags &= ~owned.smtp;
  s.pop3.Flags &= ~owned.pop3;
  s.imap4.Flags &= ~owned.imap4;
}

bool LoadLocalSettings(AppletSettings& s, std::string* err) {
  return ThroughSnapshots(s, [&] {
    // The network facts of the current block survive the global load.
    bool ok = LoadGlobalSettings(err);
    // The call stands before `&& ok` so that it runs even after an earlier failure; the other way
    // round, one unreadable key would skip the remaining blocks.
    ok = LoadSmtpSettings(err) && ok;
    ok = LoadPop3Settings(err) && ok;
    ok = LoadImap4Settings(err) && ok;
    return ok;
  });
}

bool SaveLocalSettings(const AppletSettings& s, const AppletSettings* loaded) {
  AppletSettings copy = Stored(s);
  if (loaded == nullptr) {
    return ThroughSnapshots(copy, [] {
      bool ok = SaveGlobalSettings();
      ok = SaveSmtpSettings() && ok;
      ok = SavePop3Settings() && ok;
      ok = SaveImap4Settings() && ok;
      return ok;
    });
  }
  // The loaded settings lose the marker too, so that its absence from the copy does not count as a
  // change of the control Flags.
  const AppletSettings before = Stored(*loaded);
  return ThroughSnapshots(copy, [&] {
    bool ok = SaveGlobalSettingsChanges(before.g);
    ok = SaveSmtpSettingsChanges(before.smtp) && ok;
    ok = SavePop3SettingsChanges(before.pop3) && ok;
    ok = SaveImap4SettingsChanges(before.imap4) && ok;
    return ok;
  });
}

void SignalLocalServices(bool restart) {
  for (int32_t service : {SuiteServiceSmtp, SuiteServicePop3, SuiteServiceImap4, SuiteServiceControl}) {
    // Any state but running, a paused or pending one included, leaves the service untouched.
    if (ControlSuiteService(service, ServiceQuery) != SuiteStateRunning) continue;
    if (restart) {
      ControlSuiteService(service, ServiceStop);
      ControlSuiteService(service, ServiceStart);
    } else {
      ControlSuiteService(service, ServiceReload);
    }
  }
}

bool FetchRemoteSettings(ConfigSession& session, AppletSettings& s) {
  std::string control, system, service;
  // All three answers are collected before the first one is parsed, so a session that breaks here
  // returns with `s` unchanged.
  if (!session.Ask("GETSTREAM CONTROL\r\n", ConfigSession::Answer::Line, control)) return false;
  if (!session.Ask("GETSTREAM SYSTEM\r\n", ConfigSession::Answer::Line, system)) return false;
  if (!session.Ask("GETSTREAM SERVICE\r\n", ConfigSession::Answer::Line, service)) return false;
  ThroughSnapshots(s, [&] {
    // A line the codec refuses (a CR or LF inside a field) changes nothing.
    ParseControlStream(WithoutLineEnd(control));
    ParseSystemStream(WithoutLineEnd(system));
    ParseServiceStream(WithoutLineEnd(service));
    return true;
  });
  return true;
}

std::string FieldThatCannotTravel(const AppletSettings& s) {
  const std::vector<std::pair<const char*, const std::string*>> texts = {
      {"HostName", &s.g.HostName},
      {"Domain", &s.g.Domain},
      {"NameServer", &s.g.NameServer},
      {"MailPath", &s.g.MailPath},
      {"TempPath", &s.g.TempPath},
      {"LogPath", &s.g.LogPath},
      {"ConfigPath", &s.g.ConfigPath},
      {"CachePath", &s.g.CachePath},
      {"HTMLPath", &s.g.HTMLPath},
      {"LogViewer", &s.g.LogViewer},
      {"RASEntry", &s.g.RASEntry},
      {"RASUser", &s.g.RASUser},
      {"RASPassword", &s.g.RASPassword},
      {"AdministratorName", &s.g.AdministratorName},
      {"AdministratorMailBox", &s.g.AdministratorMailBox},
      {"NoResponse", &s.g.NoResponse},
      {"ODBCUserSource", &s.g.ODBCUserSource},
      {"ODBCUserLogin", &s.g.ODBCUserLogin},
      {"ODBCUserPass", &s.g.ODBCUserPass},
      {"ODBCLogSource", &s.g.ODBCLogSource},
      {"ODBCLogTable", &s.g.ODBCLogTable},
      {"ODBCLogLogin", &s.g.ODBCLogLogin},
      {"ODBCLogPass", &s.g.ODBCLogPass},
      {"PriorityHigh", &s.g.PriorityHigh},
      {"PriorityLow", &s.g.PriorityLow},
      {"UseSpecialIP", &s.g.UseSpecialIP},
      {"GrantedAccess", &s.g.GrantedAccess},
      {"ExchangeHost", &s.smtp.ExchangeHost},
      {"SMTPSchedule", &s.smtp.SMTPSchedule},
      {"SMTPScheduleHigh", &s.smtp.SMTPScheduleHigh},
      {"SMTPScheduleLow", &s.smtp.SMTPScheduleLow},
      {"ForwardUnknown", &s.smtp.ForwardUnknown},
      {"GrantedAccess", &s.smtp.GrantedAccess},
      {"GrantedAccess", &s.pop3.GrantedAccess},
      {"GrantedAccess", &s.imap4.GrantedAccess},
  };
  // The search stops at the first hit in table order: with "|" in both Domain and LogPath the
  // answer is "Domain". GrantedAccess stands for four different blocks, so that name alone does
  // not tell which one is meant.
  for (const auto& [name, text] : texts)
    if (text->find_first_of("|\r\n") != std::string::npos) return name;
  return std::string();
}

bool PutRemoteSettings(ConfigSession& session, const AppletSettings& s, std::string* refusal) {
  AppletSettings copy = Stored(s);
  std::string control, service;
  // Both lines are formatted before anything is sent, so a formatting failure leaves the server as
  // it was.
  bool formatted = ThroughSnapshots(copy, [&] { return FormatControlStream(&control) && FormatServiceStream(&service); });
  if (!formatted) return false;
  // The server takes the line up to its last line end, so one CRLF ends
  // the command; a second one could arrive apart and count as a command of
  // its own, whose answer would put the session out of step.
  std::string reply, refused;
  for (const auto& [kind, line] : {std::pair{"CONTROL", &control}, std::pair{"SERVICE", &service}}) {
    if (!session.Ask(std::string("PUTSTREAM ") + kind + " " + WithoutLineEnd(*line) + "\r\n",
                     ConfigSession::Answer::Prompt, reply))
      return false;
    std::string why;
    // A refusal does not end the loop: SERVICE is still sent after a refused CONTROL, and two
    // reasons "a" and "b" become "a; b".
    if (IsRefusedStore(reply, &why)) refused += (refused.empty() ? "" : "; ") + why;
  }
  // Reached only when both lines were answered; on a false return `refusal` keeps its earlier
  // content.
  if (refusal) *refusal = refused;
  return true;
}

}  // namespace applet
