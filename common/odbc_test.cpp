/*
 * Exercises the ODBC layer from plain text helpers up to a lost server session. The helper tests
 * need no data source; the parameterised ones run once per driver against a source object that
 * supplies the connect string. Within a test, objects are declared in the order source, pool or
 * connection, lease, statement, so destruction runs backwards and each statement goes before the
 * connection it refers to.
 */
#include "common/odbc.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/odbc/odbc_test_source.h"

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

TEST(OdbcIdentifier, OnlyPlainIdentifiersPass) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"TavrinLog", true},   {"log_2026", true},     {"_x", true},
      {"", false},           {"2log", false},        {"log\"; DROP TABLE Users; --", false},
      {"a;b", false},        {"it's", false},        {"a b", false},
      {"a.b", false},        {"a-b", false},         {"\xe9t\xe9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPlainSqlIdentifier(c.name), c.ok) << c.name;
  // The limit is inclusive: 63 characters pass and 64 fail.
  EXPECT_FALSE(IsPlainSqlIdentifier(std::string(64, 'a')));
  EXPECT_TRUE(IsPlainSqlIdentifier(std::string(63, 'a')));
  EXPECT_EQ(QuoteSqlIdentifier("TavrinLog"), "\"TavrinLog\"");
}

TEST(OdbcColumns, TrimTrailingBlanks) {
  // Only blanks at the very end go: "abc\t " loses the blank behind the tab, while "abc \r\n"
  // keeps its blank because a line end follows it.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},           {"   ", ""},          {"abc", "abc"},         {"abc   ", "abc"},
      {"  abc  ", "  abc"}, {"a b  ", "a b"}, {"abc\t ", "abc\t"},   {"abc \r\n", "abc \r\n"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(TrimTrailingBlanks(text), c.out) << '"' << c.in << '"';
  }
}

TEST(OdbcConnectString, ValuesCannotAddAttributes) {
  EXPECT_EQ(OdbcConnectString("Mail", "admin", "secret"), "DSN=Mail;UID=admin;PWD=secret");
  EXPECT_EQ(OdbcConnectString("Mail", "admin", "x;DRIVER=evil"), "DSN=Mail;UID=admin;PWD={x;DRIVER=evil}");
  // The "}" alone forces braces and is doubled inside them, giving {a}}b}; the empty password
  // needs none and stays bare.
  EXPECT_EQ(OdbcConnectString("Mail", "a}b", ""), "DSN=Mail;UID={a}}b};PWD=");
}

class OdbcDriverTest : public testing::TestWithParam<Driver> {};

TEST_P(OdbcDriverTest, BoundValuesRoundTripUnchanged) {
  OdbcTestSource src(GetParam());
  TAVRIN_REQUIRE_ODBC_SOURCE(src);
  OdbcConnectionPool cache;
  cache.SetConnectString(src.connect());
  auto lease = cache.Acquire();
  ASSERT_TRUE(lease);
  OdbcStatement s(lease.conn());
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.Execute("CREATE TABLE t(Id int, Txt varchar(50))")) << s.error();
  // Quotes, a statement separator and a comment marker stay data.
  const std::string tricky = "O'Brien\"; DROP TABLE t; --";
  // The literal is split because a hex escape takes in each hex digit that follows: unsplit, the
  // "e" after \xe9 would become part of the escape.
  const std::string latin = "Ren\xe9" "e M\xfc" "ller \xff";
  ASSERT_TRUE(s.Execute("INSERT INTO t(Id,Txt) VALUES(?,?)", {OdbcInt(7), OdbcText(tricky)})) << s.error();
  ASSERT_TRUE(s.Execute("INSERT INTO t(Id,Txt) VALUES(?,?)", {OdbcInt(-3), OdbcText("")})) << s.error();
  ASSERT_TRUE(s.Execute("SELECT Id,Txt FROM t WHERE Txt=?", {OdbcText(tricky)})) << s.error();
  ASSERT_TRUE(s.Fetch());
  EXPECT_EQ(s.Int(1), 7);
  EXPECT_EQ(s.Text(2, 128), tricky);
  EXPECT_FALSE(s.Fetch());
  ASSERT_TRUE(s.Execute("SELECT Txt FROM t WHERE Id=?", {OdbcInt(7)}));
  ASSERT_TRUE(s.Fetch());
  // A buffer of 5 bytes holds 4 characters and the NUL. The row set is not read to its end here;
  // the next Execute closes the cursor.
  EXPECT_EQ(s.Text(1, 5), "O'Br") << "a value is cut to its buffer";
  ASSERT_TRUE(s.Execute("SELECT Id,Txt FROM t WHERE Id=?", {OdbcInt(-3)}));
  ASSERT_TRUE(s.Fetch());
  EXPECT_EQ(s.Text(2, 128), "");
  ASSERT_TRUE(s.Execute("INSERT INTO t(Id,Txt) VALUES(?,?)", {OdbcInt(9), OdbcText(latin)})) << s.error();
  ASSERT_TRUE(s.Execute("SELECT Txt FROM t WHERE Id=?", {OdbcInt(9)}));
  ASSERT_TRUE(s.Fetch());
  EXPECT_EQ(s.Text(1, 128), latin) << "8-bit bytes come back unchanged";
  EXPECT_FALSE(s.Execute("SELECT Nope FROM t"));
  EXPECT_FALSE(s.error().empty());
}

