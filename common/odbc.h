// A thin, guarded layer over the unixODBC driver manager: one process-wide
// environment, connections opened from a connect string, statements whose
// values always travel as bound parameters and that each connection prepares
// once, and a small pool of connections per user (the user database, the
// event log) that reopens what the server dropped.
//
// Failure is a return value everywhere: false, a null connection, or an empty
// lease; the driver's diagnostic text is kept for the caller to print or drop.
// Nothing here throws and nothing here logs.
//
// Threads: OdbcConnection and OdbcStatement objects belong to one thread at a
// time (a lease of the pool hands a connection to one thread). The pool may
// be used from every thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <condition_variable>
#include <string_view>
#include <unordered_map>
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

// How every program says that a data source does not answer (its server
// down, unreachable or refusing the login): "cannot reach the data source
// <dsn> of the <what>", `what` being "user database" or "event log".
std::string DataSourceUnreachable(std::string_view dsn, std::string_view what);
// Why the user database the global settings name could not be opened: its
// data source does not answer (ODBC), or its files in ConfigPath cannot be
// opened.
std::string UserDatabaseFailure();

// The names of the system data sources the driver manager knows (none,
// and false, when it gives no environment).
bool OdbcSystemDataSources(std::vector<std::string>& names);

// The process-wide ODBC environment (ODBC 3 behaviour), allocated on first
// use and kept until the process ends; null when the driver manager cannot
// give one.
void* OdbcEnvironment();

class OdbcStatement;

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

  // The statement of this connection prepared for `sql`: prepared on first
  // use and kept until the connection closes, so a statement run again
  // costs the server only its execution. Null when it cannot be prepared
  // (`err` receives the driver's text; the next call tries again). The
  // statement belongs to the connection: use it only while holding it.
  OdbcStatement* Prepared(const std::string& sql, std::string* err = nullptr);

  // Transactions: Begin switches automatic commit off, Commit and Rollback
  // end the transaction and switch it on again. False on failure (a failed
  // Commit leaves nothing committed and automatic commit on).
  bool Begin();
  bool Commit();
  void Rollback();

  // The server's product name ("PostgreSQL", "SQLite"), as the driver tells it.
  const std::string& dbmsName() const { return dbms_; }

 private:
  OdbcConnection() = default;
  bool EndTransaction(bool commit);

  void* dbc_ = nullptr;
  bool connected_ = false;
  bool broken_ = false;
  std::string dbms_;
  // Freed before the connection is closed.
  std::unordered_map<std::string, std::unique_ptr<OdbcStatement>> prepared_;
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
  // The two halves of Execute: Prepare once, then Run as often as needed
  // with the values of each run.
  bool Prepare(const std::string& sql);
  bool Run(const std::vector<OdbcParam>& params = {});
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
  // True when the last failure was a refusal by a key or another constraint
  // of the data source (a row that is there already), not a failure to answer.
  bool ConstraintViolated() const;

 private:
  void TakeError(int rc);
  // Forgets the last failure and closes an open cursor; false without a
  // statement handle. The parameters are unbound too, unless `rebinding`
  // of them all follows: `rebinding` values for the markers, as many as
  // are bound now, each replacing its binding.
  bool Reset(size_t rebinding = 0);

  OdbcConnection& conn_;
  void* stmt_ = nullptr;
  std::string error_;
  std::string state_;
  long native_ = 0;
  // Markers bound by the last Run (0: none, or not known to be all bound).
  size_t bound_ = 0;
};

// The driver manager's diagnostic records of a handle ("SQLSTATE: text",
// several joined by "; "). `type` is SQL_HANDLE_ENV, SQL_HANDLE_DBC or
// SQL_HANDLE_STMT.
std::string OdbcDiagText(int type, void* handle, std::string* firstState = nullptr, long* firstNative = nullptr);

// A few connections for one connect string, each kept open with its
// prepared statements and lent to one thread at a time. A thread that finds
// every connection lent waits for one to come back; one that finds none
// idle opens a new one while the pool is below its size.
class OdbcConnectionPool {
 public:
  explicit OdbcConnectionPool(size_t size = 1);
  ~OdbcConnectionPool();
  OdbcConnectionPool(const OdbcConnectionPool&) = delete;
  OdbcConnectionPool& operator=(const OdbcConnectionPool&) = delete;

  // Replaces the connect string; connections made with another string are
  // closed (those lent out when they come back).
  void SetConnectString(const std::string& connect);
  std::string ConnectString() const;

  // Exclusive use of one connection while the lease lives. A connection
  // found broken during the lease is closed when it comes back, and so are
  // the idle ones (the server that dropped one has dropped them all).
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& o) noexcept;
    Lease& operator=(Lease&& o) noexcept;
    ~Lease();
    explicit operator bool() const { return conn_ != nullptr; }
    OdbcConnection& conn() const { return *conn_; }
    // Gives the connection back now.
    void Release();

   private:
    friend class OdbcConnectionPool;
    OdbcConnectionPool* pool_ = nullptr;
    std::unique_ptr<OdbcConnection> conn_;
    uint64_t generation_ = 0;
  };

  // An idle connection, or a new one. An empty lease when no connection
  // could be made (`err` receives the driver's text). Never call it while
  // the same thread holds a lease of this pool: with every connection lent
  // it would wait for itself.
  Lease Acquire(std::string* err = nullptr);

  // Runs `fn` on a connection of the pool. When the connection turns out to
  // be lost during `fn`, a new one is opened and `fn` runs once more, so a
  // server restart costs the caller nothing; when no connection can be made
  // the result is `failure`. `fn` must be safe to run twice.
  int Run(const std::function<int(OdbcConnection&)>& fn, int failure, std::string* err = nullptr);

  // Closes the idle connections; those lent out are closed when they come back.
  void Reset();

  size_t size() const { return size_; }

 private:
  void GiveBack(std::unique_ptr<OdbcConnection> conn, uint64_t generation);

  const size_t size_;
  mutable std::mutex mu_;
  std::condition_variable returned_;
  std::string connect_;                               // guarded by mu_
  std::vector<std::unique_ptr<OdbcConnection>> idle_;  // guarded by mu_
  size_t lent_ = 0;                                   // guarded by mu_; includes those being opened
  uint64_t generation_ = 0;                           // guarded by mu_; raised by Reset and a new connect string
};
