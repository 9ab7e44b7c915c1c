// The ODBC store against real data sources: SQLite always, PostgreSQL when
// the test command started one (TAVRIN_TEST_PG_PORT).
#include "userdb/odbc_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/odbc.h"
#include "common/scramble.h"
#include "tests/odbc/odbc_test_source.h"
#include "userdb/odbc_schema.h"

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

namespace userdb {
namespace {

// The array is taken by reference so N is the field's real size; a plain pointer does not compile.
// Text longer than N-1 bytes is cut short without notice, and strncpy fills the rest of a short
// one with zeros.
template <size_t N>
void Set(char (&f)[N], const char* v) {
  strncpy(f, v, N - 1);
  f[N - 1] = '\0';
}

// Each test gets a data source of its own with freshly made tables and a store opened on it. Raw
// and Exec go round the store over their own connections, so a test can compare what the store
// reports with what the tables really hold.
class OdbcStoreTest : public testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    src_ = std::make_unique<OdbcTestSource>(GetParam());
    // A skip here leaves SetUp before db_ exists. The test body is then not run, but TearDown
    // still is, which is why TearDown checks db_ for null.
    if (!src_->available()) GTEST_SKIP() << "TAVRIN_TEST_PG_PORT not set: no PostgreSQL";
    ASSERT_TRUE(OdbcCreateUserTable(src_->connect().c_str()));
    Open(false);
  }
  // The store is closed and destroyed before the source it is connected to; the other order would
  // take the database away under open connections.
  void TearDown() override {
    if (db_) db_->Close();
    db_.reset();
    src_.reset();
  }
  // Can be called again in the middle of a test to switch scrambling. Only the store object is
  // replaced: src_ and its tables stay, so rows saved earlier are still there.
  void Open(bool scramble) {
    if (db_) db_->Close();
    BackendConfig c;
    c.kind = 2;
    c.location = src_->connect();
    c.scramble = scramble;
    db_ = CreateOdbcBackend(c);
    ASSERT_TRUE(db_);
    ASSERT_NE(db_->Open(), 0);
  }
  // One value straight from the data source, as another program sees it.
  std::string Raw(const std::string& sql) {
    // A connection of its own sees only what the store has committed. Failures come back as text
    // in angle brackets, so a comparison with an expected value fails and prints the reason.
    auto conn = OdbcConnection::Open(src_->connect());
    if (!conn) return "<no connection>";
    OdbcStatement s(*conn);
    if (!s.Execute(sql) || !s.Fetch()) return "<no row: " + s.error() + ">";
    // Character columns may be fixed width and come back padded with blanks, so trailing blanks
    // are removed before the value is compared. Blanks that belonged to the end of the value go
    // with them.
    std::string v = s.Text(1, 300);
    while (!v.empty() && v.back() == ' ') v.pop_back();
    return v;
  }
  bool Exec(const std::string& sql) {
    auto conn = OdbcConnection::Open(src_->connect());
    if (!conn) return false;
    OdbcStatement s(*conn);
    return s.Execute(sql);
  }
  // Id stays 0, which marks the record as new to Save. The login name equals the alias unless a
  // test sets Account itself.
  USERSTRUCT User(const char* alias, const char* domain) {
    USERSTRUCT u{};
    Set(u.Alias, alias);
    Set(u.Domain, domain);
    Set(u.Account, alias);
    Set(u.Password, "secret");
    return u;
  }
  // Walks a whole listing and returns "alias@domain" in the order delivered. A null filter lists
  // every domain.
  std::vector<std::string> ListUsers(const char* filter) {
    std::vector<std::string> v;
    USERSTRUCT u;
    for (int pos = 0;; ++pos) {
      // The walk goes on from the position GetPos returned, plus one by the loop, and not from the
      // position asked for, so it still works if the store passes over entries. Only position 0
      // uses Walk::First, which takes the snapshot the later steps rely on.
      int got = db_->GetPos(&u, "", pos == 0 ? Walk::First : Walk::Next, pos, filter);
      if (got < 0) break;
      pos = got;
      v.push_back(std::string(u.Alias) + "@" + u.Domain);
    }
    return v;
  }

  std::unique_ptr<OdbcTestSource> src_;
  std::unique_ptr<Backend> db_;
};

