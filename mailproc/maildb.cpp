#include "mailproc/maildb.h"

#include <atomic>
#include <string>

#include "common/odbc.h"
#include "common/settings.h"
#include "userdb/tvr_db.h"

namespace {
std::atomic<int> g_handle{1};
}

void SetMailDatabaseHandle(int handle) { g_handle.store(handle); }

int MailDb() { return g_handle.load(); }

int OpenServiceUserDatabase() {
  auto g = GetServerSettings();
  int db;
  if ((g->Flags & SysFlagOdbcUsers) != 0) {
    // Braces keep a value holding ";" from adding attributes to the string.
    std::string connect = OdbcConnectString(g->ODBCUserSource, g->ODBCUserLogin, g->ODBCUserPass);
    db = TVR_DB_InitDatabase(BackendOdbc, connect.c_str(), 0, g->EncryptPasswords != 0);
  } else {
    db = TVR_DB_InitDatabase(BackendFiles, g->ConfigPath.c_str(), 0, g->EncryptPasswords != 0);
  }
  if (db != 0) SetMailDatabaseHandle(db);
  return db;
}

namespace {

// This thread's unanswered calls that were readings of a record's own file
// (RecordFileWatch), so far.
thread_local uint32_t t_setAside = 0;

// This thread's unanswered calls that count for a MailDbWatch.
uint32_t Counted() { return TVR_DB_GetUnavailableCount(MailDb()) - t_setAside; }

}  // namespace

MailDbWatch::MailDbWatch() : start_(Counted()) {}

bool MailDbWatch::Unanswered() const { return Counted() != start_; }

RecordFileWatch::RecordFileWatch() : start_(Counted()) {}

bool RecordFileWatch::Unread() {
  const uint32_t failed = Counted() - start_;
  if (failed == 0) return false;
  t_setAside += failed;
  return true;
}
