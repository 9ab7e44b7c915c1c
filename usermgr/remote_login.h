// The user manager's side of a control connection before the user database
// travels on it: the TCP connection to the control service, the login
// dialogue (banner, login name, password, VERS) and the server's ConfigPath
// from its settings lines. No widgets: the Connect command shows what these
// report.
//
// Every reply is read until it ends the way the service ends that reply
// (the prompt ">" or the question ": "), not at the first line end, so a
// prompt that arrives apart from its line is never left behind to spoil
// the next reply. Waits: RecvLineFirstWaitSeconds for the first piece of a
// reply, 2 seconds for each further piece; a silent or closed peer ends the
// wait with what arrived.
//
// Blocking; GUI thread of the user manager (or a test's thread).
#pragma once

#include <string>

#include "platform/files.h"

namespace usermgr {

// Reason texts (string ids) of a failed connection or login.
enum ConnectReason : int {
  ReasonNone = 0,
  ReasonUnknownHost = 16065,
  ReasonNoResponse = 16066,
  ReasonNoPermission = 16067,
  ReasonInvalidPassword = 16068,
  ReasonInvalidLogin = 16069,
  ReasonGeneralFailure = 16070,
  ReasonSocketError = 16073,
  ReasonOldVersion = 16080,
};

// The oldest control service whose protocol the user manager speaks.
inline constexpr int kMinimumControlVersion = 310;

// A TCP connection to `host` (a dotted IPv4 address as it stands, else the
// first IPv4 address of a name lookup) at `port`. An empty object and the
// reason when it fails; a connection that neither completes nor is refused
// within ConnectTimeout seconds (30 when not set) counts as no response.
platform::UniqueFd ConnectControlService(const std::string& host, int port, int& reason);

struct LoginOutcome {
  bool ok = false;
  bool fullAdmin = true;  // false after "Login for domain "
  int reason = ReasonNone;
};
// The login dialogue on a fresh connection (login name and password without
// CR or LF; one that holds either fails as an invalid login name).
LoginOutcome RunLoginDialogue(int sock, const std::string& login, const std::string& password);

// After a login: "GETSTREAM SYSTEM" and "GETSTREAM CONTROL", each line
// parsed into the settings, and the local settings loaded again. Returns
// the ConfigPath the server sent, or the local one when no CONTROL line
// came. The server's machine facts (address list, program versions) stay.
std::string ReadServerConfigPath(int sock);

}  // namespace usermgr