TEST_P(OdbcStoreTest, TypeNamesAreUsableAndNeverCounters) {
  auto conn = OdbcConnection::Open(src_->connect());
  ASSERT_TRUE(conn);
  OdbcTypeNames t = ChooseOdbcTypeNames(*conn);
  EXPECT_FALSE(t.charType.empty());
  EXPECT_FALSE(t.integerType.empty());
  // rfind with start 0 can match only at the beginning, so it gives 0 for a name such as "counter"
  // and npos for a name without that prefix. The tables use this type for Flags and other plain
  // numbers too, which a self-counting type could not hold.
  EXPECT_NE(t.integerType.rfind("count", 0), 0u) << t.integerType;
  RecordProperty("types", t.charType + "/" + t.integerType);
}

// The store stays open while its tables are dropped and made again through other connections, so
// the Get near the end also shows that it reads the new, empty tables.
TEST_P(OdbcStoreTest, CheckFindsMissingColumnAndCreateEmptiesAllTables) {
  const std::string cs = src_->connect();
  EXPECT_TRUE(OdbcCheckUserTable(cs.c_str()));
  DOMAINSTRUCT d{};
  Set(d.Name, "example.test");
  ASSERT_EQ(db_->Save(&d, "", nullptr), 0);
  USERSTRUCT u = User("bob", "example.test");
  ASSERT_EQ(db_->Save(&u, "", nullptr), 0);

  // A Users table that lacks MailAccount (and the rest).
  ASSERT_TRUE(Exec("DROP TABLE Users"));
  // The table exists and has the right name, so the check can fail only by looking at the columns.
  ASSERT_TRUE(Exec("CREATE TABLE Users(Id int PRIMARY KEY,Alias varchar(128),Domain varchar(128),Account varchar(50))"));
  EXPECT_FALSE(OdbcCheckUserTable(cs.c_str()));

  // Creation has to replace the incomplete Users table and also clear Domains, which was intact
  // and held a row.
  ASSERT_TRUE(OdbcCreateUserTable(cs.c_str()));
  EXPECT_TRUE(OdbcCheckUserTable(cs.c_str()));
  EXPECT_FALSE(db_->Get(&d, "", "example.test", nullptr));
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM Domains"), "0");
  EXPECT_FALSE(OdbcCheckUserTable("DSN=no_such_source_at_all"));
}

TEST_P(OdbcStoreTest, DomainSaveAssignsIdThenUpdatesSameRow) {
  DOMAINSTRUCT d{};
  Set(d.Name, "example.test");
  // The quote, semicolon and comment marks would break or change a statement pasted together from
  // text. The comparison further down expects them back unchanged.
  Set(d.Description, "O'Hara's domain; DROP TABLE Domains --");
  d.Flags = DomainFlagForwardUnknown | DomainForwardHost;
  ASSERT_EQ(db_->Save(&d, "", nullptr), 0);
  int32_t id = d.Id;
  EXPECT_GT(id, 0);

  // Save wrote the new Id into d, so this second save is an update of that row and not an insert
  // of a key already present.
  d.Flags = DomainFlagForwardUnknown;
  ASSERT_EQ(db_->Save(&d, "", nullptr), 0);
  EXPECT_EQ(d.Id, id);
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM Domains"), "1") << "saved again under its Id: the same row";

  // Its Id under another name renames nothing: refused, the row as it was.
  DOMAINSTRUCT renamed = d;
  Set(renamed.Name, "renamed.test");
  EXPECT_EQ(db_->Save(&renamed, "", nullptr), -1);
  DOMAINSTRUCT r;
  EXPECT_FALSE(db_->Get(&r, "", "renamed.test", nullptr));
  ASSERT_TRUE(db_->Get(&r, "", "example.test", nullptr));
  EXPECT_EQ(r.Id, id);
  EXPECT_STREQ(r.Description, d.Description);
  EXPECT_EQ(r.Flags, d.Flags);

  // A new record with a key that is there already is refused (any case).
  DOMAINSTRUCT twin{};
  // Differs from the stored name only in the capital E, and its Id is 0, so the save is judged as
  // a new record with a taken key. The refused record keeps Id 0.
  Set(twin.Name, "Example.test");
  EXPECT_EQ(db_->Save(&twin, "", nullptr), -1);
  EXPECT_EQ(twin.Id, 0);
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM Domains"), "1");

  EXPECT_EQ(db_->Delete(&d, "", nullptr), 1);
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM Domains"), "0");
  DOMAINSTRUCT ghost{};
  // The result 1 means the statement ran, not that a row was removed. A caller who needs to know
  // whether the row existed must read it first.
  ghost.Id = 12345;
  EXPECT_EQ(db_->Delete(&ghost, "", nullptr), 1) << "no row with the Id still counts as deleted";
}

