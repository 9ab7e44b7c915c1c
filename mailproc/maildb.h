// The user-database handle that mail processing passes to the TVR_DB_
// functions: the value TVR_DB_InitDatabase returned to the service, set at
// start (the library keeps one state per process, so the value only has to
// be the one the service opened). Any thread.
#pragma once

#include <cstdint>

void SetMailDatabaseHandle(int handle);
int MailDb();

// Watches this thread's user-database calls from its construction on:
// Unanswered() is true once one of them found the database unable to answer
// (its server down or unreachable), so a "not found" among them may be
// untrue and must not be acted on as if the record did not exist.
class MailDbWatch {
 public:
  MailDbWatch();
  bool Unanswered() const;

 private:
  uint32_t start_;
};

// Watches this thread's readings of a file of one record's own (a list's
// member file or file index) from its making. A reading the store could not
// make there (a disk error, no descriptor left, a directory in the file's
// place) is no end of the rows: Unread() tells it, and the reader reports
// it itself. Such readings say nothing of the database, so a MailDbWatch
// does not count them: a delivery retry that stops while the database is
// away would otherwise stop at one list's message every time.
class RecordFileWatch {
 public:
  RecordFileWatch();
  // Whether a reading since the watch was made could not be made.
  bool Unread();

 private:
  uint32_t start_;
};

// Opens the user database the global settings name, as every service does
// at start: over ODBC with SysFlagOdbcUsers ("DSN=%s;UID=%s;PWD=%s" of
// ODBCUserSource, ODBCUserLogin, ODBCUserPass, each value braced when it
// would otherwise change the string's meaning), else the flat files in
// ConfigPath; passwords scrambled as EncryptPasswords says. Returns the
// handle (also set as MailDb()), 0 on failure.
int OpenServiceUserDatabase();
