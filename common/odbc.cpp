#include "common/odbc.h"

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <utility>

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

std::string OdbcDiagText(int type, void* handle, std::string* firstState) {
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
  if (OdbcSucceeded(SQLGetInfo(dbc, SQL_DBMS_NAME, dbms, sizeof dbms, &dbmsLen)) &&
      std::strcmp(reinterpret_cast<char*>(dbms), "PostgreSQL") == 0) {
    OdbcStatement s(*c);
    s.Execute("SET client_encoding TO 'LATIN1'");
  }
  return c;
}

OdbcConnection::~OdbcConnection() {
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
  error_ = OdbcDiagText(SQL_HANDLE_STMT, stmt_, &state_);
  if (error_.empty()) error_ = "ODBC call failed (" + std::to_string(rc) + ")";
  // Class 08 is "connection exception"; 57P0x is the server shutting the
  // session down. Either way the next operation needs a new connection.
  if (state_.rfind("08", 0) == 0 || state_.rfind("57P0", 0) == 0 || conn_.IsDead()) conn_.MarkBroken();
}

void OdbcStatement::CloseCursor() {
  if (stmt_) SQLFreeStmt(stmt_, SQL_CLOSE);
}

bool OdbcStatement::Execute(const std::string& sql, const std::vector<OdbcParam>& params) {
  error_.clear();
  state_.clear();
  if (!stmt_) {
    error_ = "no statement";
    return false;
  }
  SQLFreeStmt(stmt_, SQL_CLOSE);
  SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  std::string text = sql;
  SQLRETURN rc = SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()));
  if (!OdbcSucceeded(rc)) {
    TakeError(rc);
    return false;
  }
  // The bound buffers must live until SQLExecute has read them.
  std::vector<SQLLEN> lens(params.size());
  std::vector<SQLINTEGER> nums(params.size());
  for (size_t i = 0; i < params.size(); ++i) {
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

OdbcConnectionCache::~OdbcConnectionCache() { Reset(); }

void OdbcConnectionCache::SetConnectString(const std::string& connect) {
  std::lock_guard<std::mutex> g(mu_);
  if (connect != connect_) conn_.reset();
  connect_ = connect;
}

std::string OdbcConnectionCache::ConnectString() const {
  std::lock_guard<std::mutex> g(mu_);
  return connect_;
}

OdbcConnectionCache::Lease::Lease(Lease&& o) noexcept
    : lock_(std::move(o.lock_)), cache_(std::exchange(o.cache_, nullptr)), conn_(std::exchange(o.conn_, nullptr)) {}

OdbcConnectionCache::Lease& OdbcConnectionCache::Lease::operator=(Lease&& o) noexcept {
  if (this != &o) {
    if (cache_ && conn_ && conn_->broken()) cache_->conn_.reset();
    lock_ = std::move(o.lock_);
    cache_ = std::exchange(o.cache_, nullptr);
    conn_ = std::exchange(o.conn_, nullptr);
  }
  return *this;
}

OdbcConnectionCache::Lease::~Lease() {
  // A connection found broken during the lease is dropped before the lock
  // is let go, so the next holder opens a fresh one.
  if (cache_ && conn_ && conn_->broken()) cache_->conn_.reset();
}

OdbcConnectionCache::Lease OdbcConnectionCache::Acquire(std::string* err) {
  Lease lease;
  lease.lock_ = std::unique_lock<std::mutex>(mu_);
  if (conn_ && conn_->IsDead()) conn_.reset();
  if (!conn_) conn_ = OdbcConnection::Open(connect_, err);
  if (conn_) {
    lease.cache_ = this;
    lease.conn_ = conn_.get();
  }
  return lease;
}

int OdbcConnectionCache::Run(const std::function<int(OdbcConnection&)>& fn, int failure, std::string* err) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Lease lease = Acquire(err);
    if (!lease) return failure;
    int r = fn(lease.conn());
    if (!lease.conn().broken()) return r;
    if (attempt == 1) return r;
  }
  return failure;
}

void OdbcConnectionCache::Reset() {
  std::lock_guard<std::mutex> g(mu_);
  conn_.reset();
}
