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

#include "common/records.h"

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
// Accounts, Routes. Columns, their order and widths are the kinds' tables
// of common/record_traits.h; a text column is "<char type>(<width>)", a
// number "<integer type>"; the key column has an index, and so has Domain
// where the kind has one.
struct OdbcTableSql {
  std::string table;
  std::string create;
  std::vector<std::string> indexes;
};
std::vector<OdbcTableSql> UserTableSql(const OdbcTypeNames& types);

// The SQL names of a table kind R (DOMAINSTRUCT ... ROUTESTRUCT), built once
// from its table of common/record_traits.h.
struct OdbcTableNames {
  std::string table;                  // "Users"
  std::string key;                    // the key column: "Alias"
  std::string columns;                // every column in order, "Id,Alias,...,\"Limit\",Flags"
  std::vector<std::string> writable;  // every column but Id, in order, quoted where needed
};
template <class R>
const OdbcTableNames& OdbcTableOf();

// A column name as it stands in a statement: quoted when it is a reserved
// word of SQL ("Limit").
std::string SqlColumn(const char* name);

// CREATE TABLE of the event log for a (plain, already checked) table name.
std::string LogTableSql(const std::string& table, const OdbcTypeNames& types);

}  // namespace userdb
