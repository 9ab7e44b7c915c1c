#include "mailproc/localaddr.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/records.h"
#include "common/settings.h"
#include "platform/accounts.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace {

template <size_t N>
void Set(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::strncpy(field, text.c_str(), N - 1);
}

template <class R>
R Zeroed() {
  R r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  return r;
}

// A real flat-file database in a temporary home:
//   alpha.test  admin aliases "admin;web*", list-server alias "listserv";
//               user jane, list fans
//   beta.test   system accounts of group `group_` are its users;
//               user bob, program alias run, and a list named like the
//               system account (which the account must win over)
class LocalAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_nt_ = IsWindowsNt;
    IsWindowsNt = true;
    ServerSettingsBlock g;
    g.HostName = "mail.host.test";
    g.AdministratorName = "postmaster";
    g.ConfigPath = home_ / "config";
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath));
    SetServerSettings(g);
    ASSERT_NE(TVR_DB_InitDatabase(BackendFiles, g.ConfigPath.c_str(), 0, false), 0);

    // The running account and its primary group stand for a system account
    // of an account-linked domain.
    platform::AccountInfo me;
    ASSERT_TRUE(platform::LookupUser(CurrentUser(), me));
    account_ = me.name;
    std::vector<std::string> groups = platform::UserGroups(account_);
    ASSERT_FALSE(groups.empty());
    group_ = groups.front();

    auto alpha = Zeroed<DOMAINSTRUCT>();
    Set(alpha.Name, "alpha.test");
    Set(alpha.AdminAlias, "admin;web*");
    Set(alpha.ListservAlias, "listserv");
    ASSERT_GE(TVR_DB_SaveDomain(1, &alpha), 0);
    auto beta = Zeroed<DOMAINSTRUCT>();
    Set(beta.Name, "beta.test");
    Set(beta.NTAccount, group_);
    beta.Flags = DomainFlagNtUsers;
    ASSERT_GE(TVR_DB_SaveDomain(1, &beta), 0);

    SaveUser("jane", "alpha.test");
    SaveUser("bob", "beta.test");
    SaveList("fans", "alpha.test");
    SaveList(account_, "beta.test");
    auto exec = Zeroed<EXECSTRUCT>();
    Set(exec.Alias, "run");
    Set(exec.Domain, "beta.test");
    Set(exec.Application, "/bin/true");
    ASSERT_GE(TVR_DB_SaveExec(1, &exec), 0);
  }

  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
    IsWindowsNt = saved_nt_;
  }

  static std::string CurrentUser() {
    const char* user = std::getenv("USER");
    return user && *user ? user : "root";
  }
  static void SaveUser(const std::string& alias, const std::string& domain) {
    auto u = Zeroed<USERSTRUCT>();
    Set(u.Alias, alias);
    Set(u.Domain, domain);
    Set(u.Mailbox, alias);
    Set(u.Account, alias);
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
  }
  static void SaveList(const std::string& alias, const std::string& domain) {
    auto l = Zeroed<LISTSTRUCT>();
    Set(l.Alias, alias);
    Set(l.Domain, domain);
    ASSERT_GE(TVR_DB_SaveList(1, &l), 0);
  }

  tavrin_test::TempHome home_;
  bool saved_nt_ = true;
  std::string account_, group_;
};

struct Case {
  std::string local;
  std::string domain;
  bool searchAll;
  LocalAddressKind kind;
  std::string reported;  // the domain argument afterwards
};

