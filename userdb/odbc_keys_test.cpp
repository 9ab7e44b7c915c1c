// Several servers on one data source: record Ids drawn from the data source,
// keys the data source keeps unique and compares without regard to case,
// and calls that tell "not found" from "the database could not answer".
// SQLite always, PostgreSQL when the test command started one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/odbc.h"
#include "tests/odbc/odbc_test_source.h"
#include "userdb/backend.h"
#include "userdb/odbc_schema.h"
#include "userdb/tvr_db_test_support.h"

namespace userdb_test {
namespace {

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

USERSTRUCT User(const std::string& alias, const std::string& domain) {
  USERSTRUCT u = Kind<USERSTRUCT>::Make(alias, domain);
  Set(u.Account, alias);
  return u;
}

// Saves the kind's sample record under `key` as a new record.
template <class R>
int SaveNew(const std::string& key, const std::string& domain) {
  R r = Kind<R>::Make(key, domain);
  r.Id = 0;
  return Kind<R>::Save(&r);
}

class OdbcKeys : public testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    src_ = std::make_unique<OdbcTestSource>(GetParam());
    TAVRIN_REQUIRE_ODBC_SOURCE(*src_);
    ASSERT_TRUE(TVR_DB_CreateUserTable(cs()));
    ASSERT_NE(TVR_DB_InitDatabase(BackendOdbc, cs(), 0, false), 0);
    ROUTESTRUCT r;
    TVR_DB_GetFirstRoute(1, &r);  // empties the shared filter
  }
  void TearDown() override {
    TVR_DB_CloseDatabase(nullptr);
    src_.reset();
  }
  const char* cs() const { return connect_.empty() ? (connect_ = src_->connect()).c_str() : connect_.c_str(); }

  // A statement as another program would run it; the first column of the
  // first row, or "<...>" on failure.
  std::string Sql(const std::string& sql) {
    auto conn = OdbcConnection::Open(cs());
    if (!conn) return "<no connection>";
    OdbcStatement s(*conn);
    if (!s.Execute(sql)) return "<failed: " + s.error() + ">";
    std::string all;
    while (s.Fetch()) all += s.Text(1, 1000) + "\n";
    return all.empty() ? all : all.substr(0, all.size() - 1);
  }

  // A second store on the same data source, as a second server has it.
  std::unique_ptr<userdb::Backend> OtherServer() {
    userdb::BackendConfig c;
    c.kind = BackendOdbc;
    c.location = cs();
    auto b = userdb::CreateOdbcBackend(c);
    EXPECT_NE(b->Open(), 0);
    return b;
  }

  std::unique_ptr<OdbcTestSource> src_;
  mutable std::string connect_;
};

// Two processes creating records at once: every record gets an Id of its
// own, and deleting one deletes only that one.
TEST_P(OdbcKeys, IdsAreUniqueAcrossProcessesAndDeleteTakesOnlyItsOwn) {
  constexpr int kProcesses = 2, kThreads = 3, kEach = 20;
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A process of its own: its own connections and its own state.
      int failures = 0;
      if (TVR_DB_InitDatabase(BackendOdbc, cs(), 0, false) == 0) _exit(2);
      std::vector<std::thread> threads;
      std::atomic<int> bad{0};
      for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
          for (int i = 0; i < kEach; ++i) {
            USERSTRUCT u = User("p" + std::to_string(p) + "t" + std::to_string(t) + "n" + std::to_string(i), "a.test");
            if (TVR_DB_SaveUser(1, &u) != 0 || u.Id < 1) ++bad;
          }
        });
      for (auto& th : threads) th.join();
      failures += bad.load();
      TVR_DB_CloseDatabase(nullptr);
      _exit(failures ? 1 : 0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const int total = kProcesses * kThreads * kEach;
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Users"), std::to_string(total));
  EXPECT_EQ(Sql("SELECT COUNT(DISTINCT Id) FROM Users"), std::to_string(total));

  USERSTRUCT victim;
  ASSERT_TRUE(TVR_DB_GetUser(1, "p0t0n0", nullptr, &victim));
  EXPECT_EQ(TVR_DB_DeleteUser(1, &victim), 1);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Users"), std::to_string(total - 1));
  USERSTRUCT r;
  EXPECT_FALSE(TVR_DB_GetUser(1, "p0t0n0", nullptr, &r));
  EXPECT_TRUE(TVR_DB_GetUser(1, "p1t0n0", nullptr, &r));
}

