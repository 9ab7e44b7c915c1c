// The TVR_DB_ exports of the seven table kinds: each one checks what the
// interface promises to check, keeps the cursors and the shared domain
// filter, and hands the call to the open back end (userdb/backend.h).
#include <type_traits>

#include "userdb/dispatch_state.h"
#include "userdb/save_checks.h"
#include "userdb/tvr_db.h"

namespace userdb {

namespace {

// Per-kind facts of the dispatch: the table's base name, its cursor, and
// the back-end calls.
template <class R>
struct Table;

template <>
struct Table<DOMAINSTRUCT> {
  static constexpr const char* kBase = "tvrdom";
  static constexpr Cursor kCursor = DomainCursor;
  static const char* DomainOf(const DOMAINSTRUCT& r) { return r.Name; }
  static int Pos(Backend& b, DOMAINSTRUCT* o, const std::string& t, Walk w, int p, const char*) {
    return b.GetDomainPos(o, t, w, p);
  }
  static bool Get(Backend& b, DOMAINSTRUCT* o, const std::string& t, const char* k, char*) {
    return b.GetDomain(o, t, k);
  }
  static int Save(Backend& b, DOMAINSTRUCT* r, const std::string& t, const char* l) { return b.SaveDomain(r, t, l); }
  static int Delete(Backend& b, DOMAINSTRUCT* r, const std::string& t, const char* l) {
    return b.DeleteDomain(r, t, l);
  }
};

template <>
struct Table<USERSTRUCT> {
  static constexpr const char* kBase = "tvruser";
  static constexpr Cursor kCursor = UserCursor;
  static const char* DomainOf(const USERSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, USERSTRUCT* o, const std::string& t, Walk w, int p, const char* f) {
    return b.GetUserPos(o, t, w, p, f);
  }
  static bool Get(Backend& b, USERSTRUCT* o, const std::string& t, const char* k, char* d) {
    return b.GetUser(o, t, k, d);
  }
  static int Save(Backend& b, USERSTRUCT* r, const std::string& t, const char* l) { return b.SaveUser(r, t, l); }
  static int Delete(Backend& b, USERSTRUCT* r, const std::string& t, const char* l) { return b.DeleteUser(r, t, l); }
};

template <>
struct Table<LISTSTRUCT> {
  static constexpr const char* kBase = "tvrlist";
  static constexpr Cursor kCursor = ListCursor;
  static const char* DomainOf(const LISTSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, LISTSTRUCT* o, const std::string& t, Walk w, int p, const char* f) {
    return b.GetListPos(o, t, w, p, f);
  }
  static bool Get(Backend& b, LISTSTRUCT* o, const std::string& t, const char* k, char* d) {
    return b.GetList(o, t, k, d);
  }
  static int Save(Backend& b, LISTSTRUCT* r, const std::string& t, const char* l) { return b.SaveList(r, t, l); }
  static int Delete(Backend& b, LISTSTRUCT* r, const std::string& t, const char* l) { return b.DeleteList(r, t, l); }
};

template <>
struct Table<AUTOSTRUCT> {
  static constexpr const char* kBase = "tvrauto";
  static constexpr Cursor kCursor = AutoCursor;
  static const char* DomainOf(const AUTOSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, AUTOSTRUCT* o, const std::string& t, Walk w, int p, const char* f) {
    return b.GetAutoPos(o, t, w, p, f);
  }
  static bool Get(Backend& b, AUTOSTRUCT* o, const std::string& t, const char* k, char* d) {
    return b.GetAuto(o, t, k, d);
  }
  static int Save(Backend& b, AUTOSTRUCT* r, const std::string& t, const char* l) { return b.SaveAuto(r, t, l); }
  static int Delete(Backend& b, AUTOSTRUCT* r, const std::string& t, const char* l) { return b.DeleteAuto(r, t, l); }
};

template <>
struct Table<EXECSTRUCT> {
  static constexpr const char* kBase = "tvrexec";
  static constexpr Cursor kCursor = ExecCursor;
  static const char* DomainOf(const EXECSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, EXECSTRUCT* o, const std::string& t, Walk w, int p, const char* f) {
    return b.GetExecPos(o, t, w, p, f);
  }
  static bool Get(Backend& b, EXECSTRUCT* o, const std::string& t, const char* k, char* d) {
    return b.GetExec(o, t, k, d);
  }
  static int Save(Backend& b, EXECSTRUCT* r, const std::string& t, const char* l) { return b.SaveExec(r, t, l); }
  static int Delete(Backend& b, EXECSTRUCT* r, const std::string& t, const char* l) { return b.DeleteExec(r, t, l); }
};

template <>
struct Table<ACCOUNTSTRUCT> {
  static constexpr const char* kBase = "tvrrpop";
  static constexpr Cursor kCursor = AccountCursor;
  static const char* DomainOf(const ACCOUNTSTRUCT& r) { return r.Domain; }
  static int Pos(Backend& b, ACCOUNTSTRUCT* o, const std::string& t, Walk w, int p, const char* f) {
    return b.GetAccountPos(o, t, w, p, f);
  }
  static bool Get(Backend& b, ACCOUNTSTRUCT* o, const std::string& t, const char* k, char* d) {
    return b.GetAccount(o, t, k, d);
  }
  static int Save(Backend& b, ACCOUNTSTRUCT* r, const std::string& t, const char* l) {
    return b.SaveAccount(r, t, l);
  }
  static int Delete(Backend& b, ACCOUNTSTRUCT* r, const std::string& t, const char* l) {
    return b.DeleteAccount(r, t, l);
  }
};

template <>
struct Table<ROUTESTRUCT> {
  static constexpr const char* kBase = "tvrroute";
  static constexpr Cursor kCursor = RouteCursor;
  static const char* DomainOf(const ROUTESTRUCT&) { return nullptr; }
  static int Pos(Backend& b, ROUTESTRUCT* o, const std::string& t, Walk w, int p, const char*) {
    return b.GetRoutePos(o, t, w, p);
  }
  static bool Get(Backend& b, ROUTESTRUCT* o, const std::string& t, const char* k, char*) {
    return b.GetRoute(o, t, k);
  }
  static int Save(Backend& b, ROUTESTRUCT* r, const std::string& t, const char*) { return b.SaveRoute(r, t); }
  static int Delete(Backend& b, ROUTESTRUCT* r, const std::string& t, const char*) { return b.DeleteRoute(r, t); }
};

// The kinds whose first call sets the shared filter from its argument.
template <class R>
constexpr bool kFiltered = !std::is_same_v<R, DOMAINSTRUCT> && !std::is_same_v<R, ROUTESTRUCT>;

template <class R>
bool GetFirst(R* out, const char* domain) {
  if (!out) return false;
  ListingLock lock;
  ListingState& s = lock.state();
  if constexpr (kFiltered<R>) {
    SetDomainFilter(s, domain);
  } else if constexpr (std::is_same_v<R, ROUTESTRUCT>) {
    SetDomainFilter(s, nullptr);
  }
  s.cursors[Table<R>::kCursor] = 0;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  int at = Table<R>::Pos(*db.backend, out, TablePath(db, Table<R>::kBase), Walk::First, 0, s.DomainFilter);
  if (at < 0) return false;
  s.cursors[Table<R>::kCursor] = at;
  return true;
}

template <class R>
bool GetNext(R* out) {
  if (!out) return false;
  ListingLock lock;
  ListingState& s = lock.state();
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  int& cursor = s.cursors[Table<R>::kCursor];
  int at = Table<R>::Pos(*db.backend, out, TablePath(db, Table<R>::kBase), Walk::Next, cursor + 1,
                         s.DomainFilter);
  if (at < 0) return false;
  cursor = at;
  return true;
}

template <class R>
bool GetPos(int pos, const char* domain, R* out) {
  if (!out) return false;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  return Table<R>::Pos(*db.backend, out, TablePath(db, Table<R>::kBase), Walk::Position, pos, domain) >= 0;
}

template <class R>
bool Get(const char* key, char* domain, R* out) {
  if (!out || !key) return false;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  return Table<R>::Get(*db.backend, out, TablePath(db, Table<R>::kBase), key, domain);
}

template <class R>
int Save(R* record) {
  if (!record || !CheckSave(*record)) return -1;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return -1;
  std::string limit = DomainLimitFor(Table<R>::DomainOf(*record));
  return Table<R>::Save(*db.backend, record, TablePath(db, Table<R>::kBase), limit.empty() ? nullptr : limit.c_str());
}

template <class R>
int Delete(R* record) {
  if (!record) return 0;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return 0;
  std::string limit = DomainLimitFor(Table<R>::DomainOf(*record));
  return Table<R>::Delete(*db.backend, record, TablePath(db, Table<R>::kBase),
                          limit.empty() ? nullptr : limit.c_str());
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
  if (!account || !password || !out) return false;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  return db.backend->AuthenticateUser(out, TablePath(db, "tvruser"), account, password);
}

TVR_DB_API bool TVR_DB_GetUserByAccount(int, const char* account, USERSTRUCT* out) {
  if (!account || !out) return false;
  CurrentDb db = CurrentBackend();
  if (!db.backend) return false;
  return db.backend->GetUserByAccount(out, TablePath(db, "tvruser"), account);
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
