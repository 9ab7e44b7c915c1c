/*
 * Builds one SELECT for the four records of an address and unpacks its row. The text and the
 * column counts come from the same table descriptions, so the reader's offsets follow the columns
 * selected. Text, parameters and reader must all keep one order: list, program alias, user,
 * domain.
 */
#include "userdb/odbc_address.h"

#include "common/record_traits.h"
#include "userdb/odbc_rows.h"
#include "userdb/odbc_schema.h"

namespace userdb {

namespace {

// "l.Id,l.Alias,..." of a table's columns, and how many there are.
template <class R>
std::string Prefixed(const char* alias, int& count) {
  const std::string& columns = OdbcTableOf<R>().columns;
  std::string out;
  count = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = columns.find(',', start);
    // At the last column `comma` is npos; the huge length is cut by substr to what remains.
    out += std::string(out.empty() ? "" : ",") + alias + "." + columns.substr(start, comma - start);
    ++count;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// The conditions stand in ON, not WHERE, so a kind without a match gives NULLs instead of removing
// the row.
template <class R>
std::string Join(const char* alias) {
  const OdbcTableNames& t = OdbcTableOf<R>();
  std::string on = " LEFT JOIN " + t.table + " " + alias + " ON lower(" + alias + "." + t.key + ")=lower(?)";
  if constexpr (records::HasDomain<R>) on += std::string(" AND lower(") + alias + "." + t.domain + ")=lower(?)";
  return on;
}

struct Layout {
  std::string sql;
  int listColumns = 0, execColumns = 0, userColumns = 0;
};

const Layout& TheLayout() {
  // Built once, even when threads arrive together. The one-row `k` gives the joins a row to start
  // from, so an address naming nothing still yields one.
  static const Layout layout = [] {
    Layout l;
    int domainColumns = 0;
    std::string list = Prefixed<LISTSTRUCT>("l", l.listColumns);
    std::string exec = Prefixed<EXECSTRUCT>("e", l.execColumns);
    std::string user = Prefixed<USERSTRUCT>("u", l.userColumns);
    std::string domain = Prefixed<DOMAINSTRUCT>("d", domainColumns);
    // The presence of each row first: a kind without a row reads as NULLs.
    l.sql = "SELECT CASE WHEN l.Id IS NULL THEN 0 ELSE 1 END,CASE WHEN e.Id IS NULL THEN 0 ELSE 1 END,"
            "CASE WHEN u.Id IS NULL THEN 0 ELSE 1 END,CASE WHEN d.Id IS NULL THEN 0 ELSE 1 END," +
            list + "," + exec + "," + user + "," + domain + " FROM (SELECT 1 AS One) k" + Join<LISTSTRUCT>("l") +
            Join<EXECSTRUCT>("e") + Join<USERSTRUCT>("u") + Join<DOMAINSTRUCT>("d");
    return l;
  }();
  return layout;
}

}  // namespace

const std::string& AddressRowsSql() { return TheLayout().sql; }

// Seven values in the order of the `?` marks; the last is the domain as its own record's key.
std::vector<OdbcParam> AddressRowsParams(const char* local, const char* domain) {
  std::vector<OdbcParam> p;
  for (int i = 0; i < 3; ++i) {
    p.push_back(OdbcText(local));
    p.push_back(OdbcText(domain));
  }
  p.push_back(OdbcText(domain));
  return p;
}

void ReadAddressRows(OdbcStatement& s, AddressRows& out, bool scramble) {
  const Layout& l = TheLayout();
  out = AddressRows();
  // Columns are read in increasing order, as every driver allows.
  out.hasList = s.Int(1) != 0;
  out.hasExec = s.Int(2) != 0;
  out.hasUser = s.Int(3) != 0;
  out.hasDomain = s.Int(4) != 0;
  // With 10, 5 and 20 columns the blocks start at 5, 15, 20 and 40.
  const int list = 5, exec = list + l.listColumns, user = exec + l.execColumns, domain = user + l.userColumns;
  if (out.hasList) ReadOdbcRow(s, list, out.list, scramble);
  if (out.hasExec) ReadOdbcRow(s, exec, out.exec, scramble);
  if (out.hasUser) ReadOdbcRow(s, user, out.user, scramble);
  if (out.hasDomain) ReadOdbcRow(s, domain, out.domain, scramble);
}

}  // namespace userdb
