// Every kind of user-database record described once: its fields in their
// on-disk order and, for each field, its column in the ODBC table and its
// place in the record line of the control protocol; and the facts of the
// kind (key, domain, flat-file and table names, stream word).
//
// The flat-file image (userdb/record_codec.h), the ODBC columns and table
// statements (userdb/odbc_*), the record lines (common/streamlines.h), the
// save checks and the per-kind dispatch of the TVR_DB_ interface all walk
// these tables (common/record_walk.h), so a field is added, moved or
// renamed in one place. The layouts they give are binding byte for byte:
// other programs read the files, the tables and the lines.
//
// Reading a table: each row is
//   Text(member, name, width, column, place)  a char[N] field
//   Secret(...)                               a password field (kept scrambled by the stores)
//   Number(member, name, column, place)       an int32_t field
// where `name` is the field's name and also its ODBC column's name, `width`
// the declared width of that text column, `column` its position among the
// table's columns (Id is 0) and `place` its position in the record line;
// kNoColumn and kNoPlace mark a field without a column or a place. A place
// no field holds is written as "0" and ignored when read.
//
// Pure compile-time data and helpers; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>

#include "common/records.h"

namespace records {

inline constexpr int kNoColumn = -1;
inline constexpr int kNoPlace = -1;

// One field of record kind R, of type T (int32_t or char[N]).
template <class R, class T>
struct Field {
  T R::*member;
  const char* name;
  int width;      // text column width; 0 for numbers and fields without a column
  int column;     // position among the ODBC columns, or kNoColumn
  int place;      // position in the record line, or kNoPlace
  bool password;  // kept scrambled in the stores
};

template <class R, size_t N>
constexpr Field<R, char[N]> Text(char (R::*m)[N], const char* name, int width, int column, int place) {
  return {m, name, width, column, place, false};
}
template <class R, size_t N>
constexpr Field<R, char[N]> Secret(char (R::*m)[N], const char* name, int width, int column, int place) {
  return {m, name, width, column, place, true};
}
template <class R>
constexpr Field<R, int32_t> Number(int32_t R::*m, const char* name, int column, int place) {
  return {m, name, 0, column, place, false};
}

// The description of one record kind; specialised below for each.
//   kWord      the kind's word in GETSTREAM/PUTSTREAM requests
//   kFile      base name of the flat store's files ("<dir>/<kFile>.dat", ".idx")
//   kTable     the ODBC table
//   kKey       the key field (lookups, the index, listings)
//   kDomain    the domain field of kinds looked up by key and domain
//   kAddress   the key is the local part of a mail address in kDomain:
//              listings skip records without a domain, and a record line
//              request may name the record by its address
//   kBarAfterLast  the record line ends with "|" before its CRLF
//   kFields    the fields in on-disk order
template <class R>
struct Kind;

template <>
struct Kind<DOMAINSTRUCT> {
  using R = DOMAINSTRUCT;
  static constexpr const char* kWord = "DOMAIN";
  static constexpr const char* kFile = "tvrdom";
  static constexpr const char* kTable = "Domains";
  static constexpr auto kKey = &R::Name;
  static constexpr bool kAddress = false;
  static constexpr bool kBarAfterLast = true;
  static constexpr auto kFields = std::make_tuple(
      //     field               name              width  column  place
      Number(&R::Id,             "Id",                     0,      9),
      Text(&R::Name,             "Name",            128,   1,      0),
      Text(&R::Description,      "Description",     230,   2,      1),
      Text(&R::AdminAlias,       "AdminAlias",      128,   3,      2),
      Text(&R::AdminMailbox,     "AdminMailbox",    128,   4,      3),
      Text(&R::ListservAlias,    "ListservAlias",   128,   5,      4),
      Text(&R::NTAccount,        "NTAccount",       128,   6,      5),
      Text(&R::NTDomain,         "NTDomain",        128,   7,      6),
      Text(&R::ForwardUnknown,   "ForwardUnknown",  230,   8,      7),
      Number(&R::Flags,          "Flags",                  9,      8));
};

template <>
struct Kind<USERSTRUCT> {
  using R = USERSTRUCT;
  static constexpr const char* kWord = "USER";
  static constexpr const char* kFile = "tvruser";
  static constexpr const char* kTable = "Users";
  static constexpr auto kKey = &R::Alias;
  static constexpr auto kDomain = &R::Domain;
  static constexpr bool kAddress = true;
  static constexpr bool kBarAfterLast = false;
  static constexpr auto kFields = std::make_tuple(
      //     field               name              width  column     place
      Number(&R::Id,             "Id",                     0,         15),
      Text(&R::Alias,            "Alias",           128,   1,          0),
      Text(&R::Domain,           "Domain",          128,   2,          1),
      Secret(&R::Password,       "Password",         50,   3,          2),
      Text(&R::Name,             "Name",            128,   4,          3),
      Text(&R::Mailbox,          "Mailbox",         128,   5,          4),
      Text(&R::Account,          "Account",          50,   6,         16),
      Text(&R::MailAccount,      "MailAccount",     230,   7,          5),
      Number(&R::Flags,          "Flags",                  16,         6),
      Text(&R::CopyIn,           "CopyIn",          230,   8,          7),
      Text(&R::CopyOut,          "CopyOut",         230,   9,          8),
      Text(&R::Responder,        "Responder",       128,   10,         9),
      Text(&R::AddToList,        "AddToList",       128,   11,        10),
      Number(&R::DeleteOlder,    "DeleteOlder",            12,        11),
      // The ODBC column also carries InfoOlder (userdb/odbc_store.h).
      Number(&R::ForwardOlder,   "ForwardOlder",           13,        12),
      Text(&R::ForwardOlderTo,   "ForwardOlderTo",  230,   14,        13),
      Number(&R::InfoOlder,      "InfoOlder",              kNoColumn, 17),
      Number(&R::Limit,          "Limit",                  15,        14));
};

template <>
struct Kind<LISTSTRUCT> {
  using R = LISTSTRUCT;
  static constexpr const char* kWord = "LIST";
  static constexpr const char* kFile = "tvrlist";
  static constexpr const char* kTable = "Lists";
  static constexpr auto kKey = &R::Alias;
  static constexpr auto kDomain = &R::Domain;
  static constexpr bool kAddress = true;
  static constexpr bool kBarAfterLast = true;
  static constexpr auto kFields = std::make_tuple(
      //     field               name              width  column  place
      Number(&R::Id,             "Id",                     0,      17),
      Text(&R::Alias,            "Alias",           128,   1,       0),
      Text(&R::Domain,           "Domain",          128,   2,       1),
      Text(&R::Name,             "Name",            128,   3,       2),
      Text(&R::MemberFile,       "MemberFile",      227,   4,       3),
      Text(&R::IndexFile,        "IndexFile",       227,   5,       9),
      Text(&R::OwnerAlias,       "OwnerAlias",      128,   6,       4),
      Text(&R::OwnerDomain,      "OwnerDomain",     128,   7,       5),
      Number(&R::Flags,          "Flags",                  17,      6),
      Number(&R::OwnerPerm,      "OwnerPerm",              8,      10),
      Number(&R::MemberPerm,     "MemberPerm",             9,      11),
      Number(&R::AllPerm,        "AllPerm",                10,     12),
      Text(&R::Responder,        "Responder",       128,   11,      7),
      Text(&R::LogFile,          "LogFile",         227,   12,      8),
      Text(&R::HeaderFile,       "HeaderFile",      227,   13,     13),
      Text(&R::FooterFile,       "FooterFile",      227,   14,     14),
      Number(&R::MaxSize,        "MaxSize",                15,     15),
      Number(&R::MaxRecip,       "MaxRecip",               16,     16));
};

template <>
struct Kind<AUTOSTRUCT> {
  using R = AUTOSTRUCT;
  static constexpr const char* kWord = "AUTO";
  static constexpr const char* kFile = "tvrauto";
  static constexpr const char* kTable = "Responders";
  static constexpr auto kKey = &R::Name;
  static constexpr auto kDomain = &R::Domain;
  static constexpr bool kAddress = false;
  static constexpr bool kBarAfterLast = true;
  // The four date and time words have no columns: the ODBC store keeps them
  // in the text column the responder does not use (userdb/odbc_store.h).
  static constexpr auto kFields = std::make_tuple(
      //     field               name              width  column     place
      Number(&R::Id,             "Id",                     0,          7),
      Text(&R::Name,             "Name",            128,   1,          0),
      Text(&R::Domain,           "Domain",          128,   2,          5),
      Text(&R::FileName,         "FileName",        230,   3,          1),
      Text(&R::ResText,          "ResText",         230,   4,          6),
      Number(&R::Flags,          "Flags",                  7,          2),
      Text(&R::LogFile,          "LogFile",         230,   5,          3),
      Number(&R::BeginDate,      "BeginDate",              kNoColumn,  8),
      Number(&R::BeginTime,      "BeginTime",              kNoColumn,  9),
      Number(&R::ExpireDate,     "ExpireDate",             kNoColumn, 10),
      Number(&R::ExpireTime,     "ExpireTime",             kNoColumn, 11),
      Text(&R::Mask,             "Mask",            230,   6,          4));
};

template <>
struct Kind<EXECSTRUCT> {
  using R = EXECSTRUCT;
  static constexpr const char* kWord = "EXEC";
  static constexpr const char* kFile = "tvrexec";
  static constexpr const char* kTable = "Executables";
  static constexpr auto kKey = &R::Alias;
  static constexpr auto kDomain = &R::Domain;
  static constexpr bool kAddress = true;
  static constexpr bool kBarAfterLast = true;
  static constexpr auto kFields = std::make_tuple(
      //     field               name              width  column  place
      Number(&R::Id,             "Id",                     0,      8),
      Text(&R::Alias,            "Alias",           128,   1,      0),
      Text(&R::Domain,           "Domain",          128,   2,      1),
      Text(&R::Name,             "Name",            128,   3,      2),
      Text(&R::Application,      "Application",     230,   4,      3),
      Text(&R::Arguments,        "Arguments",       230,   5,      4),
      Text(&R::Keywords,         "Keywords",        230,   6,      5),
      Text(&R::Mailbox,          "Mailbox",         230,   7,      7),
      Number(&R::Flags,          "Flags",                  8,      6));
};

template <>
struct Kind<ACCOUNTSTRUCT> {
  using R = ACCOUNTSTRUCT;
  static constexpr const char* kWord = "POPA";
  static constexpr const char* kFile = "tvrrpop";
  static constexpr const char* kTable = "Accounts";
  static constexpr auto kKey = &R::Name;
  static constexpr auto kDomain = &R::Domain;
  static constexpr bool kAddress = false;
  static constexpr bool kBarAfterLast = true;
  // Place 4 of the line holds no field (it is written "0").
  static constexpr auto kFields = std::make_tuple(
      //     field               name              width  column  place
      Number(&R::Id,             "Id",                     0,      11),
      Text(&R::Name,             "Name",            128,   1,       0),
      Text(&R::Domain,           "Domain",          128,   2,       8),
      Text(&R::Host,             "Host",            128,   3,       1),
      Text(&R::Login,            "Login",           128,   4,       2),
      Secret(&R::Password,       "Password",        128,   5,       3),
      Text(&R::Schedule,         "Schedule",        230,   6,       5),
      Text(&R::RasProfile,       "RasProfile",      128,   7,       6),
      Text(&R::RasLogin,         "RasLogin",         50,   8,       9),
      Secret(&R::RasPassword,    "RasPassword",      50,   9,      10),
      Number(&R::Flags,          "Flags",                  10,      7));
};

template <>
struct Kind<ROUTESTRUCT> {
  using R = ROUTESTRUCT;
  static constexpr const char* kWord = "ROUTE";
  static constexpr const char* kFile = "tvrroute";
  static constexpr const char* kTable = "Routes";
  static constexpr auto kKey = &R::Name;
  static constexpr bool kAddress = false;
  static constexpr bool kBarAfterLast = true;
  // EtrnNode travels in no line; the ODBC store keeps it in the text column
  // the route does not use (userdb/odbc_store.h).
  static constexpr auto kFields = std::make_tuple(
      //     field               name              width  column     place
      Number(&R::Id,             "Id",                     0,         10),
      Number(&R::Type,           "Type",                   2,          1),
      Text(&R::Filter,           "Filter",          230,   3,          0),
      Text(&R::Name,             "Name",            128,   1,          2),
      Text(&R::Destination,      "Destination",     128,   4,          3),
      Text(&R::DLLName,          "DLLName",         230,   5,          4),
      Text(&R::Schedule,         "Schedule",        230,   6,          5),
      Text(&R::RasProfile,       "RasProfile",      128,   7,          6),
      Text(&R::RasLogin,         "RasLogin",         50,   8,          7),
      Secret(&R::RasPassword,    "RasPassword",      50,   9,          8),
      Text(&R::EtrnNode,         "EtrnNode",          0,   kNoColumn, kNoPlace),
      Number(&R::Flags,          "Flags",                  10,         9));
};

// List rows: plain files, no table, no Id; kKey is the field deletes find
// the row by.
template <>
struct Kind<LISTMEMBER> {
  using R = LISTMEMBER;
  static constexpr const char* kWord = "MEMBER";
  static constexpr auto kKey = &R::Address;
  static constexpr bool kBarAfterLast = true;
  static constexpr auto kFields = std::make_tuple(
      Text(&R::Address,          "Address",           0,   kNoColumn, 0),
      Text(&R::Name,             "Name",              0,   kNoColumn, 1));
};

template <>
struct Kind<LISTFILE> {
  using R = LISTFILE;
  static constexpr const char* kWord = "LFILE";
  static constexpr auto kKey = &R::FileName;
  static constexpr bool kBarAfterLast = true;
  static constexpr auto kFields = std::make_tuple(
      Text(&R::FileName,         "FileName",          0,   kNoColumn, 0),
      Text(&R::Path,             "Path",              0,   kNoColumn, 1),
      Text(&R::Description,      "Description",       0,   kNoColumn, 2),
      Number(&R::Flags,          "Flags",                  kNoColumn, 3));
};

// ---------------------------------------------------------------------------
// The kinds.

template <class... R>
struct KindList {
  static constexpr size_t kCount = sizeof...(R);
  // Calls fn(R*) with a null pointer of each kind, in list order.
  template <class F>
  static constexpr void ForEach(F&& fn) {
    (fn(static_cast<R*>(nullptr)), ...);
  }
};

// The seven table kinds in the order of the ODBC schema, and the two row kinds.
using TableKinds = KindList<DOMAINSTRUCT, USERSTRUCT, LISTSTRUCT, AUTOSTRUCT, EXECSTRUCT, ACCOUNTSTRUCT, ROUTESTRUCT>;
using RowKinds = KindList<LISTMEMBER, LISTFILE>;

namespace detail {
template <class R, class List>
struct IndexIn;
template <class R, class... Rs>
struct IndexIn<R, KindList<Rs...>> {
  static constexpr size_t value = [] {
    constexpr bool same[] = {std::is_same_v<R, Rs>...};
    for (size_t i = 0; i < sizeof...(Rs); ++i)
      if (same[i]) return i;
    return sizeof...(Rs);
  }();
};
}  // namespace detail

// Position of R in TableKinds (0 .. 6).
template <class R>
inline constexpr size_t kTableIndex = detail::IndexIn<R, TableKinds>::value;

template <class R>
concept TableKind = kTableIndex<R> < TableKinds::kCount;

// Position of R in RowKinds (0, 1).
template <class R>
inline constexpr size_t kRowIndex = detail::IndexIn<R, RowKinds>::value;

// Kinds looked up by key and domain (users, lists, responders, executables,
// accounts); domains and routes have no domain field.
template <class R>
concept HasDomain = requires { Kind<R>::kDomain; };

// ---------------------------------------------------------------------------
// Record access.

template <class R>
const char* KeyOf(const R& r) {
  return r.*Kind<R>::kKey;
}
template <class R>
char* KeyOf(R& r) {
  return r.*Kind<R>::kKey;
}

// The domain field; null for domains and routes.
template <class R>
const char* DomainOf(const R& r) {
  if constexpr (HasDomain<R>) {
    return r.*Kind<R>::kDomain;
  } else {
    return nullptr;
  }
}

// The domain a record belongs to, as a domain administrator's limit sees
// it: a domain is its own (its Name); routes belong to none (null).
template <class R>
const char* OwnerDomainOf(const R& r) {
  if constexpr (std::is_same_v<R, DOMAINSTRUCT>) {
    return r.Name;
  } else {
    return DomainOf(r);
  }
}

}  // namespace records