// A data source made before the Id counter: the first new record gets an
// Id above every Id there (old programs took them from the clock), and an
// Id is never issued again, not even after its record was deleted.
TEST_P(OdbcKeys, IdsStartAboveOldRowsAndNeverComeAgain) {
  ASSERT_EQ(Sql("DROP TABLE RecordIds"), "");
  ASSERT_EQ(Sql("INSERT INTO Domains(Id,Name,Flags) VALUES(880000123,'old.test',0)"), "");
  DOMAINSTRUCT d = Kind<DOMAINSTRUCT>::Make("new.test", "");
  d.Id = 0;
  ASSERT_EQ(TVR_DB_SaveDomain(1, &d), 0);
  EXPECT_GT(d.Id, 880000123);
  const int32_t first = d.Id;
  ASSERT_EQ(TVR_DB_DeleteDomain(1, &d), 1);
  DOMAINSTRUCT again = Kind<DOMAINSTRUCT>::Make("new.test", "");
  again.Id = 0;
  ASSERT_EQ(TVR_DB_SaveDomain(1, &again), 0);
  EXPECT_GT(again.Id, first);
  // Made again, the tables keep the counter.
  ASSERT_TRUE(TVR_DB_CreateUserTable(cs()));
  DOMAINSTRUCT third = Kind<DOMAINSTRUCT>::Make("third.test", "");
  third.Id = 0;
  ASSERT_EQ(TVR_DB_SaveDomain(1, &third), 0);
  EXPECT_GT(third.Id, again.Id);
}

// The data source keeps each key once, compared without regard to case:
// a second record with a key that is there is refused, also when it comes
// from another server, also as a change of key.
TEST_P(OdbcKeys, SecondRecordWithAKeyThereIsRefused) {
  USERSTRUCT bob = User("Bob", "Example.test");
  ASSERT_EQ(TVR_DB_SaveUser(1, &bob), 0);
  struct Case {
    const char* what;
    const char* alias;
    const char* domain;
    int result;
  } cases[] = {
      {"same key", "Bob", "Example.test", -1},
      {"other case", "bob", "EXAMPLE.TEST", -1},
      {"same alias, other domain", "bob", "other.test", 0},
      {"other alias, same domain", "bobby", "example.test", 0},
  };
  for (const Case& c : cases) {
    USERSTRUCT u = User(c.alias, c.domain);
    EXPECT_EQ(TVR_DB_SaveUser(1, &u), c.result) << c.what;
    EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk) << c.what << ": a refusal is an answer";
  }
  // A change of key onto one that is taken is refused; the row stays as it was.
  USERSTRUCT bobby;
  ASSERT_TRUE(TVR_DB_GetUser(1, "bobby", nullptr, &bobby));
  Set(bobby.Alias, "BOB");
  Set(bobby.Domain, "example.test");
  EXPECT_EQ(TVR_DB_SaveUser(1, &bobby), -1);
  EXPECT_TRUE(TVR_DB_GetUser(1, "bobby", nullptr, &bobby));

  // Kinds keyed by name alone, and a global responder (empty domain).
  EXPECT_EQ(SaveNew<DOMAINSTRUCT>("one.test", ""), 0);
  EXPECT_EQ(SaveNew<DOMAINSTRUCT>("ONE.test", ""), -1);
  EXPECT_EQ(SaveNew<ROUTESTRUCT>("relay", ""), 0);
  EXPECT_EQ(SaveNew<ROUTESTRUCT>("Relay", ""), -1);
  EXPECT_EQ(SaveNew<AUTOSTRUCT>("away", ""), 0);
  EXPECT_EQ(SaveNew<AUTOSTRUCT>("AWAY", ""), -1);
  EXPECT_EQ(SaveNew<AUTOSTRUCT>("away", "example.test"), 0);

  // Two servers saving one new key at the same moment: exactly one wins.
  auto other = OtherServer();
  std::atomic<int> saved{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      USERSTRUCT u = User(t % 2 ? "race" : "RACE", "example.test");
      int r = t < 4 ? TVR_DB_SaveUser(1, &u) : other->Save(&u, "", nullptr);
      if (r == 0) ++saved;
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(saved.load(), 1);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Users WHERE lower(Alias)='race'"), "1");
}