TEST_P(OdbcStoreTest, UserListingFollowsIdsFiltersAndSkips) {
  // The aliases are deliberately out of alphabetical order, so the expected listings hold only if
  // rows come by rising Id, the order of saving. "~hidden" and the user without a domain are left
  // out even when no filter is given.
  const char* rows[][2] = {{"zed", "b.test"}, {"amy", "a.test"}, {"~hidden", "a.test"}, {"kim", "b.test"},
                           {"nodomain", ""}, {"bob", "a.test"}};
  for (auto& r : rows) {
    USERSTRUCT u = User(r[0], r[1]);
    ASSERT_EQ(db_->Save(&u, "", nullptr), 0) << r[0];
  }
  EXPECT_EQ(ListUsers(nullptr), (std::vector<std::string>{"zed@b.test", "amy@a.test", "kim@b.test", "bob@a.test"}));
  EXPECT_EQ(ListUsers("a.test"), (std::vector<std::string>{"amy@a.test", "bob@a.test"}));

  // A "~" key is skipped by listings but found by its key.
  USERSTRUCT u;
  EXPECT_TRUE(db_->Get(&u, "", "~hidden", nullptr));

  // A user deleted between the first and the next call ends the listing there.
  ASSERT_EQ(db_->GetPos(&u, "", Walk::First, 0, nullptr), 0);
  USERSTRUCT amy;
  ASSERT_TRUE(db_->Get(&amy, "", "amy", nullptr));
  ASSERT_EQ(db_->Delete(&amy, "", nullptr), 1);
  // Position 1 is amy, whose key is still in the snapshot but whose row is gone, so the result is
  // -1 although kim and bob follow.
  EXPECT_EQ(db_->GetPos(&u, "", Walk::Next, 1, nullptr), -1);

  // Rows added after the snapshot wait for the next first call.
  USERSTRUCT late = User("late", "b.test");
  ASSERT_EQ(db_->Save(&late, "", nullptr), 0);
  // Bob is still at position 3 after amy's deletion, because the snapshot does not close up.
  // Neither deleting nor saving a user renews it; the next Walk::First does.
  EXPECT_EQ(db_->GetPos(&u, "", Walk::Next, 3, nullptr), 3);
  EXPECT_STREQ(u.Alias, "bob");
  EXPECT_EQ(db_->GetPos(&u, "", Walk::Next, 4, nullptr), -1) << "the snapshot ends before the new row";
  EXPECT_EQ(ListUsers("b.test"), (std::vector<std::string>{"zed@b.test", "kim@b.test", "late@b.test"}));
}

TEST_P(OdbcStoreTest, UserFieldsRoundTripWithPackedDayCounts) {
  USERSTRUCT u = User("bob", "example.test");
  // The literal is split because a hex escape takes in every hex digit after it: written in one
  // piece, the "e" of "en" would become part of the byte value.
  Set(u.Name, "Bob \"the\" O'Br\xe9" "en");  // an 8-bit Latin-1 byte too
  Set(u.Mailbox, "bob");
  Set(u.CopyIn, "copy@example.test");
  Set(u.ForwardOlderTo, "archive@example.test");
  u.ForwardOlder = 30;
  u.InfoOlder = 60;
  u.DeleteOlder = 90;
  u.Limit = 5000;
  u.Flags = UserFlagForwardOlder | UserFlagInfoOlder | UserFlagLimit;
  ASSERT_EQ(db_->Save(&u, "", nullptr), 0);
  // Two day counts share the column: 60 * 65536 + 30 = 3932190. Reading splits them again into
  // InfoOlder 60 and ForwardOlder 30.
  EXPECT_EQ(Raw("SELECT ForwardOlder FROM Users"), "3932190");

  USERSTRUCT r;
  char domain[128] = "";
  // An empty domain buffer puts no limit on the search, so bob is found in whatever domain he is.
  // With a name in the buffer, as further down, only that domain is searched.
  ASSERT_TRUE(db_->Get(&r, "", "bob", domain));
  EXPECT_STREQ(domain, "") << "the ODBC store leaves the domain buffer alone";
  EXPECT_EQ(r.Id, u.Id);
  EXPECT_STREQ(r.Name, u.Name);
  EXPECT_STREQ(r.Password, "secret");
  EXPECT_EQ(r.ForwardOlder, 30);
  EXPECT_EQ(r.InfoOlder, 60);
  EXPECT_EQ(r.DeleteOlder, 90);
  EXPECT_EQ(r.Limit, 5000);
  EXPECT_EQ(r.Flags, u.Flags);
  EXPECT_STREQ(r.ForwardOlderTo, u.ForwardOlderTo);

  char other[128] = "other.test";
  EXPECT_FALSE(db_->Get(&r, "", "bob", other));
  EXPECT_EQ(r.Alias[0], '\0') << "a miss leaves the record zeroed";
  EXPECT_FALSE(db_->Get(&r, "", "*", nullptr)) << "\"*\" is an ordinary character here";
}

