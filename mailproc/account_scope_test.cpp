// Which account a user's MailAccount reaches: the own domain's, else the
// global one, never another domain's - on the flat files and over ODBC.
#include "mailproc/account_scope.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/address.h"
#include "common/settings.h"
#include "mailproc/maildb.h"
#include "platform/home.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/temp_home.h"
#include "userdb/tvr_db.h"

namespace {

class AccountScopeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    ASSERT_TRUE(platform::MakeDirs(g.ConfigPath));
    SetServerSettings(g);
    tavrin_odbc_test::OpenTestUserDatabase(GetParam(), g.ConfigPath, odbc_);
    if (HasFatalFailure()) return;
    SetMailDatabaseHandle(1);
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock());
  }

  static void Add(const char* name, const char* domain, const char* host, int32_t flags = 0) {
    ACCOUNTSTRUCT a{};
    CopyBounded(a.Name, name, sizeof a.Name);
    CopyBounded(a.Domain, domain, sizeof a.Domain);
    CopyBounded(a.Host, host, sizeof a.Host);
    a.Flags = flags;
    ASSERT_GE(TVR_DB_SaveAccount(MailDb(), &a), 0);
  }

  tavrin_test::TempHome home_;
  std::unique_ptr<tavrin_odbc_test::OdbcTestSource> odbc_;
};

TEST_P(AccountScopeTest, AUserReachesHisDomainsAccountElseTheGlobalOne) {
  // Stored in this order: another domain's "isp" comes first in any listing.
  Add("isp", "aaa.test", "attacker.example");
  Add("isp", "local.test", "isp.example");
  Add("acc", "local.test", "boss.example");
  Add("corp", "", "global.example", AccountFlagGlobal);
  Add("corp", "own.test", "own.example");
  Add("hub", "x.test", "hub.example", AccountFlagGlobal);

  struct Case {
    const char* name;
    const char* userDomain;
    const char* host;  // of the account reached; "" for none
  } cases[] = {
      {"isp", "local.test", "isp.example"},
      {"ISP", "LOCAL.test", "isp.example"},
      {"isp", "aaa.test", "attacker.example"},
      {"isp", "other.test", ""},   // two domains have one, neither is his
      {"acc", "other.test", ""},   // the attack: another domain's account
      {"corp", "local.test", "global.example"},
      {"corp", "own.test", "own.example"},  // the domain's own comes first
      {"hub", "local.test", "hub.example"},  // marked global though it has a domain
      {"none", "local.test", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " for " + c.userDomain);
    ACCOUNTSTRUCT a{};
    const bool found = AccountForDomain(c.name, c.userDomain, &a);
    EXPECT_EQ(found, c.host[0] != '\0');
    if (found) {
      EXPECT_STREQ(a.Host, c.host);
    }
  }

  ACCOUNTSTRUCT isp{}, acc{}, corp{};
  ASSERT_TRUE(ReadAccountOfDomain("isp", "local.test", &isp));
  ASSERT_TRUE(ReadAccountOfDomain("acc", "local.test", &acc));
  ASSERT_TRUE(ReadAccountOfDomain("corp", "", &corp));
  EXPECT_FALSE(ReadAccountOfDomain("acc", "", &acc));
  EXPECT_TRUE(AccountServesDomain(isp, "local.test"));
  EXPECT_FALSE(AccountServesDomain(isp, "aaa.test"));
  EXPECT_FALSE(AccountServesDomain(acc, "other.test"));
  EXPECT_TRUE(AccountServesDomain(corp, "local.test"));
  EXPECT_FALSE(AccountServesDomain(corp, "own.test"));  // own.test's own stands before it
}

INSTANTIATE_TEST_SUITE_P(Backends, AccountScopeTest, ::testing::Values("files", "sqlite"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
