// Logins of system accounts (PAM) for the mail services: a domain marked
// for system users lets the accounts of its group log in with their system
// password.
#pragma once

#include <string>

enum class SystemLogon { None, Accepted, Refused };

// The system accounts of every domain marked for them (only the domain
// named by `domainHint` when it is not empty), in position order: the first
// domain whose group holds `account` decides by its PAM logon. Refused sets
// `reason` (the password is never in it); None when no domain holds it.
// Whether SystemAccountLogon would find a domain holding `account` (no
// password is tried): the login is then the system account's.
bool SystemAccountHeld(const std::string& account, const std::string& domainHint);

SystemLogon SystemAccountLogon(const std::string& account, const std::string& domainHint,
                               const std::string& password, std::string& reason);

// The PAM configuration folder the logons use; "" (the default) is the
// system's. Tests point it at a folder of their own.
void SetSystemLogonConfigDir(const std::string& dir);