TEST_P(OdbcStoreTest, AuthenticationComparesStoredScrambledForm) {
  // Replaces the store from SetUp, which was opened without scrambling, before any user is saved.
  Open(true);
  USERSTRUCT u = User("bob", "example.test");
  // The login name must differ from the alias here, or the later check that the alias does not log
  // in would prove nothing.
  Set(u.Account, "bob.login");
  ASSERT_EQ(db_->Save(&u, "", nullptr), 0);
  EXPECT_STREQ(u.Password, "secret") << "the caller's record keeps the clear password";
  EXPECT_EQ(Raw("SELECT Password FROM Users"), ScrambleText("secret", true));

  USERSTRUCT r;
  // The caller passes the clear password and gets it back clear, although the column holds the
  // scrambled form. The comparison therefore needs the same scrambling setting the row was saved
  // with.
  ASSERT_TRUE(db_->AuthenticateUser(&r, "", "bob.login", "secret"));
  EXPECT_STREQ(r.Alias, "bob");
  EXPECT_STREQ(r.Password, "secret");
  EXPECT_FALSE(db_->AuthenticateUser(&r, "", "bob.login", "wrong"));
  EXPECT_FALSE(db_->AuthenticateUser(&r, "", "bob.login", "secret' OR '1'='1"));
  EXPECT_FALSE(db_->AuthenticateUser(&r, "", "bob", "secret")) << "the alias is not the login name";
  ASSERT_TRUE(db_->GetUserByAccount(&r, "", "bob.login"));
  EXPECT_EQ(r.Id, u.Id);
  EXPECT_FALSE(db_->GetUserByAccount(&r, "", "nobody"));
}

TEST_P(OdbcStoreTest, ResponderDateWordsRideInTheUnusedColumn) {
  AUTOSTRUCT a{};
  Set(a.Name, "vacation");
  Set(a.Domain, "example.test");
  Set(a.ResText, "I am away.");
  a.Flags = AutoFlagText | AutoFlagBegin | AutoFlagExpire;
  a.BeginDate = 9825;  // 1 March 1999
  // In a time word an hour counts 2048 and a minute 32, so 08:00 is 16384 and 17:30 is 34816 + 960
  // = 35776. The date 9840 is 15 days after 9825.
  a.BeginTime = 8 * 2048;
  a.ExpireDate = 9840;
  a.ExpireTime = 17 * 2048 + 30 * 32;
  ASSERT_EQ(db_->Save(&a, "", nullptr), 0);
  // The reply is in ResText, so FileName is free and takes the four words as decimal numbers in
  // the order begin date, begin time, expire date, expire time. Get moves them back and returns
  // FileName empty.
  EXPECT_EQ(Raw("SELECT FileName FROM Responders"), "9825 16384 9840 35776");

  AUTOSTRUCT r;
  ASSERT_TRUE(db_->Get(&r, "", "vacation", nullptr));
  EXPECT_STREQ(r.FileName, "");
  EXPECT_STREQ(r.ResText, "I am away.");
  EXPECT_EQ(r.BeginDate, 9825);
  EXPECT_EQ(r.BeginTime, 16384);
  EXPECT_EQ(r.ExpireDate, 9840);
  EXPECT_EQ(r.ExpireTime, 35776);

  // Reply from a file: the words go into ResText.
  AUTOSTRUCT f{};
  Set(f.Name, "global");
  Set(f.FileName, "/srv/reply.txt");
  f.Flags = AutoFlagGlobal;
  ASSERT_EQ(db_->Save(&f, "", nullptr), 0);
  // The borrowed column must read back empty; otherwise a caller would take the stored words for a
  // reply text.
  ASSERT_TRUE(db_->Get(&r, "", "global", nullptr));
  EXPECT_STREQ(r.FileName, "/srv/reply.txt");
  EXPECT_STREQ(r.ResText, "");

  // A global responder (no domain) is listed without a filter only.
  EXPECT_EQ(db_->GetPos(&r, "", Walk::First, 0, nullptr), 0);
  EXPECT_EQ(db_->GetPos(&r, "", Walk::Next, 1, nullptr), 1);
  EXPECT_STREQ(r.Name, "global");
  EXPECT_EQ(db_->GetPos(&r, "", Walk::First, 0, "example.test"), 0);
  EXPECT_EQ(db_->GetPos(&r, "", Walk::Next, 1, "example.test"), -1);
}

