// The tables of the ODBC store: the data source's type names, the SQL that
// creates the seven user-database tables and the event-log table, and the
// maintenance calls behind TVR_DB_CheckLogTable ... TVR_DB_CreateUserTable.
//
// The column names are those every other program of the installation reads.
// Two of them do not pass every SQL dialect as written: "Limit" is a
// reserved word (it is always written quoted), and index names are unique
// per database in SQLite and PostgreSQL, so each index is named after its
// table and column ("Users_Domain") instead of its column alone.
//
// Every maintenance call works on a connection of its own, opened and
// closed within the call; none keeps state. Any thread may call them.
#pragma once

#include <string>
#include <utility>
#include <vector>

class OdbcConnection;
struct SystemTime;

namespace userdb {

struct OdbcTypeNames {
  std::string charType;     // for the text columns, e.g. "varchar"
  std::string integerType;  // for Id, Flags and the other numbers, e.g. "int4"
};

// Asks the data source for its types (SQLGetTypeInfo) and picks a character
// and an integer type: a fixed "char" type is preferred, a variable one
// taken otherwise; an "int" type is preferred; counter types (names that
// begin with "count") are never used. Falls back to "char" and "int".
OdbcTypeNames ChooseOdbcTypeNames(OdbcConnection& conn);
// The same choice over rows of (TYPE_NAME, DATA_TYPE), in the order the
// data source lists them.
OdbcTypeNames ChooseOdbcTypeNames(const std::vector<std::pair<std::string, int>>& rows);

// The CREATE TABLE and CREATE INDEX statements of the user database, table
// by table in the order Domains, Users, Lists, Responders, Executables,
// Accounts, Routes.
struct OdbcTableSql {
  std::string table;
  std::string create;
  std::vector<std::string> indexes;
};
std::vector<OdbcTableSql> UserTableSql(const OdbcTypeNames& types);

// The columns each table's lookup selects, in the order the store binds
// them ("Limit" quoted), and the table's key column.
struct OdbcTableColumns {
  const char* table;
  const char* key;      // Name or Alias
  const char* columns;  // "Id,Name,..."
};
const OdbcTableColumns& DomainColumns();
const OdbcTableColumns& UserColumns();
const OdbcTableColumns& ListColumns();
const OdbcTableColumns& AutoColumns();
const OdbcTableColumns& ExecColumns();
const OdbcTableColumns& AccountColumns();
const OdbcTableColumns& RouteColumns();

// CREATE TABLE of the event log for a (plain, already checked) table name.
std::string LogTableSql(const std::string& table, const OdbcTypeNames& types);

}  // namespace userdb
