#include "common/odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <utility>

#include "common/settings.h"

bool OdbcSucceeded(int rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

OdbcParam OdbcText(std::string_view text) {
  OdbcParam p;
  p.isText = true;
  p.text.assign(text.data(), text.size());
  return p;
}

OdbcParam OdbcInt(int32_t number) {
  OdbcParam p;
  p.isText = false;
  p.number = number;
  return p;
}

std::string& TrimTrailingBlanks(std::string& text) {
  size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

bool IsPlainSqlIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (!letter(name[0])) return false;
  for (char c : name)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  return true;
}

std::string QuoteSqlIdentifier(std::string_view name) {
  std::string r = "\"";
  for (char c : name) {
    if (c == '"') r += '"';  // doubled, although a plain identifier never has one
    r += c;
  }
  r += '"';
  return r;
}

static std::string ConnectValue(std::string_view v) {
  bool plain = v.find_first_of(";{}=") == std::string_view::npos &&
               (v.empty() || (v.front() != ' ' && v.back() != ' '));
  if (plain) return std::string(v);
  std::string r = "{";
  for (char c : v) {
    r += c;
    if (c == '}') r += '}';
  }
  r += '}';
  return r;
}

std::string DataSourceUnreachable(std::string_view dsn, std::string_view what) {
  return "cannot reach the data source " + std::string(dsn) + " of the " + std::string(what);
}

std::string UserDatabaseFailure() {
  auto g = GetServerSettings();
  if ((g->Flags & SysFlagOdbcUsers) != 0) return DataSourceUnreachable(g->ODBCUserSource, "user database");
  return "cannot open the user database in " + g->ConfigPath;
}

std::string OdbcConnectString(std::string_view dsn, std::string_view uid, std::string_view pwd) {
  return "DSN=" + ConnectValue(dsn) + ";UID=" + ConnectValue(uid) + ";PWD=" + ConnectValue(pwd);
}

void* OdbcEnvironment() {
  // Allocated once and never freed: drivers keep pointers into it, and
  // freeing it while another thread still holds a connection would crash.
  static SQLHENV env = [] {
    SQLHENV e = SQL_NULL_HENV;
    if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e))) return SQLHENV(SQL_NULL_HENV);
    SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return e;
  }();
  return env;
}

bool OdbcSystemDataSources(std::vector<std::string>& names) {
  names.clear();
  SQLHENV env = OdbcEnvironment();
  if (!env) return false;
  SQLCHAR name[256];
  SQLCHAR description[256];
  SQLSMALLINT nameLength = 0, descriptionLength = 0;
  SQLUSMALLINT direction = SQL_FETCH_FIRST_SYSTEM;
  while (OdbcSucceeded(SQLDataSources(env, direction, name, sizeof name, &nameLength, description,
                                      sizeof description, &descriptionLength))) {
    names.emplace_back(reinterpret_cast<char*>(name));
    direction = SQL_FETCH_NEXT;
  }
  return true;
}