// Keys, domain filters and login names compare without regard to case, as
// the flat store compares them.
TEST_P(OdbcKeys, KeysCompareWithoutRegardToCase) {
  USERSTRUCT u = User("user5", "scale.test");
  ASSERT_EQ(TVR_DB_SaveUser(1, &u), 0);
  USERSTRUCT other = User("amy", "other.test");
  ASSERT_EQ(TVR_DB_SaveUser(1, &other), 0);
  ASSERT_EQ(SaveNew<DOMAINSTRUCT>("scale.test", ""), 0);

  USERSTRUCT r;
  char dom[128] = "SCALE.Test";
  EXPECT_TRUE(TVR_DB_GetUser(1, "USER5", dom, &r));
  EXPECT_STREQ(r.Alias, "user5");
  EXPECT_TRUE(TVR_DB_GetUser(1, "User5", nullptr, &r));
  DOMAINSTRUCT rd;
  EXPECT_TRUE(TVR_DB_GetDomain(1, "Scale.TEST", &rd));
  EXPECT_EQ(ListKeys<USERSTRUCT>("SCALE.TEST"), std::vector<std::string>{"user5"});
  EXPECT_TRUE(TVR_DB_GetUserByAccount(1, "USER5", &r));
  EXPECT_TRUE(TVR_DB_UserAuthenticate(1, "User5", u.Password, &r));
  // The one text that keeps its case: a password.
  std::string upper = u.Password;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (upper != u.Password) {
    EXPECT_FALSE(TVR_DB_UserAuthenticate(1, "user5", upper.c_str(), &r));
  }
}

// The lookups compare what the key indexes hold, so the data source can
// answer them from the index instead of reading the table.
TEST_P(OdbcKeys, KeyLookupsAreServedByTheKeyIndex) {
  const userdb::OdbcTableNames& t = userdb::OdbcTableOf<USERSTRUCT>();
  std::string sql = "SELECT " + t.columns + " FROM Users WHERE " + t.keyMatch + " AND " + t.domainMatch;
  for (size_t at; (at = sql.find('?')) != std::string::npos;) sql.replace(at, 1, "'x'");
  std::string plan;
  if (GetParam() == Driver::Postgres) {
    auto conn = OdbcConnection::Open(cs());
    ASSERT_TRUE(conn);
    OdbcStatement s(*conn);
    // A table this small is read whole unless the planner is told not to.
    ASSERT_TRUE(s.Execute("SET enable_seqscan TO off"));
    ASSERT_TRUE(s.Execute("EXPLAIN " + sql)) << s.error();
    while (s.Fetch()) plan += s.Text(1, 1000) + "\n";
  } else {
    auto conn = OdbcConnection::Open(cs());
    ASSERT_TRUE(conn);
    OdbcStatement s(*conn);
    ASSERT_TRUE(s.Execute("EXPLAIN QUERY PLAN " + sql)) << s.error();
    while (s.Fetch()) plan += s.Text(4, 1000) + "\n";
  }
  std::string lower = plan;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(lower.find("users_key"), std::string::npos) << plan;
}

// Tables made before the keys existed get them when a store opens them;
// a table that holds a key twice keeps its rows and still opens.
TEST_P(OdbcKeys, OldTablesGetTheirKeysWhenOpened) {
  TVR_DB_CloseDatabase(nullptr);
  ASSERT_EQ(Sql("DROP INDEX Users_Key"), "");
  ASSERT_EQ(Sql("DROP INDEX Domains_Key"), "");
  ASSERT_EQ(Sql("INSERT INTO Domains(Id,Name,Flags) VALUES(1,'twice.test',0)"), "");
  ASSERT_EQ(Sql("INSERT INTO Domains(Id,Name,Flags) VALUES(2,'TWICE.test',0)"), "");
  ASSERT_NE(TVR_DB_InitDatabase(BackendOdbc, cs(), 0, false), 0);
  USERSTRUCT u = User("bob", "a.test");
  ASSERT_EQ(TVR_DB_SaveUser(1, &u), 0);
  USERSTRUCT again = User("BOB", "a.test");
  EXPECT_EQ(TVR_DB_SaveUser(1, &again), -1) << "the key index is back";
  DOMAINSTRUCT d;
  EXPECT_TRUE(TVR_DB_GetDomain(1, "twice.test", &d));
  EXPECT_EQ(d.Id, 1) << "the older of the two";
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM Domains"), "2");
}

