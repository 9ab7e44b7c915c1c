// A user's password changed by any save: the files a tool kept his old
// password in go, on the flat files (passwords scrambled or not) and in the
// ODBC tables alike, and every other file stays - one holding another
// password, another domain's admin's, one of a save that changed no
// password. So do a deleted user's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/new_password.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/temp_home.h"
#include "userdb/backend.h"
#include "userdb/tvr_db.h"

namespace {

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

enum class Store { Flat, FlatScrambled, Sqlite, Postgres };

std::string StoreName(const testing::TestParamInfo<Store>& info) {
  switch (info.param) {
    case Store::Flat: return "Flat";
    case Store::FlatScrambled: return "FlatScrambled";
    case Store::Sqlite: return "SQLite";
    case Store::Postgres: return "PostgreSQL";
  }
  return "";
}

constexpr char kHome[] = "home.test";

class OutdatedPasswordFiles : public testing::TestWithParam<Store> {
 protected:
  void SetUp() override {
    config_ = home_ / "config";
    ASSERT_TRUE(platform::MakeDirs(config_));
    ServerSettingsBlock b;
    b.ConfigPath = config_;
    b.Domain = kHome;
    SetServerSettings(b);
    const bool flat = GetParam() == Store::Flat || GetParam() == Store::FlatScrambled;
    if (!flat) {
      src_ = std::make_unique<OdbcTestSource>(GetParam() == Store::Sqlite ? Driver::Sqlite : Driver::Postgres);
      if (!src_->available()) GTEST_SKIP() << "TAVRIN_TEST_PG_PORT not set: no PostgreSQL";
      ASSERT_TRUE(userdb::OdbcCreateUserTable(src_->connect().c_str()));
    }
    ASSERT_NE(TVR_DB_InitDatabase(flat ? BackendFiles : BackendOdbc, flat ? config_.c_str() : src_->connect().c_str(),
                                  0, GetParam() == Store::FlatScrambled),
              0);
    ROUTESTRUCT r;
    TVR_DB_GetFirstRoute(1, &r);  // no domain filter left from before
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    SetServerSettings(ServerSettingsBlock{});
  }