TEST_P(OdbcStoreTest, RouteFilterQuotesAndEtrnNode) {
  ROUTESTRUCT rt{};
  Set(rt.Name, "to-partner");
  Set(rt.Filter, "Subject: 'quarterly report'");
  Set(rt.Destination, "partner.test");
  // Filter is in use, so the node name goes into DLLName. On reading, it returns to EtrnNode and
  // DLLName comes back empty.
  Set(rt.EtrnNode, "partner-node");
  rt.Type = 2;
  rt.Flags = RouteFlagWaitEtrn;
  ASSERT_EQ(db_->Save(&rt, "", nullptr), 0);
  EXPECT_EQ(Raw("SELECT Filter FROM Routes"), "Subject: %quarterly report%");
  EXPECT_EQ(Raw("SELECT DLLName FROM Routes"), "partner-node");

  ROUTESTRUCT r;
  ASSERT_TRUE(db_->Get(&r, "", "to-partner", nullptr));
  EXPECT_STREQ(r.Filter, "Subject: 'quarterly report'");
  EXPECT_STREQ(r.EtrnNode, "partner-node");
  EXPECT_STREQ(r.DLLName, "");
  EXPECT_EQ(r.Type, 2);
  EXPECT_EQ(db_->GetPos(&r, "", Walk::First, 0, nullptr), 0);
  // Delete goes by the record that was read, so r has to hold the route from the calls above.
  EXPECT_EQ(db_->Delete(&r, "", nullptr), 1);
  EXPECT_FALSE(db_->Get(&r, "", "to-partner", nullptr));
}

TEST_P(OdbcStoreTest, OtherKindsRoundTrip) {
  LISTSTRUCT l{};
  Set(l.Alias, "news");
  Set(l.Domain, "example.test");
  Set(l.MemberFile, "/var/lib/tavrin/lists/news.mbr");
  Set(l.OwnerAlias, "bob");
  l.MemberPerm = ListPermSend | ListPermRemove;
  l.MaxSize = 100;
  l.MaxRecip = 7;
  l.Flags = ListFlagMaxSize;
  ASSERT_EQ(db_->Save(&l, "", nullptr), 0);
  LISTSTRUCT lr;
  ASSERT_TRUE(db_->Get(&lr, "", "news", nullptr));
  EXPECT_STREQ(lr.MemberFile, l.MemberFile);
  EXPECT_EQ(lr.MemberPerm, l.MemberPerm);
  EXPECT_EQ(lr.MaxRecip, 7);

  EXECSTRUCT e{};
  Set(e.Alias, "run");
  Set(e.Domain, "example.test");
  Set(e.Application, "/usr/bin/true");
  // Percent signs have a special meaning only in a route's Filter; in other kinds' texts they must
  // come back as they were.
  Set(e.Arguments, "%s %d");
  e.Flags = ExecFlagMailbox;
  ASSERT_EQ(db_->Save(&e, "", nullptr), 0);
  EXECSTRUCT er;
  ASSERT_TRUE(db_->Get(&er, "", "run", nullptr));
  EXPECT_STREQ(er.Arguments, "%s %d");

  // Accounts have two password fields, and both must survive a save and a read with scrambling on.
  // The list and the executable saved before stay in the tables.
  Open(true);
  ACCOUNTSTRUCT a{};
  Set(a.Name, "pop-account");
  Set(a.Host, "pop.remote.test");
  Set(a.Password, "p@ss'word");
  Set(a.RasPassword, "dial");
  a.Flags = AccountFlagGlobal;
  ASSERT_EQ(db_->Save(&a, "", nullptr), 0);
  ACCOUNTSTRUCT ar;
  ASSERT_TRUE(db_->Get(&ar, "", "pop-account", nullptr));
  EXPECT_STREQ(ar.Password, "p@ss'word");
  EXPECT_STREQ(ar.RasPassword, "dial");
  EXPECT_EQ(db_->GetPos(&ar, "", Walk::First, 0, nullptr), 0);
}

