// The tables of the ODBC store: the data source's type names, the SQL that
// creates the seven user-database tables, their keys and the event-log
// table, the record Ids drawn from the data source, and the maintenance
// calls behind TVR_DB_CheckLogTable ... TVR_DB_CreateUserTable.
//
// The column names are those every other program of the installation reads.
// Two of them do not pass every SQL dialect as written: "Limit" is a
// reserved word (it is always written quoted), and index names are unique
// per database in SQLite and PostgreSQL, so each index is named after its
// table ("Users_Key").
//
// Keys: every table has a primary key on Id, and a unique index on its key
// (Domains and Routes: Name; the others: key and Domain) compared without
// regard to case, as the flat store compares keys: lower(Alias),lower(Domain).
// The store's lookups compare the same expressions, so the index serves
// them; a second record with a key that is there already is refused by the
// data source itself, also when two programs save it at the same moment.
//
// Ids: one counter row in the table RecordIds, raised in a transaction for
// every new record, so Ids are unique across every process and machine that
// shares the data source and never come again after a delete. A data source
// whose tables were made before the counter gets it (starting above every
// Id there) on the first new record.
//
// Every maintenance call works on a connection of its own, opened and
// closed within the call; none keeps state. Any thread may call them.
#pragma once

#include <cstdint>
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
// number "<integer type>"; Id is the primary key. Indexes: the unique key
// ("Users_Key"), Domain where the kind has one, Account for users.
struct OdbcTableSql {
  std::string table;
  std::string create;
  std::vector<std::string> indexes;
};
std::vector<OdbcTableSql> UserTableSql(const OdbcTypeNames& types);

// The unique key indexes alone, each "CREATE UNIQUE INDEX IF NOT EXISTS":
// what a data source made before the keys existed gets on first use (a
// table that holds a key twice keeps its rows and gets no index).
std::vector<std::string> UserKeyIndexSql();

// The SQL names of a table kind R (DOMAINSTRUCT ... ROUTESTRUCT), built once
// from its table of common/record_traits.h.
struct OdbcTableNames {
  std::string table;                  // "Users"
  std::string key;                    // the key column: "Alias"
  std::string domain;                 // the domain column: "Domain", empty for kinds without one
  std::string columns;                // every column in order, "Id,Alias,...,\"Limit\",Flags"
  std::vector<std::string> writable;  // every column but Id, in order, quoted where needed
  std::string keyMatch;               // "lower(Alias)=lower(?)": the key compared as the index does
  std::string domainMatch;            // "lower(Domain)=lower(?)", empty for kinds without a domain
};
template <class R>
const OdbcTableNames& OdbcTableOf();

// A column name as it stands in a statement: quoted when it is a reserved
// word of SQL ("Limit").
std::string SqlColumn(const char* name);

// A new record Id from the data source's counter (see above), on a
// connection in automatic-commit mode; the counter is created first when it
// is missing. 0 when the data source cannot give one.
int32_t NewOdbcRecordId(OdbcConnection& conn);

// CREATE TABLE of the event log for a (plain, already checked) table name.
std::string LogTableSql(const std::string& table, const OdbcTypeNames& types);

}  // namespace userdb
