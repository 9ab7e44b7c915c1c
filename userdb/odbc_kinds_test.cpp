// Every record kind through the TVR_DB_ interface on the ODBC back end:
// SQLite always, PostgreSQL when the test command started one. The same
// walk as the flat-file kinds test, with the ODBC store's own answers
// (saves return 0, listings follow creation order).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <type_traits>

#include "tests/odbc/odbc_test_source.h"
#include "userdb/backend.h"
#include "userdb/tvr_db_test_support.h"

namespace userdb_test {
namespace {

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

// What the ODBC store gives back of a saved sample: a text responder's
// FileName column carries its date words and a route's DLLName column its
// ETRN node, so those two fields come back empty.
template <class R>
R AsTheStoreKeepsIt(R r) {
  if constexpr (std::is_same_v<R, AUTOSTRUCT>) {
    EXPECT_NE(r.Flags & AutoFlagText, 0);
    std::memset(r.FileName, 0, sizeof r.FileName);
  }
  if constexpr (std::is_same_v<R, ROUTESTRUCT>) {
    EXPECT_EQ(r.Flags & RouteFlagFilterDll, 0);
    std::memset(r.DLLName, 0, sizeof r.DLLName);
  }
  return r;
}

template <class R>
class OdbcEveryKind : public ::testing::Test {
 protected:
  // Runs `body` once per available driver on a fresh, opened database.
  template <class F>
  void ForEachDriver(F body) {
    for (Driver d : {Driver::Sqlite, Driver::Postgres}) {
      SCOPED_TRACE(tavrin_odbc_test::DriverName(d));
      OdbcTestSource src(d);
      if (!src.available()) continue;
      ASSERT_TRUE(TVR_DB_CreateUserTable(src.connect().c_str()));
      ASSERT_NE(TVR_DB_InitDatabase(BackendOdbc, src.connect().c_str(), 0, true), 0);
      ROUTESTRUCT r;
      TVR_DB_GetFirstRoute(1, &r);  // empties the shared filter
      body();
      TVR_DB_CloseDatabase(nullptr);
    }
  }
};

using Kinds = ::testing::Types<DOMAINSTRUCT, USERSTRUCT, LISTSTRUCT, AUTOSTRUCT, EXECSTRUCT, ACCOUNTSTRUCT,
                               ROUTESTRUCT>;
TYPED_TEST_SUITE(OdbcEveryKind, Kinds);

TYPED_TEST(OdbcEveryKind, CreateListFindChangeDelete) {
  using R = TypeParam;
  using K = Kind<R>;
  this->ForEachDriver([] {
    R c = K::Make("charlie", "one.org"), a = K::Make("alpha", "one.org"),
      b = K::Make("bravo", "two.org");
    EXPECT_EQ(K::Save(&c), 0);
    EXPECT_EQ(K::Save(&a), 0);
    EXPECT_EQ(K::Save(&b), 0);
    std::set<int32_t> ids{c.Id, a.Id, b.Id};
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_GT(*ids.begin(), 0);

    // Listings follow the Ids: creation order, not key order.
    EXPECT_EQ(ListKeys<R>(nullptr), (std::vector<std::string>{"charlie", "alpha", "bravo"}));
    if constexpr (K::kHasDomain) {
      EXPECT_EQ(ListKeys<R>("one.org"), (std::vector<std::string>{"charlie", "alpha"}));
      R r;
      EXPECT_TRUE(K::Pos(0, "two.org", &r));
      EXPECT_STREQ(K::Key(r), "bravo");
      EXPECT_FALSE(K::Pos(1, "two.org", &r));
    }

    R found;
    char domain[128] = "";
    ASSERT_TRUE(K::Get("bravo", domain, &found));
    EXPECT_EQ(found.Id, b.Id);
    EXPECT_EQ(userdb::EncodeRecord(found), userdb::EncodeRecord(AsTheStoreKeepsIt(b)))
        << "every other field comes back as saved";
    EXPECT_STREQ(domain, "") << "the ODBC store does not write the domain buffer";
    if constexpr (K::kHasDomain) {
      char other[128] = "one.org";
      EXPECT_FALSE(K::Get("bravo", other, &found));
    }
    EXPECT_FALSE(K::Get("delta", nullptr, &found));

    // Change: the row with the Id is updated; no second row.
    std::strcpy(K::Changeable(b), "second");
    EXPECT_EQ(K::Save(&b), 0);
    ASSERT_TRUE(K::Get("bravo", nullptr, &found));
    EXPECT_STREQ(K::Changeable(found), "second");
    EXPECT_EQ(found.Id, b.Id);
    EXPECT_EQ(ListKeys<R>(nullptr).size(), 3u);

    // Delete by Id; deleting again still runs the statement and answers 1.
    R gone = b;
    EXPECT_EQ(K::Delete(&gone), 1);
    EXPECT_FALSE(K::Get("bravo", nullptr, &found));
    EXPECT_EQ(ListKeys<R>(nullptr), (std::vector<std::string>{"charlie", "alpha"}));
    R again = b;
    EXPECT_EQ(K::Delete(&again), 1);
    EXPECT_EQ(ListKeys<R>(nullptr).size(), 2u);
  });
}

TYPED_TEST(OdbcEveryKind, TildeKeysAreFoundButNeverListed) {
  using R = TypeParam;
  using K = Kind<R>;
  this->ForEachDriver([] {
    R hidden = K::Make("~hidden", "one.org"), shown = K::Make("shown", "one.org");
    ASSERT_EQ(K::Save(&hidden), 0);
    ASSERT_EQ(K::Save(&shown), 0);
    EXPECT_EQ(ListKeys<R>(nullptr), std::vector<std::string>{"shown"});
    R r;
    EXPECT_TRUE(K::Get("~hidden", nullptr, &r));
  });
}

TEST(OdbcInterface, AuthenticationAndClosedDatabase) {
  for (Driver d : {Driver::Sqlite, Driver::Postgres}) {
    SCOPED_TRACE(tavrin_odbc_test::DriverName(d));
    OdbcTestSource src(d);
    if (!src.available()) continue;
    ASSERT_TRUE(TVR_DB_CreateUserTable(src.connect().c_str()));
    ASSERT_TRUE(TVR_DB_CheckUserTable(src.connect().c_str()));
    ASSERT_NE(TVR_DB_InitDatabase(BackendOdbc, src.connect().c_str(), 0, true), 0);
    USERSTRUCT u{};
    Set(u.Alias, "bob");
    Set(u.Domain, "one.org");
    Set(u.Account, "bob1");
    Set(u.Password, "Secret");
    ASSERT_EQ(TVR_DB_SaveUser(1, &u), 0);
    USERSTRUCT r;
    EXPECT_TRUE(TVR_DB_UserAuthenticate(1, "bob1", "Secret", &r));
    EXPECT_STREQ(r.Password, "Secret");
    EXPECT_FALSE(TVR_DB_UserAuthenticate(1, "bob1", "secret", &r)) << "the stored scrambled forms differ";
    EXPECT_FALSE(TVR_DB_UserAuthenticate(1, "bob1", EmptyPasswordToken, &r));
    EXPECT_TRUE(TVR_DB_GetUserByAccount(1, "bob1", &r));
    TVR_DB_CloseDatabase(nullptr);
    EXPECT_FALSE(TVR_DB_GetUser(1, "bob", nullptr, &r));
    EXPECT_EQ(TVR_DB_SaveUser(1, &u), -1);
  }
}

TEST(OdbcInterface, UnreachableSourceFailsInitAndEveryCall) {
  EXPECT_EQ(TVR_DB_InitDatabase(BackendOdbc, "DSN=no_such_source_here;UID=a;PWD=b", 0, false), 0);
  DOMAINSTRUCT d{};
  Set(d.Name, "one.org");
  EXPECT_EQ(TVR_DB_SaveDomain(1, &d), -1);
  EXPECT_FALSE(TVR_DB_GetDomain(1, "one.org", &d));
  EXPECT_EQ(TVR_DB_DeleteDomain(1, &d), 0);
  EXPECT_FALSE(TVR_DB_GetFirstDomain(1, &d));
  TVR_DB_CloseDatabase(nullptr);
}

}  // namespace
}  // namespace userdb_test