// The last argument of Save and Delete limits the call to one domain; null means no limit. Get is
// limited by its domain buffer instead.
TEST_P(OdbcStoreTest, DomainLimitProtectsOtherDomainsRows) {
  USERSTRUCT mine = User("bob", "a.test");
  USERSTRUCT theirs = User("eve", "b.test");
  ASSERT_EQ(db_->Save(&mine, "", nullptr), 0);
  ASSERT_EQ(db_->Save(&theirs, "", nullptr), 0);

  USERSTRUCT forged = User("eve", "a.test");
  // Without the limit, this Id with the same alias in another domain would count as a move and
  // take eve out of b.test. The row count below also shows that the refused save added no second
  // eve.
  forged.Id = theirs.Id;  // names the other domain's row
  EXPECT_EQ(db_->Save(&forged, "", "A.TEST"), -1) << "refused: the row is not a.test's to change";
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM Users"), "2");
  USERSTRUCT r;
  char dom[128] = "b.test";
  ASSERT_TRUE(db_->Get(&r, "", "eve", dom));
  EXPECT_EQ(r.Id, theirs.Id);

  // As with an unknown Id, the result is 1 though nothing was removed; only the Get afterwards
  // tells that the row survived.
  EXPECT_EQ(db_->Delete(&theirs, "", "a.test"), 1);
  EXPECT_TRUE(db_->Get(&r, "", "eve", dom)) << "the other domain's row survives";
  EXPECT_EQ(db_->Delete(&mine, "", "a.test"), 1);
  EXPECT_FALSE(db_->Get(&r, "", "bob", nullptr));
}

// Uses a store of its own whose Open fails. The calls after it must still return their failure
// values, so callers need not stop at a failed Open.
TEST_P(OdbcStoreTest, UnreachableSourceGivesFailureResults) {
  BackendConfig c;
  c.kind = 2;
  c.location = "DSN=no_such_source_at_all;UID=x;PWD=y";
  auto db = CreateOdbcBackend(c);
  EXPECT_EQ(db->Open(), 0);
  USERSTRUCT u = User("bob", "a.test");
  EXPECT_FALSE(db->Get(&u, "", "bob", nullptr));
  // A Get that finds nothing clears the record, so the user is filled in again before it is saved.
  u = User("bob", "a.test");
  EXPECT_EQ(db->Save(&u, "", nullptr), -1);
  // Here 0 means the store could not do the work, unlike the 1 given for a row that does not
  // exist.
  EXPECT_EQ(db->Delete(&u, "", nullptr), 0);
  EXPECT_EQ(db->GetPos(&u, "", Walk::First, 0, nullptr), -1);
  EXPECT_FALSE(db->AuthenticateUser(&u, "", "bob", "secret"));
}

// Every service thread uses the store at once; the one cached connection
// serves them one statement at a time.
TEST_P(OdbcStoreTest, ThreadsShareThePool) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    // t is captured by value because the loop changes it while the threads run. Everything else is
    // captured by reference and lives until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 15; ++i) {
        std::string alias = "u" + std::to_string(t) + "_" + std::to_string(i);
        USERSTRUCT u = User(alias.c_str(), "example.test");
        USERSTRUCT r;
        // The order matters: the Get is tried only after a successful save, and the Id read must
        // be the one Save wrote into u. Aliases such as "u3_7" are unique, so no save is refused
        // for a taken key.
        if (db_->Save(&u, "", nullptr) != 0 || !db_->Get(&r, "", alias.c_str(), nullptr) || r.Id != u.Id)
          ++failures;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 6 threads times 15 users make 90 rows.
  EXPECT_EQ(Raw("SELECT COUNT(DISTINCT Id) FROM Users"), "90") << "every new record got an Id of its own";
}

// The server drops the store's session (a restart, an administrator): the
// next operation reconnects and succeeds.
TEST_P(OdbcStoreTest, DroppedSessionIsReopened) {
  if (GetParam() != Driver::Postgres) GTEST_SKIP() << "only a server can drop a session";
  DOMAINSTRUCT d{};
  Set(d.Name, "example.test");
  ASSERT_EQ(db_->Save(&d, "", nullptr), 0);
  // Ends every other session on this database, the store's included, but not the one asking. The
  // count is of the sessions addressed; "0" would mean there was nothing to drop and the test
  // showed nothing.
  ASSERT_NE(Raw("SELECT COUNT(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE datname=current_database() "
                "AND pid<>pg_backend_pid()"),
            "0");
  DOMAINSTRUCT r;
  EXPECT_TRUE(db_->Get(&r, "", "example.test", nullptr));
  EXPECT_EQ(r.Id, d.Id);
}

// --- Event-log table ---------------------------------------------------------

