// Operating-system accounts: logon through PAM (service name "tavrin") and
// the system's user and group database. The "domain controller" is the local
// machine. All calls are safe from any thread (re-entrant lookups only).
// A lookup or logon that failed because the process ran short of
// descriptors or memory (it could not read the account files) says nothing
// about the account: the failure is noted (platform/shortage.h).
#pragma once

#include <string>
#include <vector>

namespace platform {

struct AccountInfo {
  std::string name;
  unsigned uid = 0;
  unsigned gid = 0;
  std::string fullName;  // first comma-separated field of GECOS, may be empty
  std::string homeDir;
};

// Checks a password through PAM (authentication and account management) for
// the service "tavrin". False for a wrong password, an unknown user, a
// refused account or a PAM failure; `err` (when given) gets PAM's reason, never
// the password. `confDir` points PAM at another configuration directory
// (tests); empty = the system's /etc/pam.d.
bool PamLogon(const std::string& user, const std::string& password, std::string* err = nullptr,
              const std::string& confDir = "");

// The user's account; false when there is none.
bool LookupUser(const std::string& name, AccountInfo& out);
// The group's id and its listed members; false when there is none.
bool LookupGroup(const std::string& name, unsigned& gid, std::vector<std::string>* members = nullptr);
// Names of every group the user belongs to (primary group first); empty when
// the user is unknown.
std::vector<std::string> UserGroups(const std::string& user);
// True when the user belongs to the group (as primary or listed member).
bool UserInGroup(const std::string& user, const std::string& group);

struct GroupInfo {
  std::string name;
  unsigned gid = 0;
  std::vector<std::string> members;  // the listed members (not those whose primary group it is)
};
// Every group of the system's group database (files, LDAP, ... as NSS is
// configured), in its order, each name once. Empty when none can be read.
std::vector<GroupInfo> ListGroups();

}  // namespace platform
