// The TVR_DB_ exports of the seven table kinds: each one checks what the
// interface promises to check, keeps the cursors and the shared domain
// filter, and hands the call to the open back end (userdb/backend.h). One
// template serves every kind; what differs is the kind's table in
// common/record_traits.h.
#include <cstring>
#include <mutex>
#include <type_traits>

#include "common/address.h"
#include "common/ascii.h"
#include "common/new_password.h"
#include "common/record_paths.h"
#include "common/settings.h"
#include "userdb/dispatch_state.h"
#include "userdb/save_checks.h"
#include "userdb/save_scene.h"
#include "userdb/tvr_db.h"

namespace userdb {

namespace {

template <class R>
std::string TableOf(const CurrentDb& db) {
  return TablePath(db, records::Kind<R>::kFile);
}

template <class R>
bool GetFirst(R* out, const char* domain) {
  BeginCall();
  if (!out) return false;
  ListingLock lock;
  ListingState& s = lock.state();
  // A first call of a kind with a domain sets the shared filter; routes
  // empty it; domains leave it.
  if constexpr (records::HasDomain<R>) {
    SetDomainFilter(s, domain);
  } else if constexpr (std::is_same_v<R, ROUTESTRUCT>) {
    SetDomainFilter(s, nullptr);
  }
  s.cursors[CursorOf<R>()] = 0;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  int at = db.backend->GetPos(out, TableOf<R>(db), Walk::First, 0, s.DomainFilter);
  if (at < 0) return false;
  s.cursors[CursorOf<R>()] = at;
  ResolveRecordPaths(*out, RecordFolder(db));
  return true;
}

template <class R>
bool GetNext(R* out) {
  BeginCall();
  if (!out) return false;
  ListingLock lock;
  ListingState& s = lock.state();
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  int& cursor = s.cursors[CursorOf<R>()];
  int at = db.backend->GetPos(out, TableOf<R>(db), Walk::Next, cursor + 1, s.DomainFilter);
  if (at < 0) return false;
  cursor = at;
  ResolveRecordPaths(*out, RecordFolder(db));
  return true;
}

template <class R>
bool GetPos(int pos, const char* domain, R* out) {
  BeginCall();
  if (!out) return false;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  if (db.backend->GetPos(out, TableOf<R>(db), Walk::Position, pos, domain) < 0) return false;
  ResolveRecordPaths(*out, RecordFolder(db));
  return true;
}

template <class R>
bool Get(const char* key, char* domain, R* out) {
  BeginCall();
  if (!out || !key) return false;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  if (!db.backend->Get(out, TableOf<R>(db), key, domain)) return false;
  ResolveRecordPaths(*out, RecordFolder(db));
  return true;
}

template <size_t N>
std::string TextOf(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// A user whose password a save changed: the files a tool kept his old
// password in go (common/new_password.h), whichever program changed it.
// `before` is the record the save replaced, as its back end read it where
// it decided the save; only a store of this process's own acts (the folder
// of its records is the configuration folder), a remote server acts on the
// saves it makes itself.
void ClearOutdatedPasswordFiles(const CurrentDb& db, const USERSTRUCT& before, const USERSTRUCT& after) {
  const std::string folder = RecordFolder(db);
  if (folder.empty() || before.Alias[0] == '\0') return;
  const std::string home = GetServerSettings()->Domain;
  const std::string was = TextOf(before.Password), now = TextOf(after.Password);
  RemoveOutdatedPasswordFiles(folder, {TextOf(before.Alias), TextOf(before.Domain), home}, was, now);
  // A record moved to another domain under its Id: the files of its new
  // address are his too.
  if (!AsciiEqualNoCase(TextOf(before.Domain), TextOf(after.Domain)))
    RemoveOutdatedPasswordFiles(folder, {TextOf(after.Alias), TextOf(after.Domain), home}, was, now);
}

// The stores of this process judge what they save (the remote back end's
// server judges the saves it makes).
bool JudgesHere(const CurrentDb& db) { return db.kind == BackendFiles || db.kind == BackendOdbc; }

template <class R>
int Save(R* record) {
  BeginCall();
  if (!record) return -1;
  if (std::string why = CheckSave(*record); !why.empty()) {
    NoteStoreRefusal(std::move(why));
    return -1;
  }
  CurrentDb db = CurrentBackend();
  if (!db.backend) return -1;
  std::unique_lock<std::mutex> judged(FileSavesMutex(), std::defer_lock);
  if constexpr (std::is_same_v<R, LISTSTRUCT> || std::is_same_v<R, AUTOSTRUCT>) judged.lock();
  if (JudgesHere(db)) {
    SaveScene scene;
    if (!GatherScene(db, *record, scene)) return -1;
    if (std::string why = FieldFault(*record, scene); !why.empty()) {
      NoteStoreRefusal(std::move(why));
      return -1;
    }
  }
  std::string limit = DomainLimitFor(records::OwnerDomainOf(*record));
  // The caller keeps its paths as it gave them; only the new Id comes back.
  R stored = *record;
  StoreRecordPaths(stored, RecordFolder(db));
  R before{};
  R* replaced = nullptr;
  if constexpr (std::is_same_v<R, USERSTRUCT>) replaced = &before;
  const int result =
      db.backend->Save(&stored, TableOf<R>(db), limit.empty() ? nullptr : limit.c_str(), TableRecord(replaced));
  record->Id = stored.Id;
  if constexpr (std::is_same_v<R, USERSTRUCT>)
    if (result >= 0) ClearOutdatedPasswordFiles(db, before, *record);
  return result;
}

template <class R>
int Delete(R* record) {
  BeginCall();
  if (!record) return 0;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return 0;
  std::string limit = DomainLimitFor(records::OwnerDomainOf(*record));
  // A user deleted takes the files a tool kept his password in with him:
  // the password as stored, read before the record goes, decides which
  // files are his (a file a tool wrote anew meanwhile holds another).
  USERSTRUCT stored{};
  if constexpr (std::is_same_v<R, USERSTRUCT>) {
    char domain[sizeof record->Domain];
    std::memcpy(domain, record->Domain, sizeof domain);
    domain[sizeof domain - 1] = '\0';
    if (!db.backend->Get(&stored, TableOf<R>(db), record->Alias, domain) || stored.Id != record->Id)
      stored = USERSTRUCT{};
  }
  const int result = db.backend->Delete(record, TableOf<R>(db), limit.empty() ? nullptr : limit.c_str());
  if constexpr (std::is_same_v<R, USERSTRUCT>)
    if (result == 1) ClearOutdatedPasswordFiles(db, stored, USERSTRUCT{});
  return result;
}

}  // namespace

}  // namespace userdb

using namespace userdb;

// Domains
TVR_DB_API bool TVR_DB_GetFirstDomain(int, DOMAINSTRUCT* out) { return GetFirst(out, nullptr); }
TVR_DB_API bool TVR_DB_GetNextDomain(int, DOMAINSTRUCT* out) { return GetNext(out); }
TVR_DB_API bool TVR_DB_GetDomainPos(int, int pos, DOMAINSTRUCT* out) { return GetPos(pos, nullptr, out); }
TVR_DB_API bool TVR_DB_GetDomain(int, const char* name, DOMAINSTRUCT* out) { return Get(name, nullptr, out); }
TVR_DB_API int TVR_DB_SaveDomain(int, DOMAINSTRUCT* record) { return Save(record); }
TVR_DB_API int TVR_DB_DeleteDomain(int, DOMAINSTRUCT* record) { return Delete(record); }

// Users
TVR_DB_API bool TVR_DB_GetFirstUser(int, USERSTRUCT* out, const char* domain) { return GetFirst(out, domain); }
TVR_DB_API bool TVR_DB_GetNextUser(int, USERSTRUCT* out) { return GetNext(out); }
TVR_DB_API bool TVR_DB_GetUserPos(int, int pos, const char* domain, USERSTRUCT* out) {
  return GetPos(pos, domain, out);
}
TVR_DB_API bool TVR_DB_GetUser(int, const char* alias, char* domain, USERSTRUCT* out) {
  return Get(alias, domain, out);
}
TVR_DB_API int TVR_DB_SaveUser(int, USERSTRUCT* record) { return Save(record); }
TVR_DB_API int TVR_DB_DeleteUser(int, USERSTRUCT* record) { return Delete(record); }

TVR_DB_API bool TVR_DB_UserAuthenticate(int, const char* account, const char* password, USERSTRUCT* out) {
  BeginCall();
  if (!account || !password || !out) return false;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  return db.backend->AuthenticateUser(out, TableOf<USERSTRUCT>(db), account, password);
}

TVR_DB_API bool TVR_DB_GetUserByAccount(int, const char* account, USERSTRUCT* out) {
  BeginCall();
  if (!account || !out) return false;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  return db.backend->GetUserByAccount(out, TableOf<USERSTRUCT>(db), account);
}

TVR_DB_API int TVR_DB_GetUsersByAccount(int, const char* account, USERSTRUCT* out, int max) {
  BeginCall();
  if (!account || !out || max <= 0) return 0;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return 0;
  return db.backend->GetUsersByAccount(out, max, TableOf<USERSTRUCT>(db), account);
}

TVR_DB_API int TVR_DB_GetAddress(int, const char* local, const char* domain, DOMAINSTRUCT* dom, LISTSTRUCT* list,
                                 EXECSTRUCT* exec, USERSTRUCT* user) {
  BeginCall();
  if (!dom || !list || !exec || !user) return 0;
  *dom = DOMAINSTRUCT{};
  *list = LISTSTRUCT{};
  *exec = EXECSTRUCT{};
  *user = USERSTRUCT{};
  if (!local || !domain || !*domain) return 0;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return 0;
  AddressRecords found;
  if (db.backend->GetAddress(found, local, domain)) {
    ResolveRecordPaths(found.list, RecordFolder(db));
    *dom = found.domain;
    *list = found.list;
    *exec = found.exec;
    *user = found.user;
    return found.found;
  }
  // Kind by kind, each lookup with its own copy of the domain (a lookup
  // writes the found record's domain into it); a record not found is zeros.
  int bits = 0;
  auto lookUp = [&](auto* out, const char* key, int bit) {
    using R = std::remove_pointer_t<decltype(out)>;
    char buffer[128] = {};  // the size the lookups promise to respect
    CopyBounded(buffer, domain, sizeof buffer);
    if (db.backend->Get(out, TableOf<R>(db), key, records::HasDomain<R> ? buffer : nullptr)) {
      bits |= bit;
    } else {
      *out = R{};
    }
  };
  lookUp(dom, domain, TvrAddrDomain);
  lookUp(list, local, TvrAddrList);
  ResolveRecordPaths(*list, RecordFolder(db));
  lookUp(exec, local, TvrAddrExec);
  lookUp(user, local, TvrAddrUser);
  return bits;
}

// Lists
TVR_DB_API bool TVR_DB_GetFirstList(int, LISTSTRUCT* out, const char* domain) { return GetFirst(out, domain); }
TVR_DB_API bool TVR_DB_GetNextList(int, LISTSTRUCT* out) { return GetNext(out); }
TVR_DB_API bool TVR_DB_GetListPos(int, int pos, const char* domain, LISTSTRUCT* out) {
  return GetPos(pos, domain, out);
}
TVR_DB_API bool TVR_DB_GetList(int, const char* alias, char* domain, LISTSTRUCT* out) {
  return Get(alias, domain, out);
}
TVR_DB_API int TVR_DB_SaveList(int, LISTSTRUCT* record) { return Save(record); }
TVR_DB_API int TVR_DB_DeleteList(int, LISTSTRUCT* record) { return Delete(record); }

// Auto-responders
TVR_DB_API bool TVR_DB_GetFirstAuto(int, AUTOSTRUCT* out, const char* domain) { return GetFirst(out, domain); }
TVR_DB_API bool TVR_DB_GetNextAuto(int, AUTOSTRUCT* out) { return GetNext(out); }
TVR_DB_API bool TVR_DB_GetAutoPos(int, int pos, const char* domain, AUTOSTRUCT* out) {
  return GetPos(pos, domain, out);
}
TVR_DB_API bool TVR_DB_GetAuto(int, const char* name, char* domain, AUTOSTRUCT* out) {
  return Get(name, domain, out);
}
TVR_DB_API int TVR_DB_SaveAuto(int, AUTOSTRUCT* record) { return Save(record); }
TVR_DB_API int TVR_DB_DeleteAuto(int, AUTOSTRUCT* record) { return Delete(record); }

// Program aliases
TVR_DB_API bool TVR_DB_GetFirstExec(int, EXECSTRUCT* out, const char* domain) { return GetFirst(out, domain); }
TVR_DB_API bool TVR_DB_GetNextExec(int, EXECSTRUCT* out) { return GetNext(out); }
TVR_DB_API bool TVR_DB_GetExecPos(int, int pos, const char* domain, EXECSTRUCT* out) {
  return GetPos(pos, domain, out);
}
TVR_DB_API bool TVR_DB_GetExec(int, const char* alias, char* domain, EXECSTRUCT* out) {
  return Get(alias, domain, out);
}
TVR_DB_API int TVR_DB_SaveExec(int, EXECSTRUCT* record) { return Save(record); }
TVR_DB_API int TVR_DB_DeleteExec(int, EXECSTRUCT* record) { return Delete(record); }

// Remote accounts
TVR_DB_API bool TVR_DB_GetFirstAccount(int, ACCOUNTSTRUCT* out, const char* domain) {
  return GetFirst(out, domain);
}
TVR_DB_API bool TVR_DB_GetNextAccount(int, ACCOUNTSTRUCT* out) { return GetNext(out); }
TVR_DB_API bool TVR_DB_GetAccountPos(int, int pos, const char* domain, ACCOUNTSTRUCT* out) {
  return GetPos(pos, domain, out);
}
TVR_DB_API bool TVR_DB_GetAccount(int, const char* name, char* domain, ACCOUNTSTRUCT* out) {
  return Get(name, domain, out);
}
TVR_DB_API int TVR_DB_SaveAccount(int, ACCOUNTSTRUCT* record) { return Save(record); }
TVR_DB_API int TVR_DB_DeleteAccount(int, ACCOUNTSTRUCT* record) { return Delete(record); }

// Routes
TVR_DB_API bool TVR_DB_GetFirstRoute(int, ROUTESTRUCT* out) { return GetFirst(out, nullptr); }
TVR_DB_API bool TVR_DB_GetNextRoute(int, ROUTESTRUCT* out) { return GetNext(out); }
TVR_DB_API bool TVR_DB_GetRoutePos(int, int pos, ROUTESTRUCT* out) { return GetPos(pos, nullptr, out); }
TVR_DB_API bool TVR_DB_GetRoute(int, const char* name, ROUTESTRUCT* out) { return Get(name, nullptr, out); }
TVR_DB_API int TVR_DB_SaveRoute(int, ROUTESTRUCT* record) { return Save(record); }
TVR_DB_API int TVR_DB_DeleteRoute(int, ROUTESTRUCT* record) { return Delete(record); }
