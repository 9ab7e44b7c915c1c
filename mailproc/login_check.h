// One login, made the same way by every port that takes a name and a
// password (POP3, IMAP4, the control protocol, the web pages and the
// password port):
//   1. who the name may be: the users it names (mailproc/login_user.h), or
//      else a system account of a domain marked for them (where the port
//      lets those in), or else nobody - then the name itself, parsed and
//      folded, is what the login guard counts;
//   2. the login guard's leave (common/login_guard.h), for those
//      identities: every spelling of a name, and every port, meets one
//      count;
//   3. the password, against each user the name may be;
//   4. the firewall rules for the user, and whether the port serves this
//      kind of user;
//   5. the guard told of the failure, or of the success as the one user
//      the login resolved to (a user the port does not serve is neither).
// Each port keeps its own answers and log lines: this says what happened.
// A refused login of any kind (no such name, a wrong password, a user the
// port does not serve, a name or password the login judge refuses whole -
// common/login_text.h - which is refused unchecked and counted against
// nobody) is one verdict, so a port answers them alike.
// A refusal is only ever decided from what could be read: where the user
// database did not answer, or the process ran short of descriptors or
// memory (platform/shortage.h) for the system accounts, the firewall rules
// or the system's logon, the login is Unavailable - answered as a temporary
// failure, counted against nobody. (A wrong password checked against the
// users the database named is counted, whatever else ran short.)
//
// Threads: any. It may wait for the user database and the system's PAM:
// run it where waiting holds up no other connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/login_guard.h"
#include "common/records.h"

struct LoginRequest {
  std::string clientAddress;
  std::string name;      // as the client sent it
  std::string password;
  // The users the port serves; another user with the right password is
  // refused like a wrong one, with `notServed` as the log's reason, and
  // held back as long as a failure now would be, so the answer tells
  // nothing a wrong password would not. But it counts as no failed login
  // and forgives none: the user is no guesser (a mail client or a browser
  // set up for the wrong port asks again and again), and the ports that do
  // serve him share the count. Null: every user.
  bool (*serves)(const USERSTRUCT& user) = nullptr;
  const char* notServed = "refused";
  // Checked for a user whose password was right (0: no firewall check).
  int32_t firewallService = 0;
  // A name no user holds may be a system account (PAM) of a domain marked
  // for them; with `systemDomainFromName` only of the domain the name gives.
  bool systemAccounts = false;
  bool systemDomainFromName = false;
  // A longer password is refused unchecked as a failed login (0: no limit).
  size_t maxPassword = 0;
};

enum class LoginVerdict {
  LoggedIn,         // as `user`, or as the system account `systemAccount`
  Refused,          // a failed login, counted by the guard
  Paused,           // not checked: failed logins from the address or for the user
  Busy,             // not checked: another login is being checked where failures were seen
  FirewallRefused,  // the password was right; the firewall rules refuse the client
  Unavailable,      // it could not be checked now (above): nobody's fault, nothing counted
};

struct LoginResult {
  LoginVerdict verdict = LoginVerdict::Refused;
  USERSTRUCT user{};
  std::string systemAccount;  // set when logged in as a system account
  std::string reason;         // for the log; never holds the password
  int32_t delayMs = 0;        // hold the answer back this long
};

LoginResult CheckLogin(const LoginRequest& request, LoginGuard& guard = ProcessLoginGuard());

// The identities a login name is counted against, as CheckLogin finds
// them (a test's look at the guard: LoginGuard::Look). Empty when the user
// database did not answer.
std::vector<std::string> LoginIdentities(const LoginRequest& request);