TEST(OdbcConnectionPool, UnreachableSourceFailsWithText) {
  OdbcConnectionPool cache;
  cache.SetConnectString(OdbcConnectString("no_such_dsn_here", "x", "y"));
  tavrin_odbc_test::OdbcTestConfigDir();
  std::string err;
  EXPECT_FALSE(cache.Acquire(&err));
  EXPECT_FALSE(err.empty());
  // The function would return 1, so -1 shows that it never ran and the failure value was passed
  // through.
  EXPECT_EQ(cache.Run([](OdbcConnection&) { return 1; }, -1), -1);
}

// A statement is prepared once per connection and run with new values each
// time; a transaction rolled back leaves nothing behind.
TEST_P(OdbcDriverTest, PreparedStatementsAndTransactions) {
  OdbcTestSource src(GetParam());
  TAVRIN_REQUIRE_ODBC_SOURCE(src);
  auto c = OdbcConnection::Open(src.connect());
  ASSERT_TRUE(c);
  OdbcStatement setup(*c);
  ASSERT_TRUE(setup.Execute("CREATE TABLE t(Id int PRIMARY KEY, Txt varchar(20))")) << setup.error();
  // The pointer is borrowed: the connection owns the statement, so it is not deleted here and is
  // valid only while c lives.
  OdbcStatement* insert = c->Prepared("INSERT INTO t(Id,Txt) VALUES(?,?)");
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(c->Prepared("INSERT INTO t(Id,Txt) VALUES(?,?)"), insert) << "prepared once";
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(insert->Run({OdbcInt(i), OdbcText("row" + std::to_string(i))}));
  // Id 2 is already there from the loop, so the primary key refuses the row. The same statement is
  // run again below, so a failed run must leave it usable.
  EXPECT_FALSE(insert->Run({OdbcInt(2), OdbcText("again")}));
  EXPECT_TRUE(insert->ConstraintViolated()) << insert->error();

  OdbcStatement* select = c->Prepared("SELECT Txt FROM t WHERE Id=?");
  ASSERT_NE(select, nullptr);
  // Only one row is fetched per run and the end is never reached, so the second run also checks
  // that Run closes the cursor left open. The 21 bytes are the column's 20 characters plus the
  // NUL.
  for (int i : {3, 1}) {
    ASSERT_TRUE(select->Run({OdbcInt(i)}));
    ASSERT_TRUE(select->Fetch());
    EXPECT_EQ(select->Text(1, 21), "row" + std::to_string(i));
  }
  EXPECT_FALSE(setup.Execute("SELECT Nope FROM t"));
  EXPECT_FALSE(setup.ConstraintViolated()) << "a failure to answer is no refusal";

  ASSERT_TRUE(c->Begin());
  ASSERT_TRUE(insert->Run({OdbcInt(7), OdbcText("rolled back")}));
  c->Rollback();
  ASSERT_TRUE(c->Begin());
  ASSERT_TRUE(insert->Run({OdbcInt(8), OdbcText("committed")}));
  ASSERT_TRUE(c->Commit());
  ASSERT_TRUE(insert->Run({OdbcInt(9), OdbcText("autocommit again")}));
  // Counting on a second connection sees only committed rows. Id 7 was rolled back, 8 committed
  // and 9 stored by automatic commit, which gives 2; had Commit left automatic commit off, 9 would
  // be invisible and the count 1.
  auto other = OdbcConnection::Open(src.connect());
  ASSERT_TRUE(other);
  OdbcStatement count(*other);
  ASSERT_TRUE(count.Execute("SELECT COUNT(*) FROM t WHERE Id>=7"));
  ASSERT_TRUE(count.Fetch());
  EXPECT_EQ(count.Int(1), 2);
}

