#include "common/eventlog_odbc.h"

#include <sql.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/odbc.h"
#include "common/settings.h"
#include "platform/clock.h"

namespace {

// One entry as WriteLogLine received it, with the time it was made.
struct LogEntry {
  int32_t conn = 0;
  std::string host, marker, text, prefix, user;
  bool dataSent = false;
  int64_t when = 0;
};

constexpr size_t kColumns = 10;
using Row = std::vector<OdbcParam>;  // kColumns values

// The log's connection: the writer thread's, lent to WriteOdbcLogRows
// between its batches.
OdbcConnectionPool& LogPool() {
  static OdbcConnectionPool pool(1);
  return pool;
}
std::mutex g_errorMu;
std::string g_lastError;  // guarded by g_errorMu

void Complain(const std::string& text) {
  {
    std::lock_guard<std::mutex> g(g_errorMu);
    g_lastError = text;
  }
  // The console of the service.
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::string ServiceName(const std::string& p) {
  if (p.empty()) return p;
  switch (p[0]) {
    case 's': return "TavrinSmtp";
    case 'p': return "TavrinPop3";
    case 'i': return "TavrinImap4";
    case 'w': return "TavrinWebDesk";
    case 'f': return "TavrinFaxLine";
    case 'g': return "TavrinBeeper";
    default: return p;
  }
}

std::string Operation(std::string_view marker) {
  if (marker == "<--") return "SEND";
  if (marker == "-->") return "RECEIVE";
  if (marker == "<DATA>") return "DATA";
  if (AsciiStartsWithNoCase(marker, "<BYTES>")) return "TRANSFER";
  while (!marker.empty() && marker.front() == '<') marker.remove_prefix(1);
  while (!marker.empty() && marker.back() == '>') marker.remove_suffix(1);
  return std::string(marker);
}

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

LogEntry MakeEntry(int32_t conn, const char* host, const char* marker, const char* text, int32_t length,
                   const char* prefix, const char* user, bool dataSent) {
  LogEntry e;
  e.conn = conn;
  e.host = host ? host : "";
  e.marker = marker ? marker : "";
  e.text.assign(text, static_cast<size_t>(length));
  e.prefix = prefix ? prefix : "";
  e.user = user ? user : "";
  e.dataSent = dataSent;
  e.when = platform::Now();
  return e;
}

// The rows of one entry, one per non-empty line.
void AppendRows(const LogEntry& e, std::vector<Row>& rows) {
  platform::LocalTime lt = platform::ToLocalTime(e.when);
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", lt.year % 10000, lt.month % 100, lt.day % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", lt.hour % 100, lt.minute % 100, lt.second % 100);
  const std::string& mark = e.marker;
  const std::string service = Cut(ServiceName(e.prefix), 20);
  const std::string operation = Cut(Operation(mark), 50);
  const bool bytes = AsciiStartsWithNoCase(mark, "<BYTES>");
  const long byteCount = bytes ? std::strtol(mark.c_str() + 7, nullptr, 10) : 0;
  int32_t pos = 0;
  std::string_view whole;
  while (NextLogLine(e.text.data(), static_cast<int32_t>(e.text.size()), pos, whole)) {
    // A line is taken into a 2,048-byte buffer.
    std::string_view line = whole.substr(0, 2047);
    int32_t recvd = 0, sent = 0;
    int32_t lineBytes = static_cast<int32_t>(line.size()) + 2;
    if (mark == "-->") recvd = lineBytes;
    else if (mark == "<--") sent = lineBytes;
    else if (mark == "<DATA>") (e.dataSent ? sent : recvd) = lineBytes;
    else if (bytes) (e.dataSent ? sent : recvd) = static_cast<int32_t>(byteCount);
    std::string command = MaskLogLine(mark.c_str(), line);
    for (char& ch : command)
      if (ch == '\'' || ch == '"') ch = ' ';
    while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) command.pop_back();
    if (command.empty()) continue;
    rows.push_back({OdbcText(service), OdbcInt(e.conn), OdbcText(Cut(e.host, 50)), OdbcText(Cut(e.user, 128)),
                    OdbcText(date), OdbcText(time), OdbcInt(recvd), OdbcInt(sent), OdbcText(operation),
                    OdbcText(Cut(command, 200))});
  }
}

