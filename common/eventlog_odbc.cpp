#include "common/eventlog_odbc.h"

#include <sql.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/eventlog.h"
#include "common/odbc.h"
#include "common/settings.h"
#include "platform/clock.h"

namespace {

// The one log connection of the process, and the driver's last complaint
// about it (for GetOdbcLogError).
OdbcConnectionCache& LogCache() {
  static OdbcConnectionCache cache;
  return cache;
}
std::mutex g_errorMu;
std::string g_lastError;  // guarded by g_errorMu

void Complain(const std::string& text) {
  {
    std::lock_guard<std::mutex> g(g_errorMu);
    g_lastError = text;
  }
  // The console of the service, as the text log cannot be used for this.
  std::fprintf(stderr, "%s\n", text.c_str());
}

std::string ServiceName(const char* prefix) {
  std::string p = prefix ? prefix : "";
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

}  // namespace

int WriteOdbcLogRows(int32_t, int32_t conn, const char* host, const char*, const char* marker,
                     const char* text, int32_t length, const char* prefix, const char* user, bool dataSent) {
  if (!text || length == 0) return 1;
  if (length < 0) length = static_cast<int32_t>(std::strlen(text));
  std::shared_ptr<const ServerSettingsBlock> settings = GetServerSettings();
  if (!IsPlainSqlIdentifier(settings->ODBCLogTable)) {
    Complain("ODBC log: table name is not a plain SQL identifier");
    return 0;
  }

  platform::LocalTime lt = platform::ToLocalTime(platform::Now());
  char date[16], time[16];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d", lt.year % 10000, lt.month % 100, lt.day % 100);
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", lt.hour % 100, lt.minute % 100, lt.second % 100);
  const std::string mark = marker ? marker : "";
  const std::string service = Cut(ServiceName(prefix), 20);
  const std::string operation = Cut(Operation(mark), 50);
  const bool bytes = AsciiStartsWithNoCase(mark, "<BYTES>");
  const long byteCount = bytes ? std::strtol(mark.c_str() + 7, nullptr, 10) : 0;
  const std::string sql = "INSERT INTO " + QuoteSqlIdentifier(settings->ODBCLogTable) +
                          "(Service,SocketId,ClientHost,UserName,LogDate,LogTime,BytesRecvd,BytesSent,"
                          "Operation,Command) VALUES(?,?,?,?,?,?,?,?,?,?)";

  OdbcConnectionCache& cache = LogCache();
  cache.SetConnectString(OdbcConnectString(settings->ODBCLogSource, settings->ODBCLogLogin, settings->ODBCLogPass));
  std::string err;
  // Where the next row starts: a retry on a reopened connection goes on
  // from there instead of writing the rows before it a second time.
  int32_t next = 0;
  int ok = cache.Run(
      [&](OdbcConnection& c) {
        OdbcStatement s(c);
        if (!s.ok()) {
          err = s.error();
          return 0;
        }
        int32_t pos = next;
        std::string_view whole;
        while (NextLogLine(text, length, pos, whole)) {
          // A line is taken into a 2,048-byte buffer.
          std::string_view line = whole.substr(0, 2047);
          int32_t recvd = 0, sent = 0;
          int32_t lineBytes = static_cast<int32_t>(line.size()) + 2;
          if (mark == "-->") recvd = lineBytes;
          else if (mark == "<--") sent = lineBytes;
          else if (mark == "<DATA>") (dataSent ? sent : recvd) = lineBytes;
          else if (bytes) (dataSent ? sent : recvd) = static_cast<int32_t>(byteCount);
          std::string command = MaskLogLine(mark.c_str(), line);
          for (char& ch : command)
            if (ch == '\'' || ch == '"') ch = ' ';
          while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) command.pop_back();
          if (command.empty()) {
            next = pos;
            continue;
          }
          bool done = s.Execute(sql, {OdbcText(service), OdbcInt(conn), OdbcText(Cut(host ? host : "", 50)),
                                      OdbcText(Cut(user ? user : "", 128)), OdbcText(date), OdbcText(time),
                                      OdbcInt(recvd), OdbcInt(sent), OdbcText(operation),
                                      OdbcText(Cut(command, 200))});
          if (!done) {
            err = s.error();
            return 0;
          }
          s.CloseCursor();
          next = pos;
        }
        return 1;
      },
      0, &err);
  if (!ok) Complain("ODBC log: " + (err.empty() ? std::string("cannot connect") : err));
  return ok;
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

void StartOdbcLog() { SetOdbcLogWriter(&WriteOdbcLogRows); }

void StopOdbcLog() {
  SetOdbcLogWriter(nullptr);
  LogCache().Reset();
}
