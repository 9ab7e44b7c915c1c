// Event-log rows written through WriteLogLine into SQLite and PostgreSQL.
#include "common/eventlog_odbc.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/odbc.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "tests/odbc/odbc_test_source.h"
#include "tests/support/temp_home.h"

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

namespace {

// One row as read back from the table. Rows() fills it by position, so the order of these members
// has to follow the order of its SELECT list.
struct Row {
  std::string service;
  int socket;
  std::string host, user, date, time;
  int recvd, sent;
  std::string operation, command;
};

class OdbcLogTest : public testing::TestWithParam<Driver> {
 protected:
  // The table exists and the settings name it before StartOdbcLog, so the first entry has
  // somewhere to go. When the source is not available the test body is skipped, but GoogleTest
  // still runs TearDown, so StopOdbcLog is then called without a start.
  void SetUp() override {
    src_ = std::make_unique<OdbcTestSource>(GetParam());
    if (!src_->available()) GTEST_SKIP() << "TAVRIN_TEST_PG_PORT not set: no PostgreSQL";
    auto c = OdbcConnection::Open(src_->connect());
    ASSERT_TRUE(c);
    OdbcStatement s(*c);
    // SQLite does not enforce varchar lengths, so for that driver a value of the expected width
    // shows that the log itself cut it and not the database.
    ASSERT_TRUE(s.Execute("CREATE TABLE \"TavrinLog\"(Service varchar(20) NULL,SocketId int,ClientHost varchar(50) NULL,"
                          "UserName varchar(128) NULL,LogDate varchar(12) NULL,LogTime varchar(15) NULL,"
                          "BytesRecvd int NULL,BytesSent int NULL,Operation varchar(50) NULL,"
                          "Command varchar(200) NULL)"))
        << s.error();
    Configure("TavrinLog");
    platform::SetClock(platform::FromLocalTime({2026, 12, 14, 9, 5, 7}));
    StartOdbcLog();
  }
  // Stopping writes what is still queued, so it comes while the settings, the clock and the
  // temporary home are still in place; home_ and src_ are destroyed only after TearDown.
  void TearDown() override {
    StopOdbcLog();
    platform::ClearClock();
  }
  // Replaces the whole settings block, so a test that calls it again also gets LogLevel 5 and the
  // test source back. LogPath lies in the temporary home, where TextLog looks for rows that fell
  // back.
  void Configure(const std::string& table) {
    ServerSettingsBlock b;
    b.LogLevel = 5;
    b.LogPath = home_ / "log";
    b.Flags = SysFlagOdbcLog;
    b.ODBCLogSource = src_->dsn();
    b.ODBCLogLogin = "tavrin";
    b.ODBCLogPass = "";
    b.ODBCLogTable = table;
    SetServerSettings(b);
  }
  // Reads the table over a connection of its own, after the queue has been flushed. A failed open
  // or SELECT gives an empty vector, so tests check the size before they index.
  std::vector<Row> Rows() {
    FlushOdbcLog();  // entries are written by the log's own thread
    std::vector<Row> v;
    auto c = OdbcConnection::Open(src_->connect());
    if (!c) return v;
    OdbcStatement s(*c);
    if (!s.Execute("SELECT Service,SocketId,ClientHost,UserName,LogDate,LogTime,BytesRecvd,BytesSent,Operation,"
                   "Command FROM \"TavrinLog\""))
      return v;
    while (s.Fetch())
      v.push_back({s.Text(1, 21), s.Int(2), s.Text(3, 51), s.Text(4, 129), s.Text(5, 13), s.Text(6, 16), s.Int(7),
                   s.Int(8), s.Text(9, 51), s.Text(10, 201)});
    return v;
  }

