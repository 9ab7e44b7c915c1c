// A thin, guarded layer over the unixODBC driver manager: one process-wide
// environment, connections opened from a connect string, statements whose
// values always travel as bound parameters, and a cache that keeps one
// connection per user (the user database, the event log) and reopens it when
// it is lost.
//
// Failure is a return value everywhere: false, a null connection, or an empty
// lease; the driver's diagnostic text is kept for the caller to print or drop.
// Nothing here throws and nothing here logs.
//
// Threads: OdbcConnection and OdbcStatement objects belong to one thread at a
// time. OdbcConnectionCache may be used from every thread: a lease holds the
// cache's lock, so operations on the cached connection run one after the
// other (the drivers we use do not promise more than that).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// True for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO.
bool OdbcSucceeded(int rc);

// A value for one "?" marker of a statement.
struct OdbcParam {
  bool isText = true;
  std::string text;
  int32_t number = 0;
};
OdbcParam OdbcText(std::string_view text);
OdbcParam OdbcInt(int32_t number);

// True when `name` is a plain SQL identifier: a letter or "_" followed by
// letters, digits and "_", at most 63 characters. Table names that come from
// settings must pass this before they stand in a statement's text.
bool IsPlainSqlIdentifier(std::string_view name);
// `name` in double quotes (a plain identifier never holds one).
std::string QuoteSqlIdentifier(std::string_view name);

// Removes the blanks at the end of a text read from a character column
// (fixed-width CHAR columns come back padded); an all-blank text becomes
// empty. Other trailing white space (tabs, line ends) is data and stays.
// Returns `text`.
std::string& TrimTrailingBlanks(std::string& text);

// "DSN=%s;UID=%s;PWD=%s" of the three settings. A value that holds ";",
// "{", "}", "=" or blanks at its ends is written in braces ("}" doubled),
// so a password such as "x;DRIVER=..." stays a password and cannot add
// attributes to the connection.
std::string OdbcConnectString(std::string_view dsn, std::string_view uid, std::string_view pwd);

// The process-wide ODBC environment (ODBC 3 behaviour), allocated on first
// use and kept until the process ends; null when the driver manager cannot
// give one.
void* OdbcEnvironment();

class OdbcConnection {
 public:
  // Connects with SQLDriverConnect, no window, completion mode "complete".
  // On a PostgreSQL server the session's client encoding is set to LATIN1,
  // so 8-bit texts are stored as text instead of being refused.
  // Returns null on failure; `err` (when given) receives the driver's text.
  static std::unique_ptr<OdbcConnection> Open(const std::string& connect, std::string* err = nullptr);
  ~OdbcConnection();
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  void* handle() const { return dbc_; }
  // Set by a statement whose failure says the link to the server is gone
  // (SQLSTATE class 08, or the driver reports the connection dead).
  void MarkBroken() { broken_ = true; }
  bool broken() const { return broken_; }
  // MarkBroken, or the driver says the connection is dead.
  bool IsDead() const;

 private:
  OdbcConnection() = default;
  void* dbc_ = nullptr;
  bool connected_ = false;
  bool broken_ = false;
};

class OdbcStatement {
 public:
  // Allocates a statement on `conn`; ok() tells whether that worked.
  explicit OdbcStatement(OdbcConnection& conn);
  ~OdbcStatement();
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  void* handle() const { return stmt_; }

  // Closes an open cursor, then prepares and runs `sql` with `params` bound
  // to its "?" markers in order. False on failure (error() tells why).
  bool Execute(const std::string& sql, const std::vector<OdbcParam>& params = {});
  // SQLGetTypeInfo for all types.
  bool TypeInfo();
  // Moves to the next row; false at the end or on failure.
  bool Fetch();
  // Column `col` (from 1) of the current row as text of at most
  // `maxBytes` - 1 bytes (the size of the buffer the value is read into,
  // NUL included); NULL reads as "".
  std::string Text(int col, size_t maxBytes);
  // Column `col` as a 32-bit integer; NULL reads as 0.
  int32_t Int(int col);
  // Number of rows the last INSERT, UPDATE or DELETE touched; -1 unknown.
  long RowCount();
  void CloseCursor();

  // "SQLSTATE: message" of the last failure, "" when there was none.
  const std::string& error() const { return error_; }
  const std::string& sqlState() const { return state_; }

 private:
  void TakeError(int rc);

  OdbcConnection& conn_;
  void* stmt_ = nullptr;
  std::string error_;
  std::string state_;
};

// The driver manager's diagnostic records of a handle ("SQLSTATE: text",
// several joined by "; "). `type` is SQL_HANDLE_ENV, SQL_HANDLE_DBC or
// SQL_HANDLE_STMT.
std::string OdbcDiagText(int type, void* handle, std::string* firstState = nullptr);

// One cached connection for one connect string.
class OdbcConnectionCache {
 public:
  OdbcConnectionCache() = default;
  ~OdbcConnectionCache();
  OdbcConnectionCache(const OdbcConnectionCache&) = delete;
  OdbcConnectionCache& operator=(const OdbcConnectionCache&) = delete;

  // Replaces the connect string; a cached connection made with another
  // string is dropped.
  void SetConnectString(const std::string& connect);
  std::string ConnectString() const;

  // Exclusive use of the cached connection while the lease lives.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    explicit operator bool() const { return conn_ != nullptr; }
    OdbcConnection& conn() const { return *conn_; }

   private:
    friend class OdbcConnectionCache;
    std::unique_lock<std::mutex> lock_;
    OdbcConnectionCache* cache_ = nullptr;
    OdbcConnection* conn_ = nullptr;
  };

  // The cached connection, opened first when there is none or the cached
  // one is dead. An empty lease when no connection could be made (`err`
  // receives the driver's text).
  Lease Acquire(std::string* err = nullptr);

  // Runs `fn` on the cached connection. When the connection turns out to be
  // lost during `fn`, it is reopened and `fn` runs once more, so a server
  // restart costs the caller nothing; when no connection can be made the
  // result is `failure`. `fn` must be safe to run twice.
  int Run(const std::function<int(OdbcConnection&)>& fn, int failure, std::string* err = nullptr);

  // Disconnects and forgets the cached connection.
  void Reset();

 private:
  mutable std::mutex mu_;  // guards connect_ and conn_, held by a Lease
  std::string connect_;
  std::unique_ptr<OdbcConnection> conn_;
};