TEST_F(LocalAddressTest, Table) {
  const Case cases[] = {
      // The host's own name: the administrator name and any unknown local part.
      {"postmaster", "mail.host.test", false, AddrAdministrator, "mail.host.test"},
      {"PostMaster", "MAIL.HOST.TEST", false, AddrAdministrator, "MAIL.HOST.TEST"},
      {"whoever", "mail.host.test", false, AddrAdministrator, "mail.host.test"},
      // A user in its own domain keeps the domain; found elsewhere, it is reported.
      {"jane", "alpha.test", false, AddrUser, "alpha.test"},
      {"JANE", "Alpha.Test", false, AddrUser, "Alpha.Test"},
      {"jane", "", true, AddrUser, "alpha.test"},
      {"bob", "mail.host.test", true, AddrUser, "beta.test"},
      {"bob", "alpha.test", true, AddrUser, "beta.test"},
      {"bob", "alpha.test", false, AddrUser, "alpha.test"},  // known domain, nothing else
      // Unknown local parts: a known domain takes them, an unknown one does not.
      {"nobody", "alpha.test", false, AddrUser, "alpha.test"},
      {"nobody", "unknown.test", false, AddrUnknown, "unknown.test"},
      {"nobody", "", true, AddrUnknown, ""},
      // An unknown domain that is not the host: no other domain is searched.
      {"bob", "unknown.test", true, AddrUnknown, "unknown.test"},
      // The domain's aliases, lists and programs.
      {"admin", "alpha.test", false, AddrAdministrator, "alpha.test"},
      {"webmaster", "alpha.test", false, AddrAdministrator, "alpha.test"},
      {"listserv", "alpha.test", false, AddrListServer, "alpha.test"},
      {"fans", "alpha.test", false, AddrList, "alpha.test"},
      {"fans", "", true, AddrList, "alpha.test"},
      {"run", "beta.test", false, AddrExec, "beta.test"},
      {"run", "alpha.test", true, AddrExec, "beta.test"},
      // The whole administrator name with no domain at all.
      {"postmaster", "", false, AddrAdministrator, ""},
  };
  for (const Case& c : cases) {
    std::string domain = c.domain;
    EXPECT_EQ(ResolveLocalAddress(c.local, &domain, c.searchAll), c.kind)
        << c.local << "@" << c.domain << " all=" << c.searchAll;
    EXPECT_EQ(domain, c.reported) << c.local << "@" << c.domain << " all=" << c.searchAll;
  }
  EXPECT_EQ(ResolveLocalAddress("jane", nullptr, true), AddrUser);
  EXPECT_EQ(ResolveLocalAddress("postmaster", nullptr, false), AddrAdministrator);
}

TEST_F(LocalAddressTest, SystemAccountsOfALinkedDomainComeFirst) {
  // A list of the same name exists in beta.test; the account wins.
  std::string domain = "beta.test";
  EXPECT_EQ(ResolveLocalAddress(account_, &domain, false), AddrNtAccount);
  domain = "alpha.test";
  EXPECT_EQ(ResolveLocalAddress(account_, &domain, true), AddrNtAccount);
  EXPECT_EQ(domain, "beta.test");
  // With no domain the first look is into every domain's lists, programs and
  // users at once, before any domain's accounts.
  domain = "";
  EXPECT_EQ(ResolveLocalAddress(account_, &domain, true), AddrList);
  EXPECT_EQ(domain, "beta.test");
  // Not a member: an unknown local part of a known domain.
  domain = "beta.test";
  EXPECT_EQ(ResolveLocalAddress("no-such-system-user", &domain, false), AddrUser);

  // The desktop builds have no system accounts: the list answers instead.
  IsWindowsNt = false;
  domain = "beta.test";
  EXPECT_EQ(ResolveLocalAddress(account_, &domain, false), AddrList);
}

TEST_F(LocalAddressTest, CheckNtAccount) {
  platform::AccountInfo me;
  ASSERT_TRUE(platform::LookupUser(account_, me));

  std::string fullName = "unchanged";
  EXPECT_EQ(CheckNtAccount(account_, &fullName, group_, true), 1);
  EXPECT_EQ(fullName, me.fullName);
  EXPECT_EQ(CheckNtAccount(account_, nullptr, "no-such-group-here", true), 0);
  EXPECT_EQ(CheckNtAccount("no-such-system-user", nullptr, group_, true), 0);

  // Without the group check only the full name is wanted: always 1.
  fullName = "unchanged";
  EXPECT_EQ(CheckNtAccount("no-such-system-user", &fullName, "", false), 1);
  EXPECT_EQ(fullName, "unchanged");

  IsWindowsNt = false;
  EXPECT_EQ(CheckNtAccount(account_, &fullName, group_, true), 0);
  EXPECT_EQ(CheckNtAccount(account_, &fullName, group_, false), 0);
}

}  // namespace