std::string OdbcDiagText(int type, void* handle, std::string* firstState, long* firstNative) {
  std::string text;
  if (!handle) return text;
  for (SQLSMALLINT i = 1; i <= 5; ++i) {
    SQLCHAR state[6] = {0};
    SQLCHAR msg[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(static_cast<SQLSMALLINT>(type), handle, i, state, &native, msg,
                                 sizeof msg, &len);
    if (!OdbcSucceeded(rc)) break;
    if (i == 1 && firstState) *firstState = reinterpret_cast<char*>(state);
    if (i == 1 && firstNative) *firstNative = static_cast<long>(native);
    if (!text.empty()) text += "; ";
    text += reinterpret_cast<char*>(state);
    text += ": ";
    text += reinterpret_cast<char*>(msg);
  }
  return text;
}

// ---------------------------------------------------------------------------

std::unique_ptr<OdbcConnection> OdbcConnection::Open(const std::string& connect, std::string* err) {
  SQLHENV env = OdbcEnvironment();
  if (!env) {
    if (err) *err = "no ODBC environment";
    return nullptr;
  }
  std::unique_ptr<OdbcConnection> c(new OdbcConnection);
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    if (err) *err = OdbcDiagText(SQL_HANDLE_ENV, env);
    return nullptr;
  }
  c->dbc_ = dbc;
  // A login that never answers must not hang a service thread for ever.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
  std::string cs = connect;
  SQLCHAR out[1024];
  SQLSMALLINT outLen = 0;
  SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(cs.data()),
                                  static_cast<SQLSMALLINT>(cs.size()), out, sizeof out, &outLen,
                                  SQL_DRIVER_COMPLETE);
  if (!OdbcSucceeded(rc)) {
    if (err) *err = OdbcDiagText(SQL_HANDLE_DBC, dbc);
    return nullptr;  // the destructor frees the handle
  }
  c->connected_ = true;
  // The system's texts are 8-bit Latin-1 bytes. A PostgreSQL server would
  // refuse every byte above 127 as broken UTF-8 (a user named "Ren\xe9e"
  // could not be saved); told that the session speaks LATIN1, it converts
  // both ways and stores real text.
  SQLCHAR dbms[64] = {0};
  SQLSMALLINT dbmsLen = 0;
  if (OdbcSucceeded(SQLGetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLen)))
    c->dbms_ = reinterpret_cast<char*>(dbms);
  if (c->dbms_ == "PostgreSQL") {
    OdbcStatement s(*c);
    s.Execute("SET client_encoding TO 'LATIN1'");
  }
  return c;
}

OdbcConnection::~OdbcConnection() {
  prepared_.clear();  // statements before their connection
  if (dbc_) {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  }
}

bool OdbcConnection::IsDead() const {
  if (broken_ || !connected_) return true;
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return OdbcSucceeded(rc) && dead == SQL_CD_TRUE;
}

OdbcStatement* OdbcConnection::Prepared(const std::string& sql, std::string* err) {
  auto it = prepared_.find(sql);
  if (it != prepared_.end()) return it->second.get();
  auto s = std::make_unique<OdbcStatement>(*this);
  if (!s->ok() || !s->Prepare(sql)) {
    if (err) *err = s->error();
    return nullptr;
  }
  return prepared_.emplace(sql, std::move(s)).first->second.get();
}

bool OdbcConnection::Begin() {
  SQLRETURN rc = SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  if (!OdbcSucceeded(rc)) {
    if (IsDead()) MarkBroken();
    return false;
  }
  return true;
}

bool OdbcConnection::EndTransaction(bool commit) {
  SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_, commit ? SQL_COMMIT : SQL_ROLLBACK);
  bool ended = OdbcSucceeded(rc);
  if (!ended) {
    std::string state;
    OdbcDiagText(SQL_HANDLE_DBC, dbc_, &state);
    if (state.rfind("08", 0) == 0 || IsDead()) MarkBroken();
    if (commit) SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK);
  }
  if (!OdbcSucceeded(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0)))
    MarkBroken();  // a connection stuck in a transaction must not be lent again
  return ended;
}

bool OdbcConnection::Commit() { return EndTransaction(true); }
void OdbcConnection::Rollback() { EndTransaction(false); }

// ---------------------------------------------------------------------------

OdbcStatement::OdbcStatement(OdbcConnection& conn) : conn_(conn) {
  SQLHSTMT s = SQL_NULL_HSTMT;
  if (conn.handle() && OdbcSucceeded(SQLAllocHandle(SQL_HANDLE_STMT, conn.handle(), &s))) {
    stmt_ = s;
  } else {
    error_ = OdbcDiagText(SQL_HANDLE_DBC, conn.handle(), &state_);
    // A connection that cannot even give a statement is of no further use.
    conn.MarkBroken();
  }
}

OdbcStatement::~OdbcStatement() {
  if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
}

void OdbcStatement::TakeError(int rc) {
  state_.clear();
  native_ = 0;
  error_ = OdbcDiagText(SQL_HANDLE_STMT, stmt_, &state_, &native_);
  if (error_.empty()) error_ = "ODBC call failed (" + std::to_string(rc) + ")";
  // Class 08 is "connection exception"; 57P0x is the server shutting the
  // session down. Either way the next operation needs a new connection.
  if (state_.rfind("08", 0) == 0 || state_.rfind("57P0", 0) == 0 || conn_.IsDead()) conn_.MarkBroken();
}

