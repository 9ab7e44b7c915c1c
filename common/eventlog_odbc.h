// The event log as rows of an ODBC table (control Flags bit SysFlagOdbcLog).
//
// One row per line of an entry, ten columns: Service, SocketId, ClientHost,
// UserName, LogDate ("YYYY-MM-DD"), LogTime ("hh:mm:ss"), BytesRecvd,
// BytesSent, Operation ("SEND", "RECEIVE", "DATA", "TRANSFER" or the marker
// without its angle brackets) and Command (the masked line with quotes
// blanked). Every value is a bound parameter. The table is named by the
// ODBCLogTable setting, which must be a plain SQL identifier (anything else
// writes nothing); it is always written quoted, so the name keeps its case.
// The connection ("DSN=ODBCLogSource;UID=ODBCLogLogin;PWD=ODBCLogPass") is
// opened on first use and kept; it is reopened when the settings name
// another source or the server dropped it.
//
// A service does not write its rows itself: StartOdbcLog installs a writer
// that queues each entry (its time taken at once) and returns, and one
// thread of the process writes what has gathered in one transaction (a few
// entries wait up to 2 ms for more), so a session never waits for the
// database and a busy service makes one commit for many rows. Rows that cannot reach the database (no connection, a
// refused table, a failed insert) go to the text log instead, never lost:
// the whole batch, since its transaction was rolled back. The first such
// batch also puts one "***" line in the text log and one complaint on
// standard error with the driver's text (never the password); the thread
// then writes to the text log for a second before it tries the database
// again, and says so once it is back. Should the queue grow past what a
// stalled database lets it write (100,000 entries), new entries go straight
// to the text log. Entries still queued when the process is killed are lost,
// as a text line being written would be.
//
// Threads: any. WriteOdbcLogRows and the queued writer share one connection.
#pragma once

#include <cstddef>
#include <cstdint>

// Same arguments as WriteLogLine: writes the entry's rows now, in one
// transaction. 1 when every row was written, 0 when none was (no
// connection, a refused table name, a failed insert; the driver's text is
// printed on standard error and kept for GetOdbcLogError).
int WriteOdbcLogRows(int32_t level, int32_t conn, const char* host, const char* localAddr,
                     const char* marker, const char* text, int32_t length, const char* prefix,
                     const char* user, bool dataSent);

// The driver's error text for the log's connection, or for `stmt` (an ODBC
// statement handle) when one is given, NUL-terminated into `buffer`.
void GetOdbcLogError(void* stmt, char* buffer, size_t size);

// StartOdbcLog hands the queued writer to the event log (SetOdbcLogWriter):
// what a service does at start-up when its settings send the log to ODBC.
// StopOdbcLog goes back to the text log, writes what is still queued, ends
// the writer thread and closes the connection. Both may be called again.
void StartOdbcLog();
void StopOdbcLog();

// Returns once every entry queued before the call is in the database or in
// the text log.
void FlushOdbcLog();
