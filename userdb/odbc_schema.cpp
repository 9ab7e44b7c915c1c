/*
 * Builds the SQL of the user-database and event-log tables, draws record Ids from a counter row
 * and runs the maintenance calls. The data source's type list is reduced to one character and one
 * integer type, which the CREATE statements are then written with. Column and key names come from
 * one cached set per record kind, shared by table creation, the table check and the store's own
 * statements, so all of them spell and order columns alike. Ids come from raising the counter; it
 * is created, and raised again, only when the first try finds it missing.
 */
#include "userdb/odbc_schema.h"

#include <sql.h>

#include <cstdio>
#include <type_traits>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/odbc.h"
#include "common/record_walk.h"
#include "userdb/backend.h"

namespace userdb {

namespace {

// Fills "%C" with the character type and "%I" with the integer type.
std::string Expand(const char* pattern, const OdbcTypeNames& t) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    // Other uses of "%" are copied unchanged. Looking at p[1] is fine on the last character, where
    // it is the terminator.
    if (p[0] == '%' && (p[1] == 'C' || p[1] == 'I')) {
      out += p[1] == 'C' ? t.charType : t.integerType;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

template <class R>
OdbcTableNames MakeTableNames() {
  OdbcTableNames n;
  n.table = records::Kind<R>::kTable;
  n.key = SqlColumn(records::FieldName<R>(records::Kind<R>::kKey));
  records::ForEachColumnOf<R>([&](auto field) {
    std::string name = SqlColumn(decltype(field)::spec.name);
    n.columns += (n.columns.empty() ? "" : ",") + name;
    // Must stay in step with OdbcColumnValues, which also skips column 0: the store pairs these
    // names with its values by position and appends the Id last.
    if (decltype(field)::spec.column != 0) n.writable.push_back(name);
  });
  n.keyMatch = "lower(" + n.key + ")=lower(?)";
  if constexpr (records::HasDomain<R>) {
    n.domain = SqlColumn(records::FieldName<R>(records::Kind<R>::kDomain));
    n.domainMatch = "lower(" + n.domain + ")=lower(?)";
  }
  return n;
}

// The unique key of a table: "Users_Key ON Users(lower(Alias),lower(Domain))".
template <class R>
std::string KeyIndex() {
  const OdbcTableNames& names = OdbcTableOf<R>();
  std::string columns = "lower(" + names.key + ")";
  // Kinds with a domain may use the same key once in each domain; for the others the key alone
  // must be unique.
  if constexpr (records::HasDomain<R>)
    columns += ",lower(" + SqlColumn(records::FieldName<R>(records::Kind<R>::kDomain)) + ")";
  // Both the table creation and UserKeyIndexSql use this text. The shared index name is what lets
  // IF NOT EXISTS pass over a table that already has its key.
  return names.table + "_Key ON " + names.table + "(" + columns + ")";
}

// "CREATE TABLE Users(Id %I PRIMARY KEY,Alias %C(128),...)" and its indexes.
template <class R>
OdbcTableSql TableSql(const OdbcTypeNames& t) {
  const OdbcTableNames& names = OdbcTableOf<R>();
  std::string columns;
  records::ForEachColumnOf<R>([&](auto field) {
    using F = decltype(field);
    columns += std::string(columns.empty() ? "" : ",") + SqlColumn(F::spec.name) + " ";
    columns += F::kText ? t.charType + "(" + std::to_string(F::spec.width) + ")" : t.integerType;
    if constexpr (F::spec.column == 0) columns += " PRIMARY KEY";
  });
  OdbcTableSql sql{names.table, "CREATE TABLE " + names.table + "(" + columns + ")", {}};
  auto index = [&](const std::string& column) {
    sql.indexes.push_back("CREATE INDEX " + names.table + "_" + column + " ON " + names.table + "(lower(" + column +
                          "))");
  };
  sql.indexes.push_back("CREATE UNIQUE INDEX " + KeyIndex<R>());
  if constexpr (records::HasDomain<R>) index(SqlColumn(records::FieldName<R>(records::Kind<R>::kDomain)));
  // The login of mail clients looks users up by Account.
  if constexpr (std::is_same_v<R, USERSTRUCT>) index("Account");
  return sql;
}

// The Name of the counter's row. Under another value the existing row would no longer be found and
// a new one would start from the highest Id still stored, so Ids of deleted records could come
// back.
constexpr const char* kIdCounter = "Records";

}  // namespace

// The name keeps the case it is given. PostgreSQL treats quoted names as case-sensitive, so the
// CREATE and all later statements have to get this spelling from here.
std::string SqlColumn(const char* name) {
  // The one column name of the schema that is a reserved word.
  if (AsciiEqualNoCase(name, "Limit")) return std::string("\"") + name + "\"";
  return name;
}

template <class R>
const OdbcTableNames& OdbcTableOf() {
  // Built on the first call, which the language makes safe between threads; the reference stays
  // valid until the program ends.
  static const OdbcTableNames names = MakeTableNames<R>();
  return names;
}
template const OdbcTableNames& OdbcTableOf<DOMAINSTRUCT>();
template const OdbcTableNames& OdbcTableOf<USERSTRUCT>();
template const OdbcTableNames& OdbcTableOf<LISTSTRUCT>();
template const OdbcTableNames& OdbcTableOf<AUTOSTRUCT>();
template const OdbcTableNames& OdbcTableOf<EXECSTRUCT>();
template const OdbcTableNames& OdbcTableOf<ACCOUNTSTRUCT>();
template const OdbcTableNames& OdbcTableOf<ROUTESTRUCT>();

// The order of the rows matters. For numbers, a SQL_INTEGER type replaces what was found before,
// until "int" or "long" is held: smallint, then int4, then counter gives int4, as the counter type
// is passed over. For text, varchar followed by char gives char, while a varchar listed after a
// fixed type changes nothing.
OdbcTypeNames ChooseOdbcTypeNames(const std::vector<std::pair<std::string, int>>& rows) {
  OdbcTypeNames t;
  for (const auto& [name, type] : rows) {
    switch (type) {
      case SQL_CHAR:
        if (!AsciiEqualNoCase(t.charType, "char")) t.charType = name;
        break;
      case SQL_VARCHAR:
        if (t.charType.empty() || AsciiEqualNoCase(name, "char")) t.charType = name;
        break;
      case SQL_NUMERIC:
      case SQL_DECIMAL:
      case SQL_SMALLINT:
        if (t.integerType.empty() || AsciiEqualNoCase(name, "int")) t.integerType = name;
        break;
      case SQL_INTEGER:
        if (!AsciiEqualNoCase(t.integerType, "int") && !AsciiEqualNoCase(t.integerType, "long") &&
            !AsciiStartsWithNoCase(name, "count"))
          t.integerType = name;
        break;
      default:
        break;
    }
  }
  if (t.charType.empty()) t.charType = "char";
  if (t.integerType.empty()) t.integerType = "int";
  return t;
}

OdbcTypeNames ChooseOdbcTypeNames(OdbcConnection& conn) {
  std::vector<std::pair<std::string, int>> rows;
  OdbcStatement s(conn);
  // When the listing fails, rows stays empty and the choice falls back to its defaults.
  if (s.ok() && s.TypeInfo()) {
    while (s.Fetch()) {
      std::string name = s.Text(1, 32);
      TrimTrailingBlanks(name);
      rows.emplace_back(std::move(name), s.Int(2));
    }
  }
  return ChooseOdbcTypeNames(rows);
}

std::vector<OdbcTableSql> UserTableSql(const OdbcTypeNames& t) {
  std::vector<OdbcTableSql> v;
  // The pointer only carries the kind's type into the lambda; it is not dereferenced.
  records::TableKinds::ForEach([&](auto* kind) { v.push_back(TableSql<std::remove_pointer_t<decltype(kind)>>(t)); });
  return v;
}

std::vector<std::string> UserKeyIndexSql() {
  std::vector<std::string> v;
  records::TableKinds::ForEach(
      [&](auto* kind) { v.push_back("CREATE UNIQUE INDEX IF NOT EXISTS " + KeyIndex<std::remove_pointer_t<decltype(kind)>>()); });
  return v;
}

namespace {

// Creates the Id counter when the data source has none, starting above
// every Id of the seven tables. Two programs doing so at once: one CREATE
// and one INSERT win (the counter's Name is its key), the other's fail.
void CreateIdCounter(OdbcConnection& conn, const OdbcTypeNames& types) {
  OdbcStatement s(conn);
  if (!s.ok()) return;
  // The result is not looked at. If the table exists, this fails and the INSERT below decides: it
  // adds a missing row, or is refused by the primary key and leaves an existing LastId untouched.
  s.Execute("CREATE TABLE RecordIds(Name " + types.charType + "(32) PRIMARY KEY,LastId " + types.integerType + ")");
  int32_t highest = 0;
  records::TableKinds::ForEach([&](auto* kind) {
    const OdbcTableNames& t = OdbcTableOf<std::remove_pointer_t<decltype(kind)>>();
    // A column can be read once per row (a second read finds no data).
    int32_t most = s.Execute("SELECT MAX(Id) FROM " + t.table) && s.Fetch() ? s.Int(1) : 0;
    // One counter serves all kinds, so it starts from the largest Id of any table: with 12 in one
    // and 40 in another, LastId is 40 and the first Id issued is 41.
    if (most > highest) highest = most;
    s.CloseCursor();
  });
  s.Execute("INSERT INTO RecordIds(Name,LastId) VALUES(?,?)", {OdbcText(kIdCounter), OdbcInt(highest)});
}

// One step of the counter in one transaction: raised first (the row is then
// locked against every other writer until the commit), read back after.
int32_t RaiseIdCounter(OdbcConnection& conn, bool& missing) {
  // Tells NewOdbcRecordId whether creating the counter could help. It stays false when the
  // transaction cannot begin or the connection is lost.
  missing = false;
  if (!conn.Begin()) return 0;
  OdbcStatement* raise = conn.Prepared("UPDATE RecordIds SET LastId=LastId+1 WHERE Name=?");
  OdbcStatement* read = conn.Prepared("SELECT LastId FROM RecordIds WHERE Name=?");
  if (!raise || !read || !raise->Run({OdbcText(kIdCounter)})) {
    // On a working connection a failure here is taken to mean that the table RecordIds does not
    // exist.
    missing = !conn.broken();
    conn.Rollback();
    return 0;
  }
  // The table exists but has no row for this counter.
  if (raise->RowCount() == 0) missing = true;
  int32_t id = 0;
  // The transaction sees its own update: from LastId 41 it reads 42, and a writer waiting on the
  // row gets 43 after the commit.
  if (!missing && read->Run({OdbcText(kIdCounter)}) && read->Fetch()) id = read->Int(1);
  read->CloseCursor();
  // Covers the missing row and a failed read; the rollback takes back the raise.
  if (id < 1) {
    conn.Rollback();
    return 0;
  }
  // An Id whose commit failed is not handed out, since the raise may be undone and the same number
  // issued again.
  return conn.Commit() ? id : 0;
}

}  // namespace

// The counter is created between the two transactions, not inside one, because PostgreSQL rejects
// everything after a failed statement until the rollback, and the CREATE may well fail when
// another program was quicker. The second try then uses whichever counter exists; if that fails
// too, the answer is 0.
int32_t NewOdbcRecordId(OdbcConnection& conn) {
  bool missing = false;
  int32_t id = RaiseIdCounter(conn, missing);
  if (id > 0 || !missing) return id;
  CreateIdCounter(conn, ChooseOdbcTypeNames(conn));
  return RaiseIdCounter(conn, missing);
}

std::string LogTableSql(const std::string& table, const OdbcTypeNames& t) {
  return "CREATE TABLE " + QuoteSqlIdentifier(table) +
         Expand("(Service %C(20) NULL,SocketId %I,ClientHost %C(50) NULL,UserName %C(128) NULL,"
                "LogDate %C(12) NULL,LogTime %C(15) NULL,BytesRecvd %I NULL,BytesSent %I NULL,"
                "Operation %C(50) NULL,Command %C(200) NULL)",
                t);
}

// ---------------------------------------------------------------------------
// Maintenance. Each call opens a connection of its own and closes it before
// it returns, whatever happens.

namespace {

// A table name cannot be bound as a parameter and has to go into the SQL text, so each log-table
// call passes it through here before connecting.
bool CheckTableName(const char* table) { return table && IsPlainSqlIdentifier(table); }

}  // namespace

bool OdbcCheckLogTable(const char* table, const char* connect) {
  if (!CheckTableName(table) || !connect) return false;
  auto conn = OdbcConnection::Open(connect);
  if (!conn) return false;
  OdbcStatement s(*conn);
  // Naming all ten columns makes the statement fail if the table or one of them is absent. No row
  // is fetched, so an empty log passes too.
  return s.ok() && s.Execute("SELECT Service,SocketId,ClientHost,UserName,LogDate,LogTime,BytesRecvd,"
                             "BytesSent,Operation,Command FROM " +
                                 QuoteSqlIdentifier(table) + " WHERE ClientHost=?",
                             {OdbcText("")});
}

// Also a reset: an existing table of this name is dropped together with its rows.
bool OdbcCreateLogTable(const char* table, const char* connect) {
  if (!CheckTableName(table) || !connect) return false;
  auto conn = OdbcConnection::Open(connect);
  if (!conn) return false;
  OdbcTypeNames types = ChooseOdbcTypeNames(*conn);
  OdbcStatement s(*conn);
  if (!s.ok()) return false;
  s.Execute("DROP TABLE " + QuoteSqlIdentifier(table));  // absent at first: ignored
  return s.Execute(LogTableSql(table, types));
}

// LogDate is text, and the comparison works because the year comes first and every part is padded
// with zeros: "09-30" sorts before "10-01" within a year. Rows of the day `before` itself stay,
// its time of day plays no part, and rows with a NULL LogDate are not matched.
bool OdbcDeleteOldLogs(const SystemTime& before, const char* table, const char* connect) {
  if (!CheckTableName(table) || !connect) return false;
  auto conn = OdbcConnection::Open(connect);
  if (!conn) return false;
  char date[16];
  // The remainders hold each part to its padded width, so the text fits the buffer.
  snprintf(date, sizeof date, "%04d-%02d-%02d", static_cast<int>(before.Year) % 10000,
           static_cast<int>(before.Month) % 100, static_cast<int>(before.Day) % 100);
  OdbcStatement s(*conn);
  return s.ok() && s.Execute("DELETE FROM " + QuoteSqlIdentifier(table) + " WHERE LogDate<?", {OdbcText(date)});
}

// Tests that every table answers a SELECT of all its columns. Indexes and the Id counter are not
// looked at.
bool OdbcCheckUserTable(const char* connect) {
  if (!connect) return false;
  auto conn = OdbcConnection::Open(connect);
  if (!conn) return false;
  OdbcStatement s(*conn);
  if (!s.ok()) return false;
  bool all = true;
  records::TableKinds::ForEach([&](auto* kind) {
    const OdbcTableNames& t = OdbcTableOf<std::remove_pointer_t<decltype(kind)>>();
    if (!s.Execute("SELECT " + t.columns + " FROM " + t.table + " WHERE " + t.keyMatch, {OdbcText("")})) all = false;
    // The one statement serves every table, so its cursor must be closed before the next Execute.
    s.CloseCursor();
  });
  return all;
}

// Destroys the records of all seven tables before making them anew. A failure does not stop the
// loop: the remaining tables are still attempted and the answer is false.
bool OdbcCreateUserTable(const char* connect) {
  if (!connect) return false;
  auto conn = OdbcConnection::Open(connect);
  if (!conn) return false;
  OdbcTypeNames types = ChooseOdbcTypeNames(*conn);
  OdbcStatement s(*conn);
  if (!s.ok()) return false;
  bool all = true;
  for (const OdbcTableSql& t : UserTableSql(types)) {
    // Dropping a table also drops its indexes, which frees names such as Users_Key for the
    // statements below.
    s.Execute("DROP TABLE " + t.table);  // result ignored: the table may not exist yet
    s.CloseCursor();
    if (!s.Execute(t.create)) all = false;
    s.CloseCursor();
    for (const std::string& index : t.indexes) {
      if (!s.Execute(index)) all = false;
      s.CloseCursor();
    }
  }
  // The Id counter is kept when it is there: Ids are never issued twice,
  // not even across a new set of tables.
  CreateIdCounter(*conn, types);
  // Speaks for tables and indexes only; a counter that could not be made here is tried again by
  // the first NewOdbcRecordId.
  return all;
}

}  // namespace userdb