bool OdbcStatement::ConstraintViolated() const {
  // Class 23 is "integrity constraint violation". The SQLite driver reports
  // every failure as S1000 and leaves the reason in the native code:
  // SQLITE_CONSTRAINT (19, extended codes keep it in their low byte).
  if (state_.rfind("23", 0) == 0) return true;
  return conn_.dbmsName() == "SQLite" && (native_ & 0xff) == 19;
}

void OdbcStatement::CloseCursor() {
  if (stmt_) SQLFreeStmt(stmt_, SQL_CLOSE);
}

bool OdbcStatement::Execute(const std::string& sql, const std::vector<OdbcParam>& params) {
  return Prepare(sql) && Run(params);
}

bool OdbcStatement::Reset(size_t rebinding) {
  error_.clear();
  state_.clear();
  if (!stmt_) {
    error_ = "no statement";
    return false;
  }
  SQLFreeStmt(stmt_, SQL_CLOSE);
  // A run that binds every marker again keeps the driver's table of
  // bindings: unbinding frees it, and the PostgreSQL driver makes and
  // clears it anew for every run, which for a statement of thousands of
  // values (the event log's) costs more than the rest of the run. Any
  // other run starts from no binding, so none is left pointing at the
  // buffers of a run that is over.
  if (rebinding == 0 || rebinding != bound_) {
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
    bound_ = 0;
  }
  return true;
}

bool OdbcStatement::Prepare(const std::string& sql) {
  if (!Reset()) return false;
  std::string text = sql;
  SQLRETURN rc = SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  if (!OdbcSucceeded(rc)) {
    TakeError(rc);
    return false;
  }
  return true;
}

bool OdbcStatement::Run(const std::vector<OdbcParam>& params) {
  if (!Reset(params.size())) return false;
  bound_ = 0;  // until every marker is bound again
  SQLRETURN rc;
  // The bound buffers must live until SQLExecute has read them.
  std::vector<SQLLEN> lens(params.size());
  std::vector<SQLINTEGER> nums(params.size());
  // Bound from the last marker to the first: a driver that grows its table
  // of bindings to the highest marker bound so far (the PostgreSQL driver
  // does) then makes it once instead of once per marker, which counts for a
  // statement of thousands of values (the event log's).
  for (size_t i = params.size(); i-- > 0;) {
    const OdbcParam& p = params[i];
    SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
    if (p.isText) {
      lens[i] = static_cast<SQLLEN>(p.text.size());
      SQLULEN colSize = p.text.empty() ? 1 : p.text.size();
      rc = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, colSize, 0,
                            const_cast<char*>(p.text.data()), static_cast<SQLLEN>(p.text.size()), &lens[i]);
    } else {
      nums[i] = p.number;
      lens[i] = 0;
      rc = SQLBindParameter(stmt_, n, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &nums[i], 0, &lens[i]);
    }
    if (!OdbcSucceeded(rc)) {
      TakeError(rc);
      return false;
    }
  }
  bound_ = params.size();
  rc = SQLExecute(stmt_);
  if (!OdbcSucceeded(rc) && rc != SQL_NO_DATA) {
    TakeError(rc);
    return false;
  }
  return true;
}

bool OdbcStatement::TypeInfo() {
  error_.clear();
  if (!stmt_) return false;
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLRETURN rc = SQLGetTypeInfo(stmt_, SQL_ALL_TYPES);
  if (!OdbcSucceeded(rc)) {
    TakeError(rc);
    return false;
  }
  return true;
}

bool OdbcStatement::Fetch() {
  if (!stmt_) return false;
  SQLRETURN rc = SQLFetch(stmt_);
  if (OdbcSucceeded(rc)) return true;
  if (rc != SQL_NO_DATA) TakeError(rc);
  return false;
}

std::string OdbcStatement::Text(int col, size_t maxBytes) {
  if (!stmt_ || maxBytes == 0) return std::string();
  std::string buf(maxBytes, '\0');
  SQLLEN ind = 0;
  SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(col), SQL_C_CHAR, buf.data(),
                            static_cast<SQLLEN>(maxBytes), &ind);
  if (!OdbcSucceeded(rc) || ind == SQL_NULL_DATA) return std::string();
  // A longer value comes back cut to the buffer, NUL included.
  buf.resize(strnlen(buf.data(), maxBytes - 1));
  return buf;
}

