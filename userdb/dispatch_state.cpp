#include "userdb/dispatch_state.h"

#include <cstring>

#include "common/settings.h"
#include "userdb/flatfile_index.h"
#include "userdb/tvr_db.h"

namespace userdb {

namespace {

std::mutex g_stateMu;
struct OpenState {
  int kind = 0;  // 0 before the first initialisation, -1 after a close
  std::string location;
  int socket = 0;
  bool scramble = false;
  std::shared_ptr<Backend> backend;
} g_open;  // guarded by g_stateMu

thread_local int t_callStatus = TvrDbOk;
thread_local uint32_t t_unavailable = 0;  // calls of this thread the store could not answer
thread_local std::string t_refusal;       // why the store refused this thread's current call

std::mutex g_listingMu;
ListingState g_listing;  // guarded by g_listingMu

}  // namespace

void BeginCall() {
  t_callStatus = TvrDbOk;
  t_refusal.clear();
}
int LastCallStatus() { return t_callStatus; }
const std::string& LastRefusal() { return t_refusal; }
void NoteStoreRefusal(std::string reason) { t_refusal = std::move(reason); }
uint32_t UnavailableCount() { return t_unavailable; }
void NoteStoreUnavailable() {
  // Counted once per call, however often the call met the failure.
  if (t_callStatus != TvrDbUnavailable) ++t_unavailable;
  t_callStatus = TvrDbUnavailable;
}

CurrentDb CurrentBackend() {
  std::lock_guard<std::mutex> lock(g_stateMu);
  CurrentDb db;
  if (g_open.kind == BackendFiles || g_open.kind == BackendOdbc || g_open.kind == BackendRemote)
    db.backend = g_open.backend;
  db.kind = g_open.kind;
  db.location = g_open.location;
  // Without a back end no call can be answered.
  if (!db.backend) NoteStoreUnavailable();
  return db;
}

int OpenDatabase(int backend, const char* location, int socket, bool scramble) {
  std::lock_guard<std::mutex> lock(g_stateMu);
  g_open.kind = backend;
  if (location) g_open.location.assign(location, strnlen(location, 259));
  g_open.socket = socket;
  g_open.scramble = scramble;
  BackendConfig config;
  config.kind = backend;
  config.location = g_open.location;
  config.socket = socket;
  config.scramble = scramble;
  std::shared_ptr<Backend> made;
  switch (backend) {
    // Without a folder the tables would be created at the file-system root
    // (a home whose settings were never written): refuse to open instead.
    case BackendFiles:
      if (!g_open.location.empty()) made = CreateFlatFileBackend(config);
      break;
    case BackendOdbc: made = CreateOdbcBackend(config); break;
    case BackendRemote: made = CreateRemoteBackend(config); break;
    default: break;
  }
  // An ODBC back end that cannot connect now stays in place: each later
  // call tries the connection again.
  g_open.backend = made;
  return made ? made->Open() : 0;
}

void CloseDatabase() {
  std::shared_ptr<Backend> old;
  {
    std::lock_guard<std::mutex> lock(g_stateMu);
    old = std::move(g_open.backend);
    g_open.backend.reset();
    g_open.socket = 0;
    g_open.location.clear();
    g_open.kind = -1;
  }
  if (old) old->Close();
}

std::string RecordFolder(const CurrentDb& db) {
  if (db.kind == BackendFiles) return db.location;
  if (db.kind == BackendOdbc) return GetServerSettings()->ConfigPath;
  return std::string();
}

std::mutex& FileSavesMutex() {
  static std::mutex mu;
  return mu;
}

std::string TablePath(const CurrentDb& db, const char* base) { return db.location + "/" + base; }

ListingLock::ListingLock() { g_listingMu.lock(); }
ListingLock::~ListingLock() { g_listingMu.unlock(); }
ListingState& ListingLock::state() { return g_listing; }

void SetDomainFilter(ListingState& s, const char* domain) {
  size_t n = domain ? strnlen(domain, sizeof(s.DomainFilter) - 1) : 0;
  if (n) std::memcpy(s.DomainFilter, domain, n);
  s.DomainFilter[n] = '\0';
}

std::string DomainLimitFor(const char* recordDomain) {
  ListingLock lock;
  const char* filter = lock.state().DomainFilter;
  if (filter[0] == '\0' || !recordDomain || !KeyEqual(recordDomain, filter)) return std::string();
  return filter;
}

}  // namespace userdb
