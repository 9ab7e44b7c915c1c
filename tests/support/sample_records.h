// Sample records for tests: one record of each user-database kind with every
// field set, every text different from every other and every number
// different and non-zero, so that a field written to the wrong place, or
// lost on its way through a store or a line, shows in the test that checks
// it.
//
//   SampleRecord<R>()             the sample of kind R, as listed in
//                                 sample_records.cpp
//   SampleRecord<R>(key, domain)  the same record as a new one (Id 0) keyed
//                                 `key` in `domain` (domain ignored for
//                                 domains and routes); a user also logs in
//                                 under `key`; a list's and a responder's
//                                 files are its own, named after key and
//                                 domain in the configuration folder (no
//                                 two records share one: the user database
//                                 refuses that)
//   SetText(field, text)          a text field set and zero-filled, cut to
//                                 its width
//
// Pure; any thread.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/record_traits.h"
#include "common/records.h"

namespace tavrin_test {

template <size_t N>
void SetText(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), n);
}

template <class R>
R SampleRecord();
template <>
DOMAINSTRUCT SampleRecord<DOMAINSTRUCT>();
template <>
USERSTRUCT SampleRecord<USERSTRUCT>();
template <>
LISTSTRUCT SampleRecord<LISTSTRUCT>();
template <>
AUTOSTRUCT SampleRecord<AUTOSTRUCT>();
template <>
EXECSTRUCT SampleRecord<EXECSTRUCT>();
template <>
ACCOUNTSTRUCT SampleRecord<ACCOUNTSTRUCT>();
template <>
ROUTESTRUCT SampleRecord<ROUTESTRUCT>();
template <>
LISTMEMBER SampleRecord<LISTMEMBER>();
template <>
LISTFILE SampleRecord<LISTFILE>();

template <class R>
R SampleRecord(std::string_view key, std::string_view domain = {}) {
  R r = SampleRecord<R>();
  if constexpr (requires { r.Id; }) r.Id = 0;
  SetText(r.*records::Kind<R>::kKey, key);
  if constexpr (records::HasDomain<R>) SetText(r.*records::Kind<R>::kDomain, domain);
  if constexpr (std::is_same_v<R, USERSTRUCT>) SetText(r.Account, key);
  const std::string base = std::string(key) + (domain.empty() ? "" : "_") + std::string(domain);
  if constexpr (std::is_same_v<R, LISTSTRUCT>) {
    SetText(r.MemberFile, "lists/" + base + ".mbr");
    SetText(r.IndexFile, "lists/" + base + ".idx");
    SetText(r.LogFile, "lists/" + base + ".log");
    SetText(r.HeaderFile, "lists/" + base + ".head");
    SetText(r.FooterFile, "lists/" + base + ".foot");
  }
  if constexpr (std::is_same_v<R, AUTOSTRUCT>) {
    SetText(r.FileName, base + ".txt");
    SetText(r.LogFile, base + ".log");
  }
  return r;
}

}  // namespace tavrin_test