int32_t OdbcStatement::Int(int col) {
  if (!stmt_) return 0;
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  SQLRETURN rc = SQLGetData(stmt_, static_cast<SQLUSMALLINT>(col), SQL_C_SLONG, &v, sizeof v, &ind);
  if (!OdbcSucceeded(rc) || ind == SQL_NULL_DATA) return 0;
  return v;
}

long OdbcStatement::RowCount() {
  if (!stmt_) return -1;
  SQLLEN n = -1;
  if (!OdbcSucceeded(SQLRowCount(stmt_, &n))) return -1;
  return static_cast<long>(n);
}

// ---------------------------------------------------------------------------

OdbcConnectionPool::OdbcConnectionPool(size_t size) : size_(size < 1 ? 1 : size) {}

OdbcConnectionPool::~OdbcConnectionPool() { Reset(); }

void OdbcConnectionPool::SetConnectString(const std::string& connect) {
  std::vector<std::unique_ptr<OdbcConnection>> closing;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (connect == connect_) return;
    connect_ = connect;
    ++generation_;
    closing.swap(idle_);
  }
  // Closed outside the lock: a disconnect may wait for the server.
}

std::string OdbcConnectionPool::ConnectString() const {
  std::lock_guard<std::mutex> g(mu_);
  return connect_;
}

OdbcConnectionPool::Lease::Lease(Lease&& o) noexcept
    : pool_(std::exchange(o.pool_, nullptr)), conn_(std::move(o.conn_)), generation_(o.generation_) {}

OdbcConnectionPool::Lease& OdbcConnectionPool::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    Release();
    pool_ = std::exchange(o.pool_, nullptr);
    conn_ = std::move(o.conn_);
    generation_ = o.generation_;
  }
  return *this;
}

OdbcConnectionPool::Lease::~Lease() { Release(); }

void OdbcConnectionPool::Lease::Release() {
  if (pool_) pool_->GiveBack(std::move(conn_), generation_);
  pool_ = nullptr;
  conn_.reset();
}

void OdbcConnectionPool::GiveBack(std::unique_ptr<OdbcConnection> conn, uint64_t generation) {
  std::vector<std::unique_ptr<OdbcConnection>> closing;
  {
    std::lock_guard<std::mutex> g(mu_);
    --lent_;
    if (conn && !conn->broken() && generation == generation_) {
      idle_.push_back(std::move(conn));
    } else if (conn && conn->broken()) {
      // The server that dropped this connection has most likely dropped
      // the idle ones too: a retry must not meet them.
      closing.swap(idle_);
    }
  }
  returned_.notify_one();
  // `conn` (when not kept) and `closing` are closed here, outside the lock.
}

OdbcConnectionPool::Lease OdbcConnectionPool::Acquire(std::string* err) {
  Lease lease;
  std::string connect;
  {
    std::unique_lock<std::mutex> g(mu_);
    returned_.wait(g, [&] { return !idle_.empty() || lent_ < size_; });
    ++lent_;
    lease.pool_ = this;
    lease.generation_ = generation_;
    if (!idle_.empty()) {
      lease.conn_ = std::move(idle_.back());
      idle_.pop_back();
    }
    connect = connect_;
  }
  if (lease.conn_ && lease.conn_->IsDead()) lease.conn_.reset();
  // Opened outside the lock: a login may take long, and the other threads
  // keep using the connections that are there.
  if (!lease.conn_) lease.conn_ = OdbcConnection::Open(connect, err);
  if (!lease.conn_) lease.Release();
  return lease;
}

int OdbcConnectionPool::Run(const std::function<int(OdbcConnection&)>& fn, int failure, std::string* err) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Lease lease = Acquire(err);
    if (!lease) return failure;
    int r = fn(lease.conn());
    if (!lease.conn().broken() || attempt == 1) return r;
  }
  return failure;
}

void OdbcConnectionPool::Reset() {
  std::vector<std::unique_ptr<OdbcConnection>> closing;
  std::lock_guard<std::mutex> g(mu_);
  ++generation_;
  closing.swap(idle_);
}
