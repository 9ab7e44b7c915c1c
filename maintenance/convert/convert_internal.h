// The state of one conversion, shared by its table converters.
#pragma once

#include <cstdint>
#include <string>

#include "common/address.h"
#include "maintenance/convert/convert.h"
#include "maintenance/dbfiles/install_settings.h"
#include "userdb/save_checks.h"

namespace convert {

enum Counter { kDomains, kUsers, kLists, kResponders, kExecutables, kAccounts, kRoutes, kCounters };

struct Run {
  ConvertRequest request;
  dbfiles::ControlValues control;
  uint32_t smtpFlags = 0;
  std::string smtpForwardUnknown;
  std::string staging;       // private folder of the tables being written
  std::string domainTable;   // where EnsureDomain adds (the staging or the live table), without extension
  int32_t nextId = 1;        // shared by every record of the run
  int counts[kCounters] = {};
  std::string errors;        // one line per failure
  // What the user database's rules judge each record against
  // (userdb/save_checks.h): the destination's folders and the records
  // converted before it.
  userdb::SaveScene scene;
};

// Adds the domain record `name` unless the domain table has it; true when
// added (and counted).
bool EnsureDomain(Run& run, const std::string& name);

// The old table `oldBase` into the new table `newBase`: the caller's
// `convert` builds the new record for each old one (false: not converted)
// and `write` stores it. See tables.cpp.
template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  CopyBounded(field, text.c_str(), N);
}

// The six table converters, in their order.
void ConvertUsers(Run& run);
void ConvertLists(Run& run);
void ConvertResponders(Run& run);
void ConvertExecutables(Run& run);
void ConvertAccounts(Run& run);
void ConvertRoutes(Run& run);

// Whether the table is converted: the old files exist and, when the
// destination has files of the new table, the user agrees (with the
// messages flag) to replace them. `oldBase` empty: no old files needed.
bool ConfirmOverwrite(const Run& run, const std::string& newBase, const std::string& oldBase);

}  // namespace convert