  // Every text log of the home, joined.
  std::string TextLog() {
    std::string all;
    DIR* d = opendir((home_ / "log").c_str());
    if (!d) return all;
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') all += tavrin_test::ReadTestFile(home_ / ("log/" + std::string(e->d_name)));
    closedir(d);
    return all;
  }
  // Starts again one character after a hit, so overlapping hits count too.
  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  tavrin_test::TempHome home_;
  std::unique_ptr<OdbcTestSource> src_;
};

// Byte counts include the line's CRLF: 20 characters of MAIL FROM plus 2 give 22 received. The
// marker chooses the direction, --> received and <-- sent.
TEST_P(OdbcLogTest, EachMarkerGivesItsRow) {
  WriteLogLine(3, 42, "client.example.test", "", "-->", "MAIL FROM:<a@b.test>\r\n", -1, "s", nullptr, false);
  WriteLogLine(3, 42, "client.example.test", "", "<--", "250 OK\r\n", -1, "p", "bob", false);
  // <DATA> shows no direction of its own, so the last argument, true here, puts the 24 bytes under
  // sent. Each quote in the text turns into one blank.
  WriteLogLine(5, 42, "client.example.test", "", "<DATA>", "Subject: it's \"quoted\"\r\n", -1, "i", "", true);
  // The count comes from the digits after <BYTES>, 1234, not from the length of the text.
  WriteLogLine(3, 7, "SYSTEM", "", "<BYTES>1234", "tvr1.log", -1, "x", nullptr, false);
  WriteLogLine(3, 8, "SYSTEM", "", "***", "Check outgoing mail\r\n", -1, "w", nullptr, false);
  std::vector<Row> r = Rows();
  ASSERT_EQ(r.size(), 5u);
  EXPECT_EQ(r[0].service, "TavrinSmtp");
  EXPECT_EQ(r[0].socket, 42);
  EXPECT_EQ(r[0].host, "client.example.test");
  EXPECT_EQ(r[0].date, "2026-12-14");
  EXPECT_EQ(r[0].time, "09:05:07");
  EXPECT_EQ(r[0].operation, "RECEIVE");
  EXPECT_EQ(r[0].recvd, 22);
  EXPECT_EQ(r[0].sent, 0);
  EXPECT_EQ(r[0].command, "MAIL FROM:<a@b.test>");
  EXPECT_EQ(r[1].service, "TavrinPop3");
  EXPECT_EQ(r[1].user, "bob");
  EXPECT_EQ(r[1].operation, "SEND");
  EXPECT_EQ(r[1].sent, 8);
  EXPECT_EQ(r[2].service, "TavrinImap4");
  EXPECT_EQ(r[2].operation, "DATA");
  EXPECT_EQ(r[2].sent, 24);
  EXPECT_EQ(r[2].command, "Subject: it s  quoted ");
  EXPECT_EQ(r[3].service, "x") << "an unknown prefix stands as it is";
  EXPECT_EQ(r[3].operation, "TRANSFER");
  EXPECT_EQ(r[3].recvd, 1234);
  EXPECT_EQ(r[3].sent, 0);
  EXPECT_EQ(r[4].service, "TavrinWebDesk");
  EXPECT_EQ(r[4].operation, "***");
  EXPECT_EQ(r[4].recvd + r[4].sent, 0);
}

TEST_P(OdbcLogTest, LinesSplitMaskedAndCut) {
  std::string text = "PASS hunter2\r\n\r\n\r\na1 LOGIN bob hunter2\r\n" + std::string(300, 'x') + "\r\n";
  WriteLogLine(4, 1, std::string(60, 'h').c_str(), "", "-->", text.c_str(), -1, "s", nullptr, false);
  std::vector<Row> r = Rows();
  ASSERT_EQ(r.size(), 3u) << "blank lines give no rows";
  EXPECT_EQ(r[0].command, "PASS **********");
  EXPECT_EQ(r[1].command.find("hunter2"), std::string::npos) << r[1].command;
  EXPECT_EQ(r[1].command.substr(r[1].command.size() - 11), " **********");
  EXPECT_EQ(r[2].command, std::string(200, 'x'));
  EXPECT_EQ(r[2].recvd, 302) << "the byte count is the line's own";
  EXPECT_EQ(r[0].host, std::string(50, 'h'));
  // Despite its text, this entry is written: level 5 passes while LogLevel is 5. It is the fourth
  // row counted at the end.
  WriteLogLine(5, 1, "h", "", "-->", "PASS dropped-by-level", -1, "s", nullptr, false);
  SetServerSettings([&] {
    ServerSettingsBlock b = *GetServerSettings();
    b.LogLevel = 3;
    return b;
  }());
  WriteLogLine(4, 1, "h", "", "-->", "NOOP", -1, "s", nullptr, false);
  EXPECT_EQ(Rows().size(), 4u) << "the level-4 entry under LogLevel 3 is dropped";
}

TEST_P(OdbcLogTest, TableNameWithQuoteOrSemicolonIsRefused) {
  for (const char* bad : {"TavrinLog\"; DROP TABLE \"TavrinLog\"; --", "TavrinLog;DELETE FROM TavrinLog", "it's"}) {
    Configure(bad);
    EXPECT_EQ(WriteOdbcLogRows(1, 1, "h", "", "***", "event", -1, "s", nullptr, false), 0) << bad;
    char err[256];
    GetOdbcLogError(nullptr, err, sizeof err);
    EXPECT_NE(std::string(err).find("identifier"), std::string::npos) << err;
  }
  Configure("TavrinLog");
  EXPECT_EQ(WriteOdbcLogRows(1, 1, "h", "", "***", "event", -1, "s", nullptr, false), 1);
  EXPECT_EQ(Rows().size(), 1u) << "the table is intact";
}

TEST_P(OdbcLogTest, MissingTableFailsWithDriverText) {
  // The name is a plain identifier and passes the check, so the failure has to come from the
  // database.
  Configure("NoSuchLogTable");
  EXPECT_EQ(WriteOdbcLogRows(1, 1, "h", "", "***", "event", -1, "s", nullptr, false), 0);
  char err[512];
  GetOdbcLogError(nullptr, err, sizeof err);
  EXPECT_GT(strlen(err), 0u);
}

TEST_P(OdbcLogTest, DroppedSessionIsReopenedWithoutLosingTheEntry) {
  if (GetParam() != Driver::Postgres) GTEST_SKIP() << "only a server can drop a session";
  // Opens the log's kept connection, so that there is a session to drop.
  ASSERT_EQ(WriteOdbcLogRows(1, 1, "h", "", "***", "before", -1, "s", nullptr, false), 1);
  {
    auto c = OdbcConnection::Open(src_->connect());
    ASSERT_TRUE(c);
    OdbcStatement s(*c);
    // Ends the other sessions on this database, the log's included, and spares the one running the
    // statement.
    ASSERT_TRUE(s.Execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                          "datname=current_database() AND pid<>pg_backend_pid()"));
  }
  // Two lines make a repeated or half-written entry visible: 1 row from before and 2 from here
  // give 3.
  EXPECT_EQ(WriteOdbcLogRows(1, 1, "h", "", "***", "after one\r\nafter two", -1, "s", nullptr, false), 1);
  std::vector<Row> r = Rows();
  ASSERT_EQ(r.size(), 3u) << "each row once";
  EXPECT_EQ(r[2].command, "after two");
}

