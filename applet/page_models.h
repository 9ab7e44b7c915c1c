// What the System, Administrator and Security pages show, as plain values:
// each page fills its controls from a model made of the settings, and turns
// its controls back into the settings through the model, which also checks
// them. A refusal is the message the page shows; empty means accepted.
//
// The pages only set the Flags bits they own (OwnedFlags); the dialog has
// cleared exactly those before the pages save, so every other bit stays as
// loaded.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "applet/settings_set.h"

namespace applet {

// ---- System page ----
struct SystemModel {
  std::string hostName;
  std::string domain;
  std::string nameServer;
  bool specialAdapter = false;   // radio 510 (else 500)
  std::string adapter;           // text of list 520
  std::vector<std::string> adapters;
  bool adapterRadiosEnabled = false;  // more than one address
  bool adapterListEnabled = false;    // ... and the special adapter chosen
  bool windows95Layout = false;       // the server is a desktop build
  std::array<bool, 4> autostart{};    // SMTP, POP3, IMAP4, control
};
SystemModel SystemFromSettings(const AppletSettings& s);
// `remote`: a session is open (its in-memory marker is set again).
std::string SystemToSettings(const SystemModel& m, bool remote, AppletSettings& s);
FlagWords SystemOwnedFlags();

// ---- Administrator page ----
struct AdminModel {
  std::string name;
  std::string mailbox;
  bool searchOtherDomains = false;
  bool forward = false;  // radio 230 (else 210 "Reject mail")
  bool infoAdmin = false;
  bool infoOriginator = false;
  int forwardType = 0;
  std::string forwardTarget;
  std::vector<std::string> masks;
};
AdminModel AdminFromSettings(const AppletSettings& s);
std::string AdminToSettings(const AdminModel& m, AppletSettings& s);
FlagWords AdminOwnedFlags();
// NoResponse as the list shows it: blanks before each part skipped, empty
// parts left out, trailing blanks kept.
std::vector<std::string> SplitMasks(const std::string& noResponse);
std::string JoinMasks(const std::vector<std::string>& masks);
// True when `mask` may be added: no item equals it (ignoring case) and
// the joined list still fits NoResponse (511 characters).
bool MaskIsNew(const std::vector<std::string>& masks, const std::string& mask);
bool MaskFits(const std::vector<std::string>& masks, const std::string& mask);

// ---- Security page ----
struct SecurityModel {
  bool checkHelo = false;
  bool rejectNoMx = false;
  bool noRelayAddress = false;
  bool noRelayDomain = false;
  bool maxExtOn = false;
  std::string maxExt;
  bool infoExtOn = false;
  std::string infoExt;
  std::array<std::string, 4> timeouts;  // client, connect, command, DNS
  bool watchSmtp = false;
  bool watchPop3 = false;
  bool watchImap4 = false;
  std::string interval;
  bool intervalEnabled() const { return watchSmtp || watchPop3 || watchImap4; }
};
SecurityModel SecurityFromSettings(const AppletSettings& s);
// Refuses (the message to show; empty: stored) a number its setting's
// rule does not take.
std::string SecurityToSettings(const SecurityModel& m, AppletSettings& s);
FlagWords SecurityOwnedFlags();

}  // namespace applet
