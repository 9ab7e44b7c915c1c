// The fields of a user-database record as values, walked in their on-disk
// order. The order itself is written down once, in the kind's table of
// common/record_traits.h; the codec, the save checks and the stores walk
// records through these helpers.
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

#include "common/record_walk.h"
#include "common/records.h"

namespace userdb {

template <class R, class F>
constexpr void ForEachField(R& r, F&& f) {
  records::ForEachFieldOf<std::remove_const_t<R>>([&](auto field) { f(r.*decltype(field)::spec.member); });
}

template <class R, class F>
constexpr void ForEachPasswordField(R& r, F&& f) {
  records::ForEachFieldOf<std::remove_const_t<R>>([&](auto field) {
    if constexpr (decltype(field)::spec.password) f(r.*decltype(field)::spec.member);
  });
}

// Byte size of a record's on-disk image: the fields back to back.
template <class R>
constexpr int32_t ImageSize() {
  int32_t n = 0;
  records::ForEachFieldOf<R>([&n](auto field) {
    n += static_cast<int32_t>(sizeof(typename decltype(field)::Type));
  });
  return n;
}

}  // namespace userdb
