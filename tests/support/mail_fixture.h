// Pieces the protocol services' test fixtures share: the settings of a
// temporary installation serving the domain mail.test, and the domain and
// user records such a fixture saves into its user database.
//
//   SetTestServerSettings(s, home)  paths below `home` (mail, temp, log,
//                                   config, cache), host and domain
//                                   mail.test, log level 5, administrator
//                                   postmaster; creates no directory
//   TestDomain(name, flags)         a domain whose administrator alias is
//                                   postmaster, mailbox `name`/admin
//   TestUser(alias, password, flags, mailbox, account)
//                                   a user of mail.test whose login name is
//                                   `account` (empty: the alias) and whose
//                                   full name is the alias
//   SaveTestDomain(d), SaveTestUser(u)
//                                   the record saved in the mail database
//                                   (over the stored one of its key), a
//                                   failure reported to the running test
//
// Header only: the test that includes it links the settings, mail database
// and user database code itself. The records are pure (any thread); the
// saves use the process's mail database handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "common/address.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db.h"

namespace tavrin_test {

inline void SetTestServerSettings(ServerSettingsBlock& s, const std::string& home) {
  s.HostName = "mail.test";
  s.Domain = "mail.test";
  s.InstallPath = home;
  s.MailPath = home + "/mail";
  s.TempPath = home + "/temp";
  s.LogPath = home + "/log";
  s.ConfigPath = home + "/config";
  s.CachePath = home + "/cache";
  s.LogLevel = 5;
  s.AdministratorName = "postmaster";
  s.AdministratorMailBox = "postmaster";
}

inline DOMAINSTRUCT TestDomain(const std::string& name, int32_t flags) {
  DOMAINSTRUCT d{};
  CopyBounded(d.Name, name.c_str(), sizeof d.Name);
  CopyBounded(d.AdminAlias, "postmaster", sizeof d.AdminAlias);
  CopyBounded(d.AdminMailbox, (name + "/admin").c_str(), sizeof d.AdminMailbox);
  d.Flags = flags;
  return d;
}

inline USERSTRUCT TestUser(const std::string& alias, const std::string& password, int32_t flags,
                           const std::string& mailbox, const std::string& account) {
  USERSTRUCT u{};
  CopyBounded(u.Alias, alias.c_str(), sizeof u.Alias);
  CopyBounded(u.Domain, "mail.test", sizeof u.Domain);
  CopyBounded(u.Mailbox, mailbox.c_str(), sizeof u.Mailbox);
  CopyBounded(u.Account, (account.empty() ? alias : account).c_str(), sizeof u.Account);
  CopyBounded(u.Password, password.c_str(), sizeof u.Password);
  CopyBounded(u.Name, alias.c_str(), sizeof u.Name);
  u.Flags = flags;
  return u;
}

// The database keeps one record per key: a record saved again (a test
// that sets its home up once more) changes the stored one under its Id.
inline void SaveTestDomain(DOMAINSTRUCT d) {
  DOMAINSTRUCT stored{};
  if (TVR_DB_GetDomain(MailDb(), d.Name, &stored)) d.Id = stored.Id;
  ASSERT_GE(TVR_DB_SaveDomain(MailDb(), &d), 0);
}

inline USERSTRUCT SaveTestUser(USERSTRUCT u) {
  USERSTRUCT stored{};
  char domain[128];
  CopyBounded(domain, u.Domain, sizeof domain);
  if (TVR_DB_GetUser(MailDb(), u.Alias, domain, &stored) && std::string_view(stored.Domain) == u.Domain)
    u.Id = stored.Id;
  EXPECT_GE(TVR_DB_SaveUser(MailDb(), &u), 0);
  return u;
}

}  // namespace tavrin_test
