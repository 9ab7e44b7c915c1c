#include "userdb/odbc_schema.h"

#include <sql.h>

#include <cstdio>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/odbc.h"
#include "userdb/backend.h"

namespace userdb {

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Fills "%C" with the character type and "%I" with the integer type.
std::string Expand(const char* pattern, const OdbcTypeNames& t) {
  std::string out;
  for (const char* p = pattern; *p; ++p) {
    if (p[0] == '%' && (p[1] == 'C' || p[1] == 'I')) {
      out += p[1] == 'C' ? t.charType : t.integerType;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

const OdbcTableColumns kDomains{"Domains", "Name",
                                "Id,Name,Description,AdminAlias,AdminMailbox,ListservAlias,NTAccount,"
                                "NTDomain,ForwardUnknown,Flags"};
const OdbcTableColumns kUsers{"Users", "Alias",
                              "Id,Alias,Domain,Password,Name,Mailbox,Account,MailAccount,CopyIn,CopyOut,"
                              "Responder,AddToList,DeleteOlder,ForwardOlder,ForwardOlderTo,\"Limit\",Flags"};
const OdbcTableColumns kLists{"Lists", "Alias",
                              "Id,Alias,Domain,Name,MemberFile,IndexFile,OwnerAlias,OwnerDomain,OwnerPerm,"
                              "MemberPerm,AllPerm,Responder,LogFile,HeaderFile,FooterFile,MaxSize,MaxRecip,"
                              "Flags"};
const OdbcTableColumns kAutos{"Responders", "Name", "Id,Name,Domain,FileName,ResText,LogFile,Mask,Flags"};
const OdbcTableColumns kExecs{"Executables", "Alias",
                              "Id,Alias,Domain,Name,Application,Arguments,Keywords,Mailbox,Flags"};
const OdbcTableColumns kAccounts{"Accounts", "Name",
                                 "Id,Name,Domain,Host,Login,Password,Schedule,RasProfile,RasLogin,"
                                 "RasPassword,Flags"};
const OdbcTableColumns kRoutes{"Routes", "Name",
                               "Id,Name,Type,Filter,Destination,DLLName,Schedule,RasProfile,RasLogin,"
                               "RasPassword,Flags"};

}  // namespace

const OdbcTableColumns& DomainColumns() { return kDomains; }
const OdbcTableColumns& UserColumns() { return kUsers; }
const OdbcTableColumns& ListColumns() { return kLists; }
const OdbcTableColumns& AutoColumns() { return kAutos; }
const OdbcTableColumns& ExecColumns() { return kExecs; }
const OdbcTableColumns& AccountColumns() { return kAccounts; }
const OdbcTableColumns& RouteColumns() { return kRoutes; }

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
  if (s.ok() && s.TypeInfo()) {
    while (s.Fetch()) {
      std::string name = TrimRight(s.Text(1, 32));
      rows.emplace_back(std::move(name), s.Int(2));
    }
  }
  return ChooseOdbcTypeNames(rows);
}

std::vector<OdbcTableSql> UserTableSql(const OdbcTypeNames& t) {
  std::vector<OdbcTableSql> v;
  v.push_back({"Domains",
               Expand("CREATE TABLE Domains(Id %I,Name %C(128),Description %C(230),AdminAlias %C(128),"
                      "AdminMailbox %C(128),ListservAlias %C(128),NTAccount %C(128),NTDomain %C(128),"
                      "ForwardUnknown %C(230),Flags %I)",
                      t),
               {"CREATE INDEX Domains_Name ON Domains(Name)"}});
  v.push_back({"Users",
               Expand("CREATE TABLE Users(Id %I,Alias %C(128),Domain %C(128),Password %C(50),Name %C(128),"
                      "Mailbox %C(128),Account %C(50),MailAccount %C(230),CopyIn %C(230),CopyOut %C(230),"
                      "Responder %C(128),AddToList %C(128),DeleteOlder %I,ForwardOlder %I,"
                      "ForwardOlderTo %C(230),\"Limit\" %I,Flags %I)",
                      t),
               {"CREATE INDEX Users_Alias ON Users(Alias)", "CREATE INDEX Users_Domain ON Users(Domain)"}});
  v.push_back({"Lists",
               Expand("CREATE TABLE Lists(Id %I,Alias %C(128),Domain %C(128),Name %C(128),MemberFile %C(227),"
                      "IndexFile %C(227),OwnerAlias %C(128),OwnerDomain %C(128),OwnerPerm %I,MemberPerm %I,"
                      "AllPerm %I,Responder %C(128),LogFile %C(227),HeaderFile %C(227),FooterFile %C(227),"
                      "MaxSize %I,MaxRecip %I,Flags %I)",
                      t),
               {"CREATE INDEX Lists_Alias ON Lists(Alias)", "CREATE INDEX Lists_Domain ON Lists(Domain)"}});
  v.push_back({"Responders",
               Expand("CREATE TABLE Responders(Id %I,Name %C(128),Domain %C(128),FileName %C(230),"
                      "ResText %C(230),LogFile %C(230),Mask %C(230),Flags %I)",
                      t),
               {"CREATE INDEX Responders_Name ON Responders(Name)",
                "CREATE INDEX Responders_Domain ON Responders(Domain)"}});
  v.push_back({"Executables",
               Expand("CREATE TABLE Executables(Id %I,Alias %C(128),Domain %C(128),Name %C(128),"
                      "Application %C(230),Arguments %C(230),Keywords %C(230),Mailbox %C(230),Flags %I)",
                      t),
               {"CREATE INDEX Executables_Alias ON Executables(Alias)",
                "CREATE INDEX Executables_Domain ON Executables(Domain)"}});
  v.push_back({"Accounts",
               Expand("CREATE TABLE Accounts(Id %I,Name %C(128),Domain %C(128),Host %C(128),Login %C(128),"
                      "Password %C(128),Schedule %C(230),RasProfile %C(128),RasLogin %C(50),"
                      "RasPassword %C(50),Flags %I)",
                      t),
               {"CREATE INDEX Accounts_Name ON Accounts(Name)",
                "CREATE INDEX Accounts_Domain ON Accounts(Domain)"}});
  v.push_back({"Routes",
               Expand("CREATE TABLE Routes(Id %I,Name %C(128),Type %I,Filter %C(230),Destination %C(128),"
                      "DLLName %C(230),Schedule %C(230),RasProfile %C(128),RasLogin %C(50),"
                      "RasPassword %C(50),Flags %I)",
                      t),
               {"CREATE INDEX Routes_Name ON Routes(Name)"}});
  return v;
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

bool CheckTableName(const char* table) { return table && IsPlainSqlIdentifier(table); }

}  // namespace

bool OdbcCheckLogTable(const char* table, const char* connect) {
  if (!CheckTableName(table) || !connect) return false;
  auto conn = OdbcConnection::Open(connect);
  if (!conn) return false;
  OdbcStatement s(*conn);
  return s.ok() && s.Execute("SELECT Service,SocketId,ClientHost,UserName,LogDate,LogTime,BytesRecvd,"
                             "BytesSent,Operation,Command FROM " +
                                 QuoteSqlIdentifier(table) + " WHERE ClientHost=?",
                             {OdbcText("")});
}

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

bool OdbcDeleteOldLogs(const SystemTime& before, const char* table, const char* connect) {
  if (!CheckTableName(table) || !connect) return false;
  auto conn = OdbcConnection::Open(connect);
  if (!conn) return false;
  char date[16];
  snprintf(date, sizeof date, "%04d-%02d-%02d", static_cast<int>(before.Year) % 10000,
           static_cast<int>(before.Month) % 100, static_cast<int>(before.Day) % 100);
  OdbcStatement s(*conn);
  return s.ok() && s.Execute("DELETE FROM " + QuoteSqlIdentifier(table) + " WHERE LogDate<?", {OdbcText(date)});
}

bool OdbcCheckUserTable(const char* connect) {
  if (!connect) return false;
  auto conn = OdbcConnection::Open(connect);
  if (!conn) return false;
  OdbcStatement s(*conn);
  if (!s.ok()) return false;
  bool all = true;
  for (const OdbcTableColumns* t : {&kDomains, &kUsers, &kLists, &kAutos, &kExecs, &kAccounts, &kRoutes}) {
    std::string sql = std::string("SELECT ") + t->columns + " FROM " + t->table + " WHERE " + t->key + "=?";
    if (!s.Execute(sql, {OdbcText("")})) all = false;
    s.CloseCursor();
  }
  return all;
}

bool OdbcCreateUserTable(const char* connect) {
  if (!connect) return false;
  auto conn = OdbcConnection::Open(connect);
  if (!conn) return false;
  OdbcTypeNames types = ChooseOdbcTypeNames(*conn);
  OdbcStatement s(*conn);
  if (!s.ok()) return false;
  bool all = true;
  for (const OdbcTableSql& t : UserTableSql(types)) {
    s.Execute("DROP TABLE " + t.table);  // result ignored: the table may not exist yet
    s.CloseCursor();
    if (!s.Execute(t.create)) all = false;
    s.CloseCursor();
    for (const std::string& index : t.indexes) {
      if (!s.Execute(index)) all = false;
      s.CloseCursor();
    }
  }
  return all;
}

}  // namespace userdb
