// One record per key on every store: a save changes the stored record of
// its key only under that record's Id, never stores a second record of a
// key, and never turns into a new record or a rename of the record another
// Id names. Every table kind, on the flat files, SQLite and (when the test
// command started one) PostgreSQL.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/home.h"
#include "tests/odbc/odbc_test_source.h"
#include "userdb/flatfile_index.h"
#include "userdb/tvr_db_test_support.h"

namespace userdb_test {
namespace {

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

enum class Store { Files, Sqlite, Postgres };

const char* StoreName(Store s) { return s == Store::Files ? "files" : s == Store::Sqlite ? "SQLite" : "PostgreSQL"; }

template <class R>
class OneRecordPerKey : public ::testing::Test {
 protected:
  // Opens `store` on a fresh database; false when it is not there
  // (PostgreSQL without a server).
  bool Open(Store store) {
    source_.reset();
    if (store == Store::Files) {
      dir_ = home_ / ("config-" + std::to_string(++opened_));
      EXPECT_TRUE(platform::MakeDirs(dir_));
      EXPECT_EQ(TVR_DB_InitDatabase(BackendFiles, dir_.c_str(), 0, false), 1);
    } else {
      source_ = std::make_unique<OdbcTestSource>(store == Store::Sqlite ? Driver::Sqlite : Driver::Postgres);
      if (!source_->available()) return false;
      const std::string cs = source_->connect();
      EXPECT_TRUE(TVR_DB_CreateUserTable(cs.c_str()));
      EXPECT_NE(TVR_DB_InitDatabase(BackendOdbc, cs.c_str(), 0, false), 0);
    }
    ROUTESTRUCT r;
    TVR_DB_GetFirstRoute(1, &r);  // no domain filter left from before
    return true;
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    source_.reset();
  }

  // How many stored records hold `key` in `domain` (every domain for kinds without one).
  static int Count(const std::string& key, const std::string& domain) {
    int n = 0;
    R r;
    for (bool ok = Kind<R>::First(&r, nullptr); ok; ok = Kind<R>::Next(&r)) {
      const char* d = records::DomainOf(r);
      if (userdb::KeyEqual(Kind<R>::Key(r), key) && (!d || userdb::KeyEqual(d, domain))) ++n;
    }
    return n;
  }
  // The stored record of `key` in `domain`.
  static R Stored(const std::string& key, const std::string& domain) {
    R r{};
    char d[128];
    Set(d, domain);
    EXPECT_TRUE(Kind<R>::Get(key.c_str(), Kind<R>::kHasDomain ? d : nullptr, &r)) << key;
    return r;
  }