// "Not found" and "could not answer" are told apart at the interface.
TEST_P(OdbcKeys, NotFoundIsToldFromUnavailable) {
  USERSTRUCT r;
  EXPECT_FALSE(TVR_DB_GetUser(1, "nobody", nullptr, &r));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk);
  USERSTRUCT u = User("bob", "a.test");
  ASSERT_EQ(TVR_DB_SaveUser(1, &u), 0);
  EXPECT_TRUE(TVR_DB_GetUser(1, "bob", nullptr, &r));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk);

  // A data source that cannot answer the statement (its table is gone).
  ASSERT_EQ(Sql("DROP TABLE Users"), "");
  const uint32_t before = TVR_DB_GetUnavailableCount(1);
  EXPECT_FALSE(TVR_DB_GetUser(1, "bob", nullptr, &r));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbUnavailable);
  EXPECT_EQ(TVR_DB_GetUnavailableCount(1), before + 1);
  EXPECT_FALSE(TVR_DB_GetFirstUser(1, &r, nullptr));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbUnavailable);
  // The status is per thread and per call.
  std::thread([&] { EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk); }).join();
  DOMAINSTRUCT d;
  EXPECT_FALSE(TVR_DB_GetDomain(1, "none.test", &d));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk);
  EXPECT_EQ(TVR_DB_GetUnavailableCount(1), before + 2) << "the count stays after an answer";

  // A data source that cannot be reached, and no database open at all.
  TVR_DB_CloseDatabase(nullptr);
  EXPECT_FALSE(TVR_DB_GetDomain(1, "none.test", &d));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbUnavailable);
  EXPECT_EQ(TVR_DB_InitDatabase(BackendOdbc, "DSN=no_such_source_here;UID=a;PWD=b", 0, false), 0);
  EXPECT_FALSE(TVR_DB_GetDomain(1, "none.test", &d));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbUnavailable);
}

// The records an address can name (list, program alias, user) are read
// together: the answers are those of three separate reads, a write of this
// server is seen at once, and a record another server adds is seen by the
// next question that is not part of the same lookup.
TEST_P(OdbcKeys, AddressRecordsReadTogetherAnswerAsSeparateReads) {
  ASSERT_EQ(SaveNew<EXECSTRUCT>("run", "a.test"), 0);
  USERSTRUCT bob = User("bob", "a.test");
  ASSERT_EQ(TVR_DB_SaveUser(1, &bob), 0);
  struct Case {
    const char* local;
    bool list, exec, user;
  } cases[] = {{"run", false, true, false}, {"bob", false, false, true}, {"BOB", false, false, true},
               {"nobody", false, false, false}};
  for (const Case& c : cases) {
    char d[128] = "A.test";
    LISTSTRUCT l;
    EXECSTRUCT e;
    USERSTRUCT u;
    EXPECT_EQ(TVR_DB_GetList(1, c.local, d, &l), c.list) << c.local;
    EXPECT_EQ(TVR_DB_GetExec(1, c.local, d, &e), c.exec) << c.local;
    EXPECT_EQ(TVR_DB_GetUser(1, c.local, d, &u), c.user) << c.local;
    EXPECT_STREQ(c.user ? u.Alias : "bob", "bob");
    EXPECT_STREQ(c.exec ? e.Alias : "run", "run");
  }
  // A change made here is seen by the very next question.
  char d[128] = "a.test";
  LISTSTRUCT l;
  USERSTRUCT u;
  EXPECT_FALSE(TVR_DB_GetList(1, "bob", d, &l));
  Set(bob.Name, "Robert");
  ASSERT_EQ(TVR_DB_SaveUser(1, &bob), 0);
  ASSERT_TRUE(TVR_DB_GetUser(1, "bob", d, &u));
  EXPECT_STREQ(u.Name, "Robert");
  // Another server adds a user to a domain of ours: a question asked again
  // reads again. (An address of a domain without its record that names
  // nothing may be answered from a read of a moment ago:
  // AnAddressNamingNothingIsRememberedAloneAndUntilAWrite.)
  ASSERT_EQ(SaveNew<DOMAINSTRUCT>("a.test", ""), 0);
  auto other = OtherServer();
  EXPECT_FALSE(TVR_DB_GetUser(1, "carl", d, &u));
  USERSTRUCT carl = User("carl", "a.test");
  ASSERT_EQ(other->Save(&carl, "", nullptr), 0);
  EXPECT_TRUE(TVR_DB_GetUser(1, "carl", d, &u));
  // A database that cannot answer answers nothing from an earlier read.
  EXPECT_FALSE(TVR_DB_GetList(1, "carl", d, &l));
  ASSERT_EQ(Sql("DROP TABLE Users"), "");
  EXPECT_FALSE(TVR_DB_GetList(1, "bob", d, &l));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbUnavailable);
  EXPECT_FALSE(TVR_DB_GetUser(1, "bob", d, &u));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbUnavailable);
}

