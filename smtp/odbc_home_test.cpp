// tvrinit's part for a home on an ODBC data source: tables checked, made
// where the data source has none, never dropped while they hold records.
#include "smtp/odbc_home.h"

#include <gtest/gtest.h>

#include "common/odbc.h"
#include "common/settings.h"
#include "tests/odbc/odbc_test_source.h"
#include "userdb/tvr_db.h"

namespace {

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

ServerSettingsBlock OdbcHome(const std::string& dsn) {
  ServerSettingsBlock g;
  g.Flags = SysFlagOdbcUsers | SysFlagOdbcLog;
  g.ODBCUserSource = g.ODBCLogSource = dsn;
  g.ODBCUserLogin = g.ODBCLogLogin = "tavrin";
  g.ODBCLogTable = "TavrinLog";
  return g;
}

bool Exec(const OdbcTestSource& src, const std::string& sql) {
  auto c = OdbcConnection::Open(src.connect());
  if (!c) return false;
  OdbcStatement s(*c);
  return s.Execute(sql);
}

TEST(OdbcHome, TablesAreMadeWhereNoneAreAndKeptWhereRecordsAre) {
  OdbcTestSource src(Driver::Sqlite);
  ServerSettingsBlock g = OdbcHome(src.dsn());
  std::string err;
  // The check alone passes a data source without tables and makes none.
  ASSERT_TRUE(CheckOdbcTables(g, err)) << err;
  EXPECT_FALSE(TVR_DB_CheckUserTable(src.connect().c_str()));
  EXPECT_FALSE(TVR_DB_CheckLogTable("TavrinLog", src.connect().c_str()));
  ASSERT_TRUE(PrepareOdbcTables(g, err)) << err;
  EXPECT_TRUE(TVR_DB_CheckUserTable(src.connect().c_str()));
  EXPECT_TRUE(TVR_DB_CheckLogTable("TavrinLog", src.connect().c_str()));
  ASSERT_TRUE(Exec(src, "INSERT INTO Domains(Id,Name,Flags) VALUES(7,'kept.test',0)"));
  ASSERT_TRUE(PrepareOdbcTables(g, err)) << "a second run changes nothing: " << err;

  // An older Users table that holds a user: reported, never dropped.
  ASSERT_TRUE(Exec(src, "DROP TABLE Users"));
  ASSERT_TRUE(Exec(src, "CREATE TABLE Users(Id int,Alias varchar(128),Domain varchar(128))"));
  ASSERT_TRUE(Exec(src, "INSERT INTO Users(Id,Alias,Domain) VALUES(1,'bob','kept.test')"));
  for (auto judge : {CheckOdbcTables, PrepareOdbcTables}) {
    err.clear();
    EXPECT_FALSE(judge(g, err));
    EXPECT_NE(err.find("hold records"), std::string::npos) << err;
  }
  auto c = OdbcConnection::Open(src.connect());
  ASSERT_TRUE(c);
  OdbcStatement s(*c);
  ASSERT_TRUE(s.Execute("SELECT COUNT(*) FROM Users") && s.Fetch());
  EXPECT_EQ(s.Int(1), 1);

  // The same table empty (and the rows of the others gone): made afresh.
  ASSERT_TRUE(Exec(src, "DELETE FROM Users"));
  ASSERT_TRUE(Exec(src, "DELETE FROM Domains"));
  ASSERT_TRUE(PrepareOdbcTables(g, err)) << err;
  EXPECT_TRUE(TVR_DB_CheckUserTable(src.connect().c_str()));
}

TEST(OdbcHome, UnreachableSourceAndBadTableNameAreReported) {
  tavrin_odbc_test::OdbcTestConfigDir();
  OdbcTestSource src(Driver::Sqlite);
  ServerSettingsBlock badName = OdbcHome(src.dsn());
  badName.ODBCLogTable = "Log; DROP TABLE Users";
  for (auto judge : {CheckOdbcTables, PrepareOdbcTables}) {
    std::string err;
    EXPECT_FALSE(judge(OdbcHome("no_such_source_here"), err));
    EXPECT_NE(err.find("cannot reach the data source no_such_source_here"), std::string::npos) << err;
    EXPECT_FALSE(judge(badName, err));
    EXPECT_NE(err.find("not a plain SQL identifier"), std::string::npos) << err;
    ServerSettingsBlock files;  // flat files, text log: nothing to do
    EXPECT_TRUE(judge(files, err));
  }
}

}  // namespace
