// The fields of every user-database record, in their on-disk order, as one
// visitor per record kind. The codec, the save checks of the interface and
// the tests all walk records through these lists, so the field order is
// written down exactly once.
//
// ForEachField(record, fn) calls fn(field) for each field in order, with
// `int32_t&` for numbers and `char (&)[N]` for text fields (const when the
// record is const). ForEachPasswordField(record, fn) visits the password
// fields only (kept scrambled in the stores).
//
// Pure and header-only; any thread.
#pragma once

#include <cstdint>
#include <type_traits>

#include "common/records.h"

namespace userdb {

template <class R, class Want>
concept RecordOf = std::is_same_v<std::remove_const_t<R>, Want>;

template <RecordOf<DOMAINSTRUCT> R, class F>
constexpr void ForEachField(R& r, F&& f) {
  f(r.Id); f(r.Name); f(r.Description); f(r.AdminAlias); f(r.AdminMailbox); f(r.ListservAlias);
  f(r.NTAccount); f(r.NTDomain); f(r.ForwardUnknown); f(r.Flags);
}

template <RecordOf<USERSTRUCT> R, class F>
constexpr void ForEachField(R& r, F&& f) {
  f(r.Id); f(r.Alias); f(r.Domain); f(r.Password); f(r.Name); f(r.Mailbox); f(r.Account);
  f(r.MailAccount); f(r.Flags); f(r.CopyIn); f(r.CopyOut); f(r.Responder); f(r.AddToList);
  f(r.DeleteOlder); f(r.ForwardOlder); f(r.ForwardOlderTo); f(r.InfoOlder); f(r.Limit);
}

template <RecordOf<LISTSTRUCT> R, class F>
constexpr void ForEachField(R& r, F&& f) {
  f(r.Id); f(r.Alias); f(r.Domain); f(r.Name); f(r.MemberFile); f(r.IndexFile); f(r.OwnerAlias);
  f(r.OwnerDomain); f(r.Flags); f(r.OwnerPerm); f(r.MemberPerm); f(r.AllPerm); f(r.Responder);
  f(r.LogFile); f(r.HeaderFile); f(r.FooterFile); f(r.MaxSize); f(r.MaxRecip);
}

template <RecordOf<AUTOSTRUCT> R, class F>
constexpr void ForEachField(R& r, F&& f) {
  f(r.Id); f(r.Name); f(r.Domain); f(r.FileName); f(r.ResText); f(r.Flags); f(r.LogFile);
  f(r.BeginDate); f(r.BeginTime); f(r.ExpireDate); f(r.ExpireTime); f(r.Mask);
}

template <RecordOf<EXECSTRUCT> R, class F>
constexpr void ForEachField(R& r, F&& f) {
  f(r.Id); f(r.Alias); f(r.Domain); f(r.Name); f(r.Application); f(r.Arguments); f(r.Keywords);
  f(r.Mailbox); f(r.Flags);
}

template <RecordOf<ACCOUNTSTRUCT> R, class F>
constexpr void ForEachField(R& r, F&& f) {
  f(r.Id); f(r.Name); f(r.Domain); f(r.Host); f(r.Login); f(r.Password); f(r.Schedule);
  f(r.RasProfile); f(r.RasLogin); f(r.RasPassword); f(r.Flags);
}

template <RecordOf<ROUTESTRUCT> R, class F>
constexpr void ForEachField(R& r, F&& f) {
  f(r.Id); f(r.Type); f(r.Filter); f(r.Name); f(r.Destination); f(r.DLLName); f(r.Schedule);
  f(r.RasProfile); f(r.RasLogin); f(r.RasPassword); f(r.EtrnNode); f(r.Flags);
}

template <RecordOf<LISTMEMBER> R, class F>
constexpr void ForEachField(R& r, F&& f) {
  f(r.Address); f(r.Name);
}

template <RecordOf<LISTFILE> R, class F>
constexpr void ForEachField(R& r, F&& f) {
  f(r.FileName); f(r.Path); f(r.Description); f(r.Flags);
}

// Password fields (none for the other kinds).
template <class R, class F>
constexpr void ForEachPasswordField(R& r, F&& f) {
  if constexpr (RecordOf<R, USERSTRUCT>) {
    f(r.Password);
  } else if constexpr (RecordOf<R, ACCOUNTSTRUCT>) {
    f(r.Password);
    f(r.RasPassword);
  } else if constexpr (RecordOf<R, ROUTESTRUCT>) {
    f(r.RasPassword);
  }
}

// Byte size of a record's on-disk image: the fields back to back.
template <class R>
constexpr int32_t ImageSize() {
  R r{};
  int32_t n = 0;
  ForEachField(r, [&n](auto& field) { n += static_cast<int32_t>(sizeof(field)); });
  return n;
}

}  // namespace userdb
