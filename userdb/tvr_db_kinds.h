// The TVR_DB_ exports of the seven table kinds under one set of names, for
// C++ code that handles every kind alike (the control protocol's record
// lines, tests): tvrdb::GetFirst(h, &record, filter) calls
// TVR_DB_GetFirstUser for a USERSTRUCT, TVR_DB_GetFirstRoute for a
// ROUTESTRUCT, and so on. Domains and routes take no domain argument: for
// them `filter` and `domain` are ignored. Results and threads are those of
// userdb/tvr_db.h.
#pragma once

#include "common/record_traits.h"
#include "userdb/tvr_db.h"

namespace tvrdb {

// Maps a record type to its exported functions, so that the wrappers below can deduce R from the
// record pointer and forward the call. The primary template has no definition, so a record type
// without a specialization fails to compile.
template <class R>
struct Exports;

template <>
struct Exports<DOMAINSTRUCT> {
  // With auto each constant takes the exact pointer type of its export, so kinds with and without
  // a domain argument fit under the same member names.
  static constexpr auto GetFirst = TVR_DB_GetFirstDomain;
  static constexpr auto GetNext = TVR_DB_GetNextDomain;
  static constexpr auto GetPos = TVR_DB_GetDomainPos;
  static constexpr auto Get = TVR_DB_GetDomain;
  static constexpr auto Save = TVR_DB_SaveDomain;
  static constexpr auto Delete = TVR_DB_DeleteDomain;
};
template <>
struct Exports<USERSTRUCT> {
  static constexpr auto GetFirst = TVR_DB_GetFirstUser;
  static constexpr auto GetNext = TVR_DB_GetNextUser;
  static constexpr auto GetPos = TVR_DB_GetUserPos;
  static constexpr auto Get = TVR_DB_GetUser;
  static constexpr auto Save = TVR_DB_SaveUser;
  static constexpr auto Delete = TVR_DB_DeleteUser;
};
template <>
struct Exports<LISTSTRUCT> {
  static constexpr auto GetFirst = TVR_DB_GetFirstList;
  static constexpr auto GetNext = TVR_DB_GetNextList;
  static constexpr auto GetPos = TVR_DB_GetListPos;
  static constexpr auto Get = TVR_DB_GetList;
  static constexpr auto Save = TVR_DB_SaveList;
  static constexpr auto Delete = TVR_DB_DeleteList;
};
template <>
struct Exports<AUTOSTRUCT> {
  static constexpr auto GetFirst = TVR_DB_GetFirstAuto;
  static constexpr auto GetNext = TVR_DB_GetNextAuto;
  static constexpr auto GetPos = TVR_DB_GetAutoPos;
  static constexpr auto Get = TVR_DB_GetAuto;
  static constexpr auto Save = TVR_DB_SaveAuto;
  static constexpr auto Delete = TVR_DB_DeleteAuto;
};
template <>
struct Exports<EXECSTRUCT> {
  static constexpr auto GetFirst = TVR_DB_GetFirstExec;
  static constexpr auto GetNext = TVR_DB_GetNextExec;
  static constexpr auto GetPos = TVR_DB_GetExecPos;
  static constexpr auto Get = TVR_DB_GetExec;
  static constexpr auto Save = TVR_DB_SaveExec;
  static constexpr auto Delete = TVR_DB_DeleteExec;
};
template <>
struct Exports<ACCOUNTSTRUCT> {
  static constexpr auto GetFirst = TVR_DB_GetFirstAccount;
  static constexpr auto GetNext = TVR_DB_GetNextAccount;
  static constexpr auto GetPos = TVR_DB_GetAccountPos;
  static constexpr auto Get = TVR_DB_GetAccount;
  static constexpr auto Save = TVR_DB_SaveAccount;
  static constexpr auto Delete = TVR_DB_DeleteAccount;
};
// As with domains, the listing and lookup exports take no domain, so records::HasDomain must be
// false for this type or the wrappers would pass one argument too many.
template <>
struct Exports<ROUTESTRUCT> {
  static constexpr auto GetFirst = TVR_DB_GetFirstRoute;
  static constexpr auto GetNext = TVR_DB_GetNextRoute;
  static constexpr auto GetPos = TVR_DB_GetRoutePos;
  static constexpr auto Get = TVR_DB_GetRoute;
  static constexpr auto Save = TVR_DB_SaveRoute;
  static constexpr auto Delete = TVR_DB_DeleteRoute;
};

// The listing filter is shared by the kinds: starting lists with b.org makes a running user
// listing go on under b.org. Starting routes clears it, while starting domains leaves it alone.
template <class R>
bool GetFirst(int h, R* out, const char* filter) {
  // A plain if would not do, because both calls would have to compile for every R; here the branch
  // not taken is never instantiated.
  if constexpr (records::HasDomain<R>) {
    return Exports<R>::GetFirst(h, out, filter);
  } else {
    return Exports<R>::GetFirst(h, out);
  }
}

template <class R>
bool GetNext(int h, R* out) {
  return Exports<R>::GetNext(h, out);
}

// Positions count from 0 within the given domain, and neither the shared filter nor a cursor
// moves.
template <class R>
bool GetPos(int h, int pos, const char* domain, R* out) {
  if constexpr (records::HasDomain<R>) {
    return Exports<R>::GetPos(h, pos, domain, out);
  } else {
    return Exports<R>::GetPos(h, pos, out);
  }
}

// The domain buffer must be writable, since a match may replace its text: a.org becomes * when the
// stored user has that pattern. Null accepts any domain.
template <class R>
bool Get(int h, const char* key, char* domain, R* out) {
  if constexpr (records::HasDomain<R>) {
    return Exports<R>::Get(h, key, domain, out);
  } else {
    return Exports<R>::Get(h, key, out);
  }
}

// Test the result against 0, not as a bool: the first record saved returns 0, a refusal -1. The
// caller's record may change, as its key is trimmed.
template <class R>
int Save(int h, R* record) {
  return Exports<R>::Save(h, record);
}

template <class R>
int Delete(int h, R* record) {
  return Exports<R>::Delete(h, record);
}

}  // namespace tvrdb