  void Add(const char* alias, const char* domain, const char* password) {
    USERSTRUCT u{};
    CopyBounded(u.Alias, alias, sizeof u.Alias);
    CopyBounded(u.Domain, domain, sizeof u.Domain);
    CopyBounded(u.Name, alias, sizeof u.Name);
    CopyBounded(u.Password, password, sizeof u.Password);
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0) << alias << "@" << domain;
  }
  USERSTRUCT Stored(const char* alias, const char* domain) {
    USERSTRUCT u{};
    char d[128];
    CopyBounded(d, domain, sizeof d);
    EXPECT_TRUE(TVR_DB_GetUser(1, alias, d, &u)) << alias << "@" << domain;
    return u;
  }
  std::string Put(const std::string& name, const std::string& text) {
    const std::string path = config_ + "/" + name;
    EXPECT_TRUE(platform::WriteFileAtomic(path, text, 0600));
    return path;
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  tavrin_test::TempHome home_;
  std::string config_;
  std::unique_ptr<OdbcTestSource> src_;
};

TEST_P(OutdatedPasswordFiles, GoWhenTheyHoldTheOldPasswordAndStayOtherwise) {
  Add("bob", kHome, "bob-made-1");
  Add("carl", kHome, "carl-old");
  Add("admin", kHome, "admin-made");
  Add("admin", "other.test", "admin-made");
  const std::string bob = Put("bob@home.test.password", "bob-made-1\n");
  const std::string carl = Put("carl@home.test.password", "not carl's password\n");
  const std::string admin = Put("admin.password", "admin-made\n");
  const std::string otherAdmin = Put("admin@other.test.password", "admin-made");  // no line end: a hand-made file

  struct Step {
    const char* what;
    const char* alias;
    const char* domain;
    const char* password;  // null: another field changes
    std::vector<std::pair<std::string, bool>> files;  // a file, and whether it is there afterwards
  };
  const Step steps[] = {
      {"a save that changes no password", "bob", kHome, nullptr, {{bob, true}}},
      {"a file holding another password", "carl", kHome, "carl-new", {{carl, true}}},
      {"another domain's admin: its own file goes, the home's admin's stays", "admin", "other.test", "other-new",
       {{otherAdmin, false}, {admin, true}}},
      {"the file of the old password", "bob", kHome, "bob-chosen", {{bob, false}}},
      {"the home's admin", "admin", kHome, "admin-chosen", {{admin, false}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    USERSTRUCT u = Stored(s.alias, s.domain);
    if (s.password != nullptr)
      CopyBounded(u.Password, s.password, sizeof u.Password);
    else
      CopyBounded(u.Name, "Another Name", sizeof u.Name);
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
    for (const auto& [file, there] : s.files) EXPECT_EQ(Exists(file), there) << file;
    if (s.password != nullptr) {
      EXPECT_EQ(std::string(Stored(s.alias, s.domain).Password), s.password);
    }
  }
  // A made password written for the new one before its save stays.
  const std::string made = Put("carl@home.test.password", "carl-made-2\n");
  USERSTRUCT c = Stored("carl", kHome);
  CopyBounded(c.Password, "carl-made-2", sizeof c.Password);
  ASSERT_GE(TVR_DB_SaveUser(1, &c), 0);
  EXPECT_TRUE(Exists(made));
  // A link is never followed: the file it names stays, whatever it holds.
  const std::string target = Put("elsewhere.txt", "carl-made-2\n");
  ASSERT_EQ(::unlink(made.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), made.c_str()), 0);
  CopyBounded(c.Password, "carl-3", sizeof c.Password);
  ASSERT_GE(TVR_DB_SaveUser(1, &c), 0);
  EXPECT_TRUE(Exists(made));
  EXPECT_TRUE(Exists(target));
}

// A user moved into another domain under his Id with a new password: the
// file of his old address that held the password he had goes.
TEST_P(OutdatedPasswordFiles, GoWhenTheirUserMovesToAnotherDomain) {
  Add("gil", kHome, "gil-made");
  const std::string gil = Put("gil@home.test.password", "gil-made\n");
  USERSTRUCT u = Stored("gil", kHome);
  CopyBounded(u.Domain, "other.test", sizeof u.Domain);
  CopyBounded(u.Password, "gil-chosen", sizeof u.Password);
  ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
  EXPECT_EQ(Stored("gil", "other.test").Id, u.Id);
  EXPECT_FALSE(Exists(gil));
}

// A user deleted takes his files with him - those that hold his password
// as stored; a file holding another one, and another user's, stay.
TEST_P(OutdatedPasswordFiles, GoWithTheirUserWhenTheyHoldHisPassword) {
  Add("dan", kHome, "dan-made");
  Add("eve", kHome, "eve-made");
  Add("admin", kHome, "admin-made");
  const std::string dan = Put("dan@home.test.password", "dan-made\n");
  const std::string eve = Put("eve@home.test.password", "written anew\n");
  const std::string admin = Put("admin.password", "admin-made\n");
  const std::string kept = Put("fay@home.test.password", "dan-made\n");
  for (const char* alias : {"dan", "eve", "admin"}) {
    USERSTRUCT u = Stored(alias, kHome);
    // What the caller holds of the password does not decide: the store does.
    CopyBounded(u.Password, "stale", sizeof u.Password);
    ASSERT_EQ(TVR_DB_DeleteUser(1, &u), 1) << alias;
  }
  EXPECT_FALSE(Exists(dan));
  EXPECT_TRUE(Exists(eve));
  EXPECT_FALSE(Exists(admin));
  EXPECT_TRUE(Exists(kept));
}

INSTANTIATE_TEST_SUITE_P(Stores, OutdatedPasswordFiles,
                         testing::Values(Store::Flat, Store::FlatScrambled, Store::Sqlite, Store::Postgres), StoreName);

}  // namespace
