// The control service's settings that the tools writing the database files
// directly (set-up library, converter) take their first records from, and
// the domain record they build from them.
//
// Reads the registry on each call; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/records.h"

namespace dbfiles {

struct ControlValues {
  bool installed = false;        // the control service's Parameters key exists
  std::string administratorName;     // AdministratorName
  std::string administratorMailBox;  // AdministratorMailBox
  std::string ntDomain, ntUser;      // NTDomain, NTUser
  std::string domain;                // Domain: the local domains, ";"-separated
  uint32_t flags = 0;                // Flags (0 when missing)
  bool encryptPasswords = true;      // EncryptPasswords (default 1): passwords kept scrambled
};
// Values that are missing (or longer than the widths the tools read them
// with) stay empty.
ControlValues ReadControlValues();

// Control Flags bit: the domain named NTDomain takes the system's users of
// the group NTUser as its local users.
inline constexpr uint32_t kControlFlagNtUsers = 0x10;

// A new domain record `name`: administrator alias and mailbox from the
// settings, NTDomain "." (this machine), ListservAlias "listserv", and
// DomainFlagNtUsers with NTAccount = NTUser when the settings have
// kControlFlagNtUsers and `name` is NTDomain (compared without regard to
// case). Everything else zero.
DOMAINSTRUCT DomainTemplate(const ControlValues& values, const std::string& name);

// The schedule text (common/schedule.h, without a text part) of one entry
// starting at 0 with no limit: the form the tools write into new records.
std::string ScheduleText(int32_t periodic, int32_t interval, int32_t days);

}  // namespace dbfiles