  tavrin_test::TempHome home_;
  std::string dir_;
  int opened_ = 0;
  std::unique_ptr<OdbcTestSource> source_;
};

using Kinds = ::testing::Types<DOMAINSTRUCT, USERSTRUCT, LISTSTRUCT, AUTOSTRUCT, EXECSTRUCT, ACCOUNTSTRUCT,
                               ROUTESTRUCT>;
TYPED_TEST_SUITE(OneRecordPerKey, Kinds);

TYPED_TEST(OneRecordPerKey, ASaveActsOnlyOnTheRecordOfItsKeyAndId) {
  using R = TypeParam;
  using K = Kind<R>;
  for (Store store : {Store::Files, Store::Sqlite, Store::Postgres}) {
    SCOPED_TRACE(StoreName(store));
    if (!this->Open(store)) continue;
    R alpha = K::Make("alpha", "one.test"), bravo = K::Make("bravo", "one.test");
    ASSERT_GE(K::Save(&alpha), 0);
    ASSERT_GE(K::Save(&bravo), 0);
    const int32_t unused = alpha.Id + bravo.Id + 7777;  // no record has it

    enum Outcome { Refused, Changed, Added, Moved };
    struct Case {
      const char* what;
      const char* key;
      const char* domain;
      int32_t id;
      Outcome outcome;
      std::string reason;  // the start of the refusal
    } cases[] = {
        {"a new record under a stored key", "ALPHA", "one.test", 0, Refused, " is stored already (Id " + std::to_string(alpha.Id) + ")"},
        {"a stored key under another record's Id", "alpha", "one.test", bravo.Id, Refused, " is stored already"},
        {"a new key under another record's Id", "charlie", "one.test", alpha.Id, Refused,
         "Id " + std::to_string(alpha.Id) + " names "},
        {"a stored key under its own Id", "alpha", "one.test", alpha.Id, Changed, ""},
        {"a new key under an Id no record has", "delta", "one.test", unused, Added, ""},
        {"a new key as a new record", "echo", "one.test", 0, Added, ""},
        {"the same name in another domain under its Id", "alpha", "two.test", alpha.Id,
         K::kHasDomain ? Moved : Changed, ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      R r = K::Make(c.key, c.domain);
      r.Id = c.id;
      Set(r.*kChangeable<R>, std::string("by ") + c.what);
      const int result = K::Save(&r);
      const std::string refusal = TVR_DB_GetLastRefusal(1);
      if (c.outcome == Refused) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(r.Id, c.id) << "a refused save keeps the Id it named";
        EXPECT_NE(refusal.find(c.reason), std::string::npos) << refusal;
        EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk) << "a refusal is an answer";
      } else {
        EXPECT_GE(result, 0) << refusal;
        EXPECT_EQ(refusal, "");
      }
      if (c.outcome == Added) {
        EXPECT_NE(r.Id, c.id);
        EXPECT_EQ(this->Count(c.key, c.domain), 1);
        EXPECT_EQ(this->Stored(c.key, c.domain).Id, r.Id);
      }
      if (c.outcome == Changed || c.outcome == Moved) {
        EXPECT_EQ(r.Id, c.id);
        R stored = this->Stored(c.key, c.domain);
        EXPECT_EQ(stored.Id, c.id);
        EXPECT_EQ(std::string(K::Changeable(stored)), std::string("by ") + c.what);
      }
      // Whatever came of it: alpha and bravo are there once each, and
      // only the save naming alpha's Id under its name changed alpha.
      const char* alphaDomain = c.outcome == Moved ? "two.test" : "one.test";
      EXPECT_EQ(this->Count("alpha", alphaDomain), 1);
      EXPECT_EQ(this->Count("bravo", "one.test"), 1);
      EXPECT_EQ(this->Stored("bravo", "one.test").Id, bravo.Id);
      EXPECT_EQ(this->Count("charlie", "one.test"), 0);
    }
    if constexpr (K::kHasDomain) {
      EXPECT_EQ(this->Count("alpha", "one.test"), 0) << "moved, not copied";
    }
    TVR_DB_CloseDatabase(nullptr);
  }
}

// Writers adding one new key at the same moment (threads of one process and
// a second process, as two services would): one of them stores it, the
// others are refused. The store decides under the lock the save is made
// under, so no writer ever finds the key free after another added it.
TEST(OneRecordPerKeyRace, WritersOfOneNewKeyStoreItOnce) {
  tavrin_test::TempHome home;
  const std::string dir = home / "config";
  ASSERT_TRUE(platform::MakeDirs(dir));
  constexpr int kKeys = 40, kThreads = 6;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // Parent and child save the same keys; each counts what it stored.
  int stored = 0;
  ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, dir.c_str(), 0, false), 1);
  for (int k = 0; k < kKeys; ++k) {
    std::atomic<int> ok{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        USERSTRUCT u = Kind<USERSTRUCT>::Make("user" + std::to_string(k), t % 2 ? "race.test" : "RACE.test");
        start.arrive_and_wait();
        if (TVR_DB_SaveUser(1, &u) >= 0) ++ok;
      });
    for (auto& th : threads) th.join();
    stored += ok.load();
  }
  TVR_DB_CloseDatabase(nullptr);
  if (child == 0) _exit(stored > kKeys ? 1 : 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, dir.c_str(), 0, false), 1);
  for (int k = 0; k < kKeys; ++k) {
    int n = 0;
    USERSTRUCT u;
    for (int pos = 0; TVR_DB_GetUserPos(1, pos, nullptr, &u); ++pos)
      if (std::string(u.Alias) == "user" + std::to_string(k)) ++n;
    EXPECT_EQ(n, 1) << "user" << k;
  }
  TVR_DB_CloseDatabase(nullptr);
}

}  // namespace
}  // namespace userdb_test