TEST_P(OdbcStoreTest, LogTableCreateCheckAndDeleteOld) {
  const std::string cs = src_->connect();
  EXPECT_FALSE(OdbcCheckLogTable("TavrinLog", cs.c_str()));
  ASSERT_TRUE(OdbcCreateLogTable("TavrinLog", cs.c_str()));
  EXPECT_TRUE(OdbcCheckLogTable("TavrinLog", cs.c_str()));
  // The dates lie on both sides of the limit and on it. Rows before 1999-03-01 go, which are
  // 1999-02-28 and 1998-12-31; the day itself and 1999-03-02 stay, so two rows remain.
  for (const char* d : {"1999-02-28", "1999-03-01", "1999-03-02", "1998-12-31"})
    ASSERT_TRUE(Exec(std::string("INSERT INTO \"TavrinLog\"(Service,SocketId,LogDate) VALUES('TavrinSmtp',1,'") + d +
                     "')"));
  SystemTime before{};
  before.Year = 1999;
  before.Month = 3;
  before.Day = 1;
  ASSERT_TRUE(OdbcDeleteOldLogs(before, "TavrinLog", cs.c_str()));
  // The name is quoted because PostgreSQL turns unquoted names into lower case and would look for
  // a different table.
  EXPECT_EQ(Raw("SELECT COUNT(*) FROM \"TavrinLog\""), "2");
  EXPECT_EQ(Raw("SELECT MIN(LogDate) FROM \"TavrinLog\""), "1999-03-01");
}

TEST_P(OdbcStoreTest, LogTableNamesThatAreNotPlainIdentifiersAreRefused) {
  const std::string cs = src_->connect();
  SystemTime before{};
  before.Year = 2000;
  before.Month = 1;
  before.Day = 1;
  // A table name cannot be sent as a bound parameter; it has to stand in the statement text. So
  // all three functions must refuse any name with a quote, semicolon, apostrophe or blank, and an
  // empty one.
  for (const char* bad : {"Log\"; DROP TABLE Users; --", "Log;DROP TABLE Users", "it's", "", "a b"}) {
    EXPECT_FALSE(OdbcCreateLogTable(bad, cs.c_str())) << bad;
    EXPECT_FALSE(OdbcCheckLogTable(bad, cs.c_str())) << bad;
    EXPECT_FALSE(OdbcDeleteOldLogs(before, bad, cs.c_str())) << bad;
  }
  EXPECT_TRUE(OdbcCheckUserTable(cs.c_str())) << "the user tables are untouched";
}

// Runs every TEST_P above once per driver; without a PostgreSQL server those runs are skipped in
// SetUp.
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcStoreTest, testing::Values(Driver::Sqlite, Driver::Postgres),
                         tavrin_odbc_test::DriverParamName);

TEST(OdbcTypeChoice, FollowsTheTypeListOfTheSource) {
  using Rows = std::vector<std::pair<std::string, int>>;
  // Each row pairs a type name with its ODBC type code: 1 is fixed and 12 variable character, 4
  // integer, 5 smallint, 2 numeric, -4 long binary. A list with no usable type falls back to
  // "char" or "int".
  struct Case {
    const char* what;
    Rows rows;
    const char* charType;
    const char* integerType;
  } cases[] = {
      {"only a variable character type", {{"text", 12}, {"integer", 4}}, "text", "integer"},
      {"fixed char wins over varchar", {{"char", 1}, {"varchar", 12}, {"int", 4}}, "char", "int"},
      {"a counter is never the integer type", {{"varchar", 12}, {"numeric", 2}, {"COUNTER", 4}}, "varchar", "numeric"},
      {"int is kept once chosen", {{"smallint", 5}, {"int", 5}, {"integer", 4}}, "char", "int"},
      {"long is kept too", {{"long", 4}, {"int4", 4}}, "char", "long"},
      {"nothing usable", {{"blob", -4}}, "char", "int"},
  };
  for (const Case& c : cases) {
    // This overload takes the type list directly, so the choice is tested without a connection and
    // with lists that the drivers at hand may not offer.
    OdbcTypeNames t = ChooseOdbcTypeNames(c.rows);
    EXPECT_EQ(t.charType, c.charType) << c.what;
    EXPECT_EQ(t.integerType, c.integerType) << c.what;
  }
}