// An address and its domain read in one statement answer as the four
// lookups do; what another server changes is seen by the next read; a
// source that cannot answer answers nothing.
TEST_P(OdbcKeys, AnAddressReadTogetherAnswersAsItsLookups) {
  ExpectAddressReadsAsSeparateLookups();
  DOMAINSTRUCT d;
  LISTSTRUCT l;
  EXECSTRUCT e;
  USERSTRUCT u;
  ASSERT_EQ(TVR_DB_GetAddress(1, "carl", "addr.test", &d, &l, &e, &u), TvrAddrDomain);
  auto other = OtherServer();
  USERSTRUCT carl = User("carl", "addr.test");
  ASSERT_EQ(other->Save(&carl, "", nullptr), 0);
  ASSERT_EQ(TVR_DB_GetAddress(1, "carl", "addr.test", &d, &l, &e, &u), TvrAddrDomain | TvrAddrUser);
  EXPECT_STREQ(u.Alias, "carl");
  Set(carl.Name, "Carl Changed");
  ASSERT_EQ(other->Save(&carl, "", nullptr), 0);
  ASSERT_EQ(TVR_DB_GetAddress(1, "carl", "addr.test", &d, &l, &e, &u), TvrAddrDomain | TvrAddrUser);
  EXPECT_STREQ(u.Name, "Carl Changed");
  ASSERT_EQ(other->Delete(&d, "", nullptr), 1);
  EXPECT_EQ(TVR_DB_GetAddress(1, "carl", "addr.test", &d, &l, &e, &u), TvrAddrUser);

  ASSERT_EQ(Sql("DROP TABLE Users"), "");
  EXPECT_EQ(TVR_DB_GetAddress(1, "carl", "addr.test", &d, &l, &e, &u), 0);
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbUnavailable);
  EXPECT_EQ(u.Alias[0], '\0');
}

// An address outside the store's domains that names nothing: the store
// may answer it and its domain's record so for a moment without asking
// again, but never once this server has written, nor for another address
// of the domain: what another server adds there is seen by the next read
// of it. The same holds for an address of a domain without a record that
// names a user.
TEST_P(OdbcKeys, AnAddressNamingNothingIsRememberedAloneAndUntilAWrite) {
  DOMAINSTRUCT d;
  LISTSTRUCT l;
  EXECSTRUCT e;
  USERSTRUCT u;
  EXPECT_EQ(TVR_DB_GetAddress(1, "ann", "far.test", &d, &l, &e, &u), 0);
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk);
  EXPECT_FALSE(TVR_DB_GetDomain(1, "far.test", &d));
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk);
  EXPECT_EQ(TVR_DB_GetAddress(1, "ann", "Far.Test", &d, &l, &e, &u), 0);
  EXPECT_EQ(TVR_DB_GetLastStatus(1), TvrDbOk);

  auto other = OtherServer();
  USERSTRUCT carl = User("carl", "far.test");
  ASSERT_EQ(other->Save(&carl, "", nullptr), 0);
  EXPECT_EQ(TVR_DB_GetAddress(1, "carl", "far.test", &d, &l, &e, &u), TvrAddrUser) << "another address";
  ASSERT_EQ(other->Delete(&carl, "", nullptr), 1);
  EXPECT_EQ(TVR_DB_GetAddress(1, "carl", "far.test", &d, &l, &e, &u), 0) << "an address that named a user";

  DOMAINSTRUCT far = tavrin_test::SampleRecord<DOMAINSTRUCT>("far.test");
  ASSERT_GE(TVR_DB_SaveDomain(1, &far), 0);
  EXPECT_EQ(TVR_DB_GetAddress(1, "ann", "far.test", &d, &l, &e, &u), TvrAddrDomain) << "this server's write";
  EXPECT_TRUE(TVR_DB_GetDomain(1, "FAR.test", &d));
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcKeys, testing::Values(Driver::Sqlite, Driver::Postgres),
                         tavrin_odbc_test::DriverParamName);

}  // namespace
}  // namespace userdb_test
