// What the control service's tests share: a home's global settings with
// every folder made, and users stored through the open user database.
#pragma once

#include <gtest/gtest.h>

#include "common/address.h"
#include "common/records.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace control_test {

// The global settings of `home` for domain "a.test": every path below the
// home (the folders made), both ports 0 (the system chooses), the full log.
// Set as the current block, not saved.
inline ServerSettingsBlock UseTestSettings(const tavrin_test::TempHome& home) {
  ServerSettingsBlock g;
  g.HostName = "mail.a.test";
  g.Domain = "a.test";
  g.ConfigPath = home / "config";
  g.LogPath = home / "log";
  g.TempPath = home / "temp";
  g.CachePath = home / "cache";
  g.MailPath = home / "mail";
  g.LogLevel = 5;
  g.Port = 0;
  g.PasswordPort = 0;
  g.WebPort = 0;
  for (const std::string* dir : {&g.ConfigPath, &g.LogPath, &g.TempPath, &g.CachePath, &g.MailPath})
    EXPECT_TRUE(platform::MakeDirs(*dir)) << *dir;
  SetServerSettings(g);
  return g;
}

// Everything the control service logged in `home`'s log folder (the "c"
// files of every day).
inline std::string ControlLogText(const tavrin_test::TempHome& home) {
  std::string log;
  for (const std::string& f : platform::ListDir(home / "log", "c*.txt"))
    log += tavrin_test::ReadTestFile(home / ("log/" + f));
  return log;
}

inline void AddTestUser(const char* alias, const char* domain, const char* password, int32_t flags) {
  USERSTRUCT u{};
  CopyBounded(u.Alias, alias, sizeof u.Alias);
  CopyBounded(u.Domain, domain, sizeof u.Domain);
  CopyBounded(u.Password, password, sizeof u.Password);
  CopyBounded(u.Account, alias, sizeof u.Account);
  u.Flags = flags;
  ASSERT_GE(TVR_DB_SaveUser(MailDb(), &u), 0) << alias;
}

}  // namespace control_test
