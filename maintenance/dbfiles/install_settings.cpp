/*
 * Reads the control service's registry values into a plain struct, and builds from it the parts of
 * new database records that depend on the installation. DomainTemplate works only on the values
 * passed in, so one ReadControlValues call can serve many domains. ScheduleText stands apart and
 * needs no settings.
 */
#include "maintenance/dbfiles/install_settings.h"

#include "common/address.h"
#include "common/schedule.h"
#include "common/settings.h"
#include "platform/registry.h"
#include "userdb/flatfile_index.h"

namespace dbfiles {

ControlValues ReadControlValues() {
  const auto lm = platform::Hive::LocalMachine;
  ControlValues v;
  v.installed = platform::RegKeyExists(lm, kControlParametersKey);
  // Without the key the defaults stand: empty texts, no flags, passwords scrambled.
  if (!v.installed) return v;
  auto text = [&](const char* name, size_t width, std::string& out) {
    if (!platform::RegReadString(lm, kControlParametersKey, name, width, out)) out.clear();
  };
  text("AdministratorName", 260, v.administratorName);
  text("AdministratorMailBox", 128, v.administratorMailBox);
  text("NTDomain", 260, v.ntDomain);
  text("NTUser", 260, v.ntUser);
  text("Domain", 2048, v.domain);
  if (!platform::RegReadDword(lm, kControlParametersKey, "Flags", v.flags)) v.flags = 0;
  // Only a stored 0 turns scrambling off; a value that is missing or cannot be read leaves it on.
  uint32_t encrypt = 1;
  if (platform::RegReadDword(lm, kControlParametersKey, "EncryptPasswords", encrypt))
    v.encryptPasswords = encrypt != 0;
  return v;
}

DOMAINSTRUCT DomainTemplate(const ControlValues& values, const std::string& name) {
  DOMAINSTRUCT d{};
  CopyBounded(d.Name, name.c_str(), sizeof d.Name);
  CopyBounded(d.AdminAlias, values.administratorName.c_str(), sizeof d.AdminAlias);
  CopyBounded(d.AdminMailbox, values.administratorMailBox.c_str(), sizeof d.AdminMailbox);
  CopyBounded(d.NTDomain, ".", sizeof d.NTDomain);
  CopyBounded(d.ListservAlias, "listserv", sizeof d.ListservAlias);
  // The full `name` is compared, not the copy in d.Name, which is bounded by its field.
  if ((values.flags & kControlFlagNtUsers) && userdb::KeyEqual(name, values.ntDomain)) {
    d.Flags |= DomainFlagNtUsers;
    CopyBounded(d.NTAccount, values.ntUser.c_str(), sizeof d.NTAccount);
  }
  return d;
}

// The account converter turns 600 seconds into (1, 10, all days), and start-up collection into (0,
// 0, all days).
std::string ScheduleText(int32_t periodic, int32_t interval, int32_t days) {
  SCHEDULESTRUCT e;
  e.periodic = periodic;
  e.interval = interval;
  e.days = days;
  std::string text;
  FormatSchedule(e, text);
  return text;
}

}  // namespace dbfiles