// Entries of many sessions at once are written by the log's thread in
// batches: every row arrives once.
TEST_P(OdbcLogTest, EntriesOfManyThreadsArriveOnceEach) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 150; ++i) {
        std::string text = "entry " + std::to_string(t) + "/" + std::to_string(i) + "\r\nsecond line\r\n";
        WriteLogLine(3, t, "h", "", "***", text.c_str(), -1, "s", nullptr, false);
      }
    });
  for (auto& th : threads) th.join();
  std::vector<Row> r = Rows();
  std::set<std::string> entries;
  size_t seconds = 0;
  for (const Row& row : r) {
    if (row.command == "second line") ++seconds;
    else entries.insert(row.command);
  }
  // 4 threads times 150 entries times 2 lines are 1200 rows. With 600 of them second lines, the
  // other 600 rows hold 600 different texts, so none is missing or doubled.
  EXPECT_EQ(r.size(), 1200u);
  EXPECT_EQ(entries.size(), 600u);
  EXPECT_EQ(seconds, 600u);
  EXPECT_EQ(TextLog(), "") << "nothing fell back to the text log";
}

// Rows that cannot reach the database go to the text log, never lost; the
// outage is told once, and the log goes back to the database afterwards.
TEST_P(OdbcLogTest, RowsThatCannotBeWrittenGoToTheTextLog) {
  ServerSettingsBlock b = *GetServerSettings();
  const std::string good = b.ODBCLogSource;
  b.ODBCLogSource = "no_such_log_source";
  SetServerSettings(b);
  for (int i = 0; i < 3; ++i) {
    std::string text = "lost? " + std::to_string(i) + "\r\n";
    WriteLogLine(3, 9, "client.test", "", "-->", text.c_str(), -1, "s", nullptr, false);
  }
  FlushOdbcLog();
  std::string text = TextLog();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Count(text, "   --> lost? " + std::to_string(i) + "\r\n"), 1u) << text;
  EXPECT_EQ(Count(text, "ODBC event log cannot be written"), 1u) << text;
  // Three and not four: the notice about the outage does not carry this connection's number and
  // host.
  EXPECT_EQ(Count(text, "00009  client.test"), 3u) << "each fallback line as the text log writes it";

  // The database answers again: entries reach it after the pause, and
  // each entry is in exactly one of the two places.
  b.ODBCLogSource = good;
  SetServerSettings(b);
  int sent = 0;
  // Rows() flushes first, so each probe sent so far is settled in one place or the other when this
  // looks.
  auto inDb = [&] {
    for (const Row& row : Rows())
      if (row.command.rfind("probe ", 0) == 0) return true;
    return false;
  };
  // The log stays with the text file for a while after a failure, so probes go out until one shows
  // up in the table. The cap keeps the loop from running forever.
  while (!inDb() && sent < 100000) {
    std::string probe = "probe " + std::to_string(sent++);
    WriteLogLine(3, 9, "client.test", "", "***", probe.c_str(), -1, "s", nullptr, false);
    platform::SleepMs(10);
  }
  ASSERT_TRUE(inDb());
  text = TextLog();
  std::vector<Row> rows = Rows();
  for (int i = 0; i < sent; ++i) {
    std::string probe = "probe " + std::to_string(i);
    // 0 would be a lost probe and 2 one written to both places. The closing CRLF keeps "probe 1"
    // from matching "probe 10".
    size_t n = Count(text, "*** " + probe + "\r\n");
    for (const Row& row : rows) n += row.command == probe;
    EXPECT_EQ(n, 1u) << probe;
  }
  EXPECT_EQ(Count(text, "ODBC event log written again"), 1u) << text;
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcLogTest, testing::Values(Driver::Sqlite, Driver::Postgres),
                         tavrin_odbc_test::DriverParamName);

}  // namespace