// A pool lends each connection to one holder; with every connection lent a
// caller waits for one to come back instead of opening more.
TEST_P(OdbcDriverTest, PoolLendsEachConnectionOnceAndKeepsToItsSize) {
  OdbcTestSource src(GetParam());
  TAVRIN_REQUIRE_ODBC_SOURCE(src);
  OdbcConnectionPool pool(2);
  pool.SetConnectString(src.connect());
  auto a = pool.Acquire();
  auto b = pool.Acquire();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.conn().handle(), b.conn().handle());
  // Taken before the release, because the lease no longer holds the connection afterwards.
  void* first = a.conn().handle();
  void* third = nullptr;
  // Whether the thread asks before or after the release, the outcome is the same: b stays lent, so
  // only a's connection can come free. The join orders the write to third before the read.
  std::thread waiter([&] {
    auto c = pool.Acquire();
    if (c) third = c.conn().handle();
  });
  a.Release();
  waiter.join();
  EXPECT_EQ(third, first) << "the waiter got the connection that came back";
  b.Release();
  // A connection found broken is closed when it comes back, not lent again.
  auto d = pool.Acquire();
  ASSERT_TRUE(d);
  // Sets the flag by hand, so the pool's handling of a lost connection is tested without stopping
  // a server.
  d.conn().MarkBroken();
  d.Release();
  auto e = pool.Acquire();
  ASSERT_TRUE(e);
  EXPECT_FALSE(e.conn().broken());
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcDriverTest, testing::Values(Driver::Sqlite, Driver::Postgres),
                         tavrin_odbc_test::DriverParamName);

// A server that drops the session: the operation that meets the dead link
// is run again on a new connection, and nothing crashes.
TEST(OdbcReconnect, LostPostgresSessionIsReopened) {
  OdbcTestSource src(Driver::Postgres);
  TAVRIN_REQUIRE_ODBC_SOURCE(src);
  OdbcConnectionPool cache;
  cache.SetConnectString(src.connect());
  // The backend's process id identifies the server session. On a dead link this returns -1, but
  // Run then sees the connection is lost and calls it again, so the caller gets the second result.
  auto pidOf = [&](OdbcConnection& c) {
    OdbcStatement s(c);
    if (!s.Execute("SELECT pg_backend_pid()") || !s.Fetch()) return -1;
    return static_cast<int>(s.Int(1));
  };
  // The pool has the default size of 1, so this connection goes back idle and the next Run meets
  // it after its session was ended.
  int first = cache.Run(pidOf, -1);
  ASSERT_GT(first, 0);
  {
    // A connection outside the pool ends the session, so the pool learns of the loss only when it
    // next uses its own.
    auto killer = OdbcConnection::Open(src.connect());
    ASSERT_TRUE(killer);
    OdbcStatement s(*killer);
    ASSERT_TRUE(s.Execute("SELECT pg_terminate_backend(?)", {OdbcInt(first)})) << s.error();
  }
  int second = cache.Run(pidOf, -1);
  EXPECT_GT(second, 0);
  EXPECT_NE(second, first);
}