// "INSERT INTO "T"(...) VALUES(?,...),(?,...)..." for `count` rows.
std::string InsertSql(const std::string& table, size_t count) {
  std::string sql = "INSERT INTO " + QuoteSqlIdentifier(table) +
                    "(Service,SocketId,ClientHost,UserName,LogDate,LogTime,BytesRecvd,BytesSent,"
                    "Operation,Command) VALUES";
  for (size_t i = 0; i < count; ++i) sql += i ? ",(?,?,?,?,?,?,?,?,?,?)" : "(?,?,?,?,?,?,?,?,?,?)";
  return sql;
}

// Rows in the largest statement: a PostgreSQL server takes 65,535 values in
// one, and its driver wraps every statement of a transaction in a savepoint
// (two more round trips), so there a statement carries as many rows as a
// few busy messages log at the highest level; other data sources may take
// no more than 999 values.
size_t LargestChunk(const OdbcConnection& c) { return c.dbmsName() == "PostgreSQL" ? 512 : 32; }

// Inserts `rows` in one transaction: all of them or none. Many rows travel
// in one statement (a few sizes, each prepared once on the connection), so
// a batch costs a handful of round trips and one commit.
bool InsertRows(OdbcConnection& c, const std::string& table, const std::vector<Row>& rows, std::string& err) {
  if (rows.empty()) return true;
  if (!c.Begin()) {
    err = "cannot start a transaction";
    return false;
  }
  size_t at = 0;
  for (size_t chunk = LargestChunk(c); at < rows.size(); chunk /= 2) {
    while (rows.size() - at >= chunk) {
      OdbcStatement* s = c.Prepared(InsertSql(table, chunk), &err);
      std::vector<OdbcParam> values;
      values.reserve(chunk * kColumns);
      for (size_t i = 0; i < chunk; ++i) values.insert(values.end(), rows[at + i].begin(), rows[at + i].end());
      if (!s || !s->Run(values)) {
        if (s) err = s->error();
        c.Rollback();
        return false;
      }
      s->CloseCursor();
      at += chunk;
    }
  }
  if (!c.Commit()) {
    err = "commit failed";
    return false;
  }
  return true;
}

// Writes the rows of `entries` on the log's connection; false (with the
// driver's text in `err`) when none was written.
bool WriteEntries(const std::vector<LogEntry>& entries, std::string& err) {
  std::shared_ptr<const ServerSettingsBlock> settings = GetServerSettings();
  if (!IsPlainSqlIdentifier(settings->ODBCLogTable)) {
    err = "ODBC log: table name is not a plain SQL identifier";
    return false;
  }
  std::vector<Row> rows;
  for (const LogEntry& e : entries) AppendRows(e, rows);
  if (rows.empty()) return true;
  OdbcConnectionPool& pool = LogPool();
  pool.SetConnectString(OdbcConnectString(settings->ODBCLogSource, settings->ODBCLogLogin, settings->ODBCLogPass));
  err.clear();
  // A retry on a reopened connection writes every row once: the failed
  // transaction left nothing behind.
  int ok = pool.Run([&](OdbcConnection& c) { return InsertRows(c, settings->ODBCLogTable, rows, err) ? 1 : 0; }, 0,
                    &err);
  if (!ok) err = "ODBC log: " + (err.empty() ? std::string("cannot connect") : err);
  return ok == 1;
}

void WriteText(const LogEntry& e) {
  WriteTextLogLine(e.conn, e.host.c_str(), e.marker.c_str(), e.text.data(), static_cast<int32_t>(e.text.size()),
                   e.prefix.c_str());
}

void WriteSystemText(const std::string& prefix, const std::string& text) {
  WriteTextLogLine(0, "SYSTEM", "***", text.c_str(), -1, prefix.c_str());
}

// --- The queue and its writer thread ------------------------------------------

class LogQueue {
 public:
  void Start() {
    std::lock_guard<std::mutex> g(mu_);
    if (running_) return;
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
  }

