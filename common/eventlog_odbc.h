// The event log as rows of an ODBC table (control Flags bit SysFlagOdbcLog).
//
// One row per line of an entry, ten columns: Service, SocketId, ClientHost,
// UserName, LogDate ("YYYY-MM-DD"), LogTime ("hh:mm:ss"), BytesRecvd,
// BytesSent, Operation ("SEND", "RECEIVE", "DATA", "TRANSFER" or the marker
// without its angle brackets) and Command (the masked line with quotes
// blanked). Every value is a bound parameter. The table is named by the
// ODBCLogTable setting, which must be a plain SQL identifier (anything else
// writes nothing); it is always written quoted, so the name keeps its case.
//
// The connection ("DSN=ODBCLogSource;UID=ODBCLogLogin;PWD=ODBCLogPass") is
// opened on the first entry and kept for the life of the process; it is
// reopened when the settings name another source or the server dropped it.
// Failures go to standard error with the driver's text (never the
// password) and drop the rest of the entry; the caller is not told.
//
// Threads: any. Entries are written one at a time on the one connection.
#pragma once

#include <cstddef>
#include <cstdint>

// Same arguments as WriteLogLine; 1 when every row was written, 0 on the
// first failure (no connection, a refused table name, a failed insert).
int WriteOdbcLogRows(int32_t level, int32_t conn, const char* host, const char* localAddr,
                     const char* marker, const char* text, int32_t length, const char* prefix,
                     const char* user, bool dataSent);

// The driver's error text for the log's connection, or for `stmt` (an ODBC
// statement handle) when one is given, NUL-terminated into `buffer`.
void GetOdbcLogError(void* stmt, char* buffer, size_t size);

// Hands WriteOdbcLogRows to the event log (SetOdbcLogWriter): what a service
// does at start-up when its settings send the log to ODBC. StopOdbcLog goes
// back to the text log and closes the connection.
void StartOdbcLog();
void StopOdbcLog();
