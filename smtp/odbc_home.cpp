/*
 * Checks, makes and analyses the ODBC tables that the settings' flags call for, user database
 * first and event log second, stopping at the first failure. Checking and preparing share one
 * path, Tables to CheckOrMake to Judge, and differ only in the making flag. Judge sorts a set of
 * tables into usable, empty or refused, and only an empty set reaches the create call. Analysis is
 * a separate pass that neither checks nor makes tables.
 */
#include "smtp/odbc_home.h"

#include <functional>
#include <type_traits>
#include <vector>

#include "common/odbc.h"
#include "common/record_traits.h"
#include "common/settings.h"
#include "userdb/tvr_db.h"

namespace {

// -1 when the data source cannot be reached; else the number of rows in the
// tables that exist (a missing table counts none).
long RowsIn(const std::string& connect, const std::vector<std::string>& tables) {
  auto conn = OdbcConnection::Open(connect);
  // Unreachable has to differ from 0 rows, because a count of 0 is what lets the caller make, and
  // so drop, the tables.
  if (!conn) return -1;
  long rows = 0;
  for (const std::string& table : tables) {
    OdbcStatement s(*conn);
    // A statement that fails adds nothing and the loop goes on: tables with 3 and 2 rows and a
    // missing one give 5.
    if (s.Execute("SELECT COUNT(*) FROM " + table) && s.Fetch()) rows += s.Int(1);
  }
  return rows;
}

std::vector<std::string> UserTables() {
  std::vector<std::string> names;
  // Only the pointer's type is used, to name the record kind whose table is wanted; the pointer
  // itself is never read.
  records::TableKinds::ForEach(
      [&](auto* kind) { names.push_back(records::Kind<std::remove_pointer_t<decltype(kind)>>::kTable); });
  return names;
}

// What a table check found: the tables are usable, or hold no row and may
// be made, or are refused (`err` says why).
enum class TableState { Usable, Empty, Refused };

TableState Judge(const std::string& what, const std::string& source, const std::string& connect,
                 const std::vector<std::string>& tables, const std::function<bool(const std::string&)>& check,
                 std::string& err) {
  // The check comes first, so tables that pass it are usable however many rows they hold; rows are
  // counted only after it fails.
  if (check(connect)) return TableState::Usable;
  long rows = RowsIn(connect, tables);
  if (rows < 0) {
    err = DataSourceUnreachable(source, what);
    return TableState::Refused;
  }
  // One row in any of the tables refuses the whole set, since making them replaces them together.
  if (rows > 0) {
    err = "the " + what + " tables of data source " + source +
          " are incomplete and hold records; left as they are";
    return TableState::Refused;
  }
  return TableState::Empty;
}

// `check` passes, or (with `make`) the tables are made when they hold
// nothing. Judged again right before the making, so tables another server
// filled meanwhile are never dropped.
bool CheckOrMake(const std::string& what, const std::string& source, const std::string& connect,
                 const std::vector<std::string>& tables, const std::function<bool(const std::string&)>& check,
                 const std::function<bool(const std::string&)>& make, bool making, std::string& err) {
  const TableState state = Judge(what, source, connect, tables, check, err);
  if (state != TableState::Empty) return state == TableState::Usable;
  // In a check-only run an empty set counts as success and nothing is changed; err stays
  // untouched.
  if (!making) return true;
  // The new tables must pass the same check that failed before, so a create call that reports
  // success is not enough by itself.
  if (!make(connect) || !check(connect)) {
    err = "cannot make the " + what + " tables in data source " + source;
    return false;
  }
  return true;
}

// A flag that is not set skips its part, so settings with neither flag succeed without opening a
// connection.
bool Tables(const ServerSettingsBlock& g, bool making, std::string& err) {
  if (g.Flags & SysFlagOdbcUsers) {
    const std::string connect = OdbcConnectString(g.ODBCUserSource, g.ODBCUserLogin, g.ODBCUserPass);
    if (!CheckOrMake(
            "user database", g.ODBCUserSource, connect, UserTables(),
            [](const std::string& c) { return TVR_DB_CheckUserTable(c.c_str()); },
            [](const std::string& c) { return TVR_DB_CreateUserTable(c.c_str()); }, making, err))
      return false;
  }
  if (g.Flags & SysFlagOdbcLog) {
    // Tested before connecting, because the name becomes part of the SQL text. The row count uses
    // the quoted form, while the check and create functions get the name as it stands in the
    // settings.
    if (!IsPlainSqlIdentifier(g.ODBCLogTable)) {
      err = "the event-log table name \"" + g.ODBCLogTable + "\" is not a plain SQL identifier";
      return false;
    }
    const std::string connect = OdbcConnectString(g.ODBCLogSource, g.ODBCLogLogin, g.ODBCLogPass);
    const std::string& table = g.ODBCLogTable;
    if (!CheckOrMake(
            "event log", g.ODBCLogSource, connect, {QuoteSqlIdentifier(table)},
            [&](const std::string& c) { return TVR_DB_CheckLogTable(table.c_str(), c.c_str()); },
            [&](const std::string& c) { return TVR_DB_CreateLogTable(table.c_str(), c.c_str()); }, making, err))
      return false;
  }
  return true;
}

}  // namespace

bool CheckOdbcTables(const ServerSettingsBlock& g, std::string& err) { return Tables(g, false, err); }

bool PrepareOdbcTables(const ServerSettingsBlock& g, std::string& err) { return Tables(g, true, err); }

namespace {

bool Analyze(const std::string& source, const std::string& connect, const std::vector<std::string>& tables,
             std::string& err) {
  auto conn = OdbcConnection::Open(connect);
  if (!conn) {
    err = "cannot reach the data source " + source + " to analyse its tables";
    return false;
  }
  // The server's kind is known only once connected, so an unreachable source fails whatever server
  // it is, while a reachable one other than PostgreSQL succeeds with nothing done.
  if (conn->dbmsName() != "PostgreSQL") return true;
  for (const std::string& table : tables) {
    OdbcStatement s(*conn);
    if (!s.Execute("ANALYZE " + table)) {
      err = "cannot analyse table " + table + " in data source " + source + ": " + s.error();
      return false;
    }
  }
  return true;
}

}  // namespace

bool AnalyzeOdbcTables(const ServerSettingsBlock& g, std::string& err) {
  if ((g.Flags & SysFlagOdbcUsers) &&
      !Analyze(g.ODBCUserSource, OdbcConnectString(g.ODBCUserSource, g.ODBCUserLogin, g.ODBCUserPass), UserTables(),
               err))
    return false;
  // A log table name that is not a plain identifier is passed over here without an error, whereas
  // the check and the preparation refuse it.
  if ((g.Flags & SysFlagOdbcLog) && IsPlainSqlIdentifier(g.ODBCLogTable) &&
      !Analyze(g.ODBCLogSource, OdbcConnectString(g.ODBCLogSource, g.ODBCLogLogin, g.ODBCLogPass),
               {QuoteSqlIdentifier(g.ODBCLogTable)}, err))
    return false;
  return true;
}