  // Writes what is queued and ends the thread.
  void Stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!running_) return;
      stop_ = true;
      t = std::move(thread_);
    }
    wake_.notify_all();
    t.join();
    std::lock_guard<std::mutex> g(mu_);
    running_ = false;
  }

  // False when the entry must be written by the caller (no thread, or the
  // queue is full).
  bool Push(LogEntry&& e) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (!running_ || stop_ || pending_.size() >= kMaxPending) return false;
      pending_.push_back(std::move(e));
      ++queued_;
    }
    wake_.notify_one();
    return true;
  }

  void Flush() {
    std::unique_lock<std::mutex> g(mu_);
    const uint64_t target = queued_;
    done_cv_.wait(g, [&] { return done_ >= target || !running_; });
  }

 private:
  static constexpr size_t kMaxPending = 100000;
  // Rows of one transaction at most (entries taken until they pass it).
  static constexpr size_t kMaxBatchEntries = 2000;
  static constexpr int64_t kRetryAfterMs = 1000;
  static constexpr size_t kGatherEntries = 64;
  static constexpr auto kGatherWait = std::chrono::milliseconds(2);

  void Loop() {
    for (;;) {
      std::vector<LogEntry> batch;
      {
        std::unique_lock<std::mutex> g(mu_);
        wake_.wait(g, [&] { return stop_ || !pending_.empty(); });
        if (pending_.empty()) return;  // stopping, and all is written
        // A few entries wait a moment for those that follow them: a busy
        // service then commits many rows at once instead of a transaction
        // (a commit and its round trips) for every entry or two.
        if (!stop_ && pending_.size() < kGatherEntries)
          wake_.wait_for(g, kGatherWait, [&] { return stop_ || pending_.size() >= kGatherEntries; });
        while (!pending_.empty() && batch.size() < kMaxBatchEntries) {
          batch.push_back(std::move(pending_.front()));
          pending_.pop_front();
        }
      }
      Write(batch);
      {
        std::lock_guard<std::mutex> g(mu_);
        done_ += batch.size();
      }
      done_cv_.notify_all();
    }
  }

  void Write(const std::vector<LogEntry>& batch) {
    // The pause is measured on the monotonic clock: the platform clock may
    // be set (by tests) or jump.
    const auto now = std::chrono::steady_clock::now();
    std::string err;
    if (now >= retryAt_ && WriteEntries(batch, err)) {
      if (down_) {
        down_ = false;
        std::fprintf(stderr, "ODBC log: the database takes the rows again\n");
        WriteSystemText(batch.front().prefix, "ODBC event log written again\r\n");
      }
      return;
    }
    if (!err.empty()) {
      // Only the first failure of an outage is told; the rest of it is
      // visible as text lines.
      retryAt_ = now + std::chrono::milliseconds(kRetryAfterMs);
      if (!down_) {
        down_ = true;
        Complain(err);
        WriteSystemText(batch.front().prefix, "ODBC event log cannot be written, entries go to the text log: " +
                                                  err + "\r\n");
      }
    }
    for (const LogEntry& e : batch) WriteText(e);
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable done_cv_;
  std::deque<LogEntry> pending_;  // guarded by mu_
  uint64_t queued_ = 0;           // guarded by mu_
  uint64_t done_ = 0;             // guarded by mu_
  bool stop_ = false;             // guarded by mu_
  bool running_ = false;          // guarded by mu_
  std::thread thread_;            // guarded by mu_
  // The writer thread's own.
  bool down_ = false;
  std::chrono::steady_clock::time_point retryAt_{};
};

LogQueue& Queue() {
  static LogQueue* queue = new LogQueue;  // never destroyed: entries may come during exit
  return *queue;
}

int QueueOdbcLogEntry(int32_t, int32_t conn, const char* host, const char*, const char* marker, const char* text,
                      int32_t length, const char* prefix, const char* user, bool dataSent) {
  if (!text || length == 0) return 1;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  LogEntry e = MakeEntry(conn, host, marker, text, length, prefix, user, dataSent);
  if (!Queue().Push(std::move(e))) {
    WriteTextLogLine(conn, host, marker, text, length, prefix);
    return 0;
  }
  return 1;
}

}  // namespace

int WriteOdbcLogRows(int32_t, int32_t conn, const char* host, const char*, const char* marker, const char* text,
                     int32_t length, const char* prefix, const char* user, bool dataSent) {
  if (!text || length == 0) return 1;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  std::string err;
  if (WriteEntries({MakeEntry(conn, host, marker, text, length, prefix, user, dataSent)}, err)) return 1;
  Complain(err);
  return 0;
}

void GetOdbcLogError(void* stmt, char* buffer, size_t size) {
  if (!buffer || size == 0) return;
  std::string text;
  if (stmt) text = OdbcDiagText(SQL_HANDLE_STMT, stmt);
  if (text.empty()) {
    std::lock_guard<std::mutex> g(g_errorMu);
    text = g_lastError;
  }
  std::snprintf(buffer, size, "%s", text.c_str());
}

void StartOdbcLog() {
  Queue().Start();
  SetOdbcLogWriter(&QueueOdbcLogEntry);
}

void StopOdbcLog() {
  SetOdbcLogWriter(nullptr);
  Queue().Stop();
  LogPool().Reset();
}

void FlushOdbcLog() { Queue().Flush(); }