// The tables as every other program of an installation reads them, byte for
// byte: names, order and widths of the columns, the indexes, and the columns
// the lookups select.
TEST(OdbcSchema, TableStatementsAndLookupColumns) {
  // The type names are given here and not asked from a source, so the expected text does not
  // depend on a driver.
  const std::vector<OdbcTableSql> tables = UserTableSql({"char", "int"});
  // A change to a column's name, order or width must fail here, as existing tables would no longer
  // match. Limit is quoted because it is an SQL keyword. Domains and Routes have no Domain column,
  // so their unique index covers the name alone.
  const std::vector<OdbcTableSql> expected = {
      {"Domains",
       "CREATE TABLE Domains(Id int PRIMARY KEY,Name char(128),Description char(230),AdminAlias char(128),AdminMailbox char(128),"
       "ListservAlias char(128),NTAccount char(128),NTDomain char(128),ForwardUnknown char(230),Flags int)",
       {"CREATE UNIQUE INDEX Domains_Key ON Domains(lower(Name))"}},
      {"Users",
       "CREATE TABLE Users(Id int PRIMARY KEY,Alias char(128),Domain char(128),Password char(50),Name char(128),Mailbox char(128),"
       "Account char(50),MailAccount char(230),CopyIn char(230),CopyOut char(230),Responder char(128),"
       "AddToList char(128),DeleteOlder int,ForwardOlder int,ForwardOlderTo char(230),\"Limit\" int,Flags int)",
       {"CREATE UNIQUE INDEX Users_Key ON Users(lower(Alias),lower(Domain))", "CREATE INDEX Users_Domain ON Users(lower(Domain))",
        "CREATE INDEX Users_Account ON Users(lower(Account))"}},
      {"Lists",
       "CREATE TABLE Lists(Id int PRIMARY KEY,Alias char(128),Domain char(128),Name char(128),MemberFile char(227),"
       "IndexFile char(227),OwnerAlias char(128),OwnerDomain char(128),OwnerPerm int,MemberPerm int,AllPerm int,"
       "Responder char(128),LogFile char(227),HeaderFile char(227),FooterFile char(227),MaxSize int,MaxRecip int,"
       "Flags int)",
       {"CREATE UNIQUE INDEX Lists_Key ON Lists(lower(Alias),lower(Domain))", "CREATE INDEX Lists_Domain ON Lists(lower(Domain))"}},
      {"Responders",
       "CREATE TABLE Responders(Id int PRIMARY KEY,Name char(128),Domain char(128),FileName char(230),ResText char(230),"
       "LogFile char(230),Mask char(230),Flags int)",
       {"CREATE UNIQUE INDEX Responders_Key ON Responders(lower(Name),lower(Domain))",
        "CREATE INDEX Responders_Domain ON Responders(lower(Domain))"}},
      {"Executables",
       "CREATE TABLE Executables(Id int PRIMARY KEY,Alias char(128),Domain char(128),Name char(128),Application char(230),"
       "Arguments char(230),Keywords char(230),Mailbox char(230),Flags int)",
       {"CREATE UNIQUE INDEX Executables_Key ON Executables(lower(Alias),lower(Domain))",
        "CREATE INDEX Executables_Domain ON Executables(lower(Domain))"}},
      {"Accounts",
       "CREATE TABLE Accounts(Id int PRIMARY KEY,Name char(128),Domain char(128),Host char(128),Login char(128),"
       "Password char(128),Schedule char(230),RasProfile char(128),RasLogin char(50),RasPassword char(50),Flags int)",
       {"CREATE UNIQUE INDEX Accounts_Key ON Accounts(lower(Name),lower(Domain))",
        "CREATE INDEX Accounts_Domain ON Accounts(lower(Domain))"}},
      {"Routes",
       "CREATE TABLE Routes(Id int PRIMARY KEY,Name char(128),Type int,Filter char(230),Destination char(128),DLLName char(230),"
       "Schedule char(230),RasProfile char(128),RasLogin char(50),RasPassword char(50),Flags int)",
       {"CREATE UNIQUE INDEX Routes_Key ON Routes(lower(Name))"}},
  };
  // Must stop the test on a mismatch, since the loop uses one index for both lists.
  ASSERT_EQ(tables.size(), expected.size());
  for (size_t i = 0; i < tables.size(); ++i) {
    EXPECT_EQ(tables[i].table, expected[i].table);
    EXPECT_EQ(tables[i].create, expected[i].create);
    EXPECT_EQ(tables[i].indexes, expected[i].indexes);
  }

  EXPECT_EQ(OdbcTableOf<USERSTRUCT>().columns,
            "Id,Alias,Domain,Password,Name,Mailbox,Account,MailAccount,CopyIn,CopyOut,Responder,AddToList,"
            "DeleteOlder,ForwardOlder,ForwardOlderTo,\"Limit\",Flags");
  EXPECT_EQ(OdbcTableOf<USERSTRUCT>().key, "Alias");
  EXPECT_EQ(OdbcTableOf<ROUTESTRUCT>().columns,
            "Id,Name,Type,Filter,Destination,DLLName,Schedule,RasProfile,RasLogin,RasPassword,Flags");
  EXPECT_EQ(OdbcTableOf<ROUTESTRUCT>().key, "Name");
  // The writable list leaves out Id, which the columns list starts with; the other columns keep
  // their table order.
  EXPECT_EQ(OdbcTableOf<AUTOSTRUCT>().writable,
            (std::vector<std::string>{"Name", "Domain", "FileName", "ResText", "LogFile", "Mask", "Flags"}));
}

}  // namespace
}  // namespace userdb
