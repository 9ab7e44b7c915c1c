// The on-disk image of every user-database record: the fields of
// userdb/record_fields.h back to back, with no padding, numbers as 32-bit
// little-endian integers, texts as their full fixed width (the text, a NUL,
// then zeros). This image is the format of the flat-file store's .dat files
// and of the list member and file rows, which the installer, the
// reorganisation tool, the converter and import/export read and write too.
//
// Encoding never reads past a text field's width (a field without a NUL in
// memory is cut to width - 1); decoding always leaves every text field
// NUL-terminated, whatever the bytes on disk were.
//
// Pure and header-only; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <string>
#include <string_view>

#include "common/records.h"
#include "common/scramble.h"
#include "userdb/record_fields.h"

namespace userdb {

template <class R>
inline constexpr int32_t kImageSize = ImageSize<R>();

// The binding sizes of the file format.
static_assert(kImageSize<DOMAINSTRUCT> == kDomainRecordSize);
static_assert(kImageSize<USERSTRUCT> == kUserRecordSize);
static_assert(kImageSize<LISTSTRUCT> == kListRecordSize);
static_assert(kImageSize<AUTOSTRUCT> == kAutoRecordSize);
static_assert(kImageSize<EXECSTRUCT> == kExecRecordSize);
static_assert(kImageSize<ACCOUNTSTRUCT> == kAccountRecordSize);
static_assert(kImageSize<ROUTESTRUCT> == kRouteRecordSize);
static_assert(kImageSize<LISTMEMBER> == kListMemberRecordSize);
static_assert(kImageSize<LISTFILE> == kListFileRecordSize);

template <class R>
using RecordImage = std::array<unsigned char, kImageSize<R>>;

namespace detail {
template <class M>
struct TextMember;
template <class R, size_t N>
struct TextMember<char (R::*)[N]> {
  using Record = R;
  static constexpr size_t kWidth = N;
};
}  // namespace detail

// Byte offset of the text field `Member` (&R::Field) in the image of its
// record, or -1 when the record's image has no such field.
template <auto Member>
constexpr int32_t ImageOffsetOf() {
  using R = typename detail::TextMember<decltype(Member)>::Record;
  int32_t at = 0, found = -1;
  records::ForEachFieldOf<R>([&](auto field) {
    if constexpr (std::is_same_v<std::remove_cv_t<decltype(decltype(field)::spec.member)>, decltype(Member)>) {
      if (decltype(field)::spec.member == Member) found = at;
    }
    at += static_cast<int32_t>(sizeof(typename decltype(field)::Type));
  });
  return found;
}

// The text of the field `Member` as it lies in an image, as DecodeRecord
// would give it (up to a NUL, at most width - 1 bytes): a look at one field
// without decoding the record.
template <auto Member>
std::string_view ImageText(const unsigned char* image) {
  constexpr int32_t at = ImageOffsetOf<Member>();
  static_assert(at >= 0, "a field of the record's image");
  constexpr size_t width = detail::TextMember<decltype(Member)>::kWidth;
  const char* p = reinterpret_cast<const char*>(image) + at;
  return std::string_view(p, strnlen(p, width - 1));
}

inline void PutInt32(unsigned char* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u);
  p[1] = static_cast<unsigned char>(u >> 8);
  p[2] = static_cast<unsigned char>(u >> 16);
  p[3] = static_cast<unsigned char>(u >> 24);
}

inline int32_t GetInt32(const unsigned char* p) {
  uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(u);
}

// Writes the image of `r` into out[0 .. kImageSize<R>).
template <class R>
void EncodeRecord(const R& r, unsigned char* out) {
  size_t at = 0;
  ForEachField(r, [&](const auto& field) {
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_array_v<T>) {
      constexpr size_t width = sizeof(T);
      size_t len = strnlen(field, width - 1);
      std::memcpy(out + at, field, len);
      std::memset(out + at + len, 0, width - len);
      at += width;
    } else {
      PutInt32(out + at, field);
      at += 4;
    }
  });
}

template <class R>
RecordImage<R> EncodeRecord(const R& r) {
  RecordImage<R> image;
  EncodeRecord(r, image.data());
  return image;
}

// Reads an image of kImageSize<R> bytes into `r`.
template <class R>
void DecodeRecord(const unsigned char* in, R& r) {
  size_t at = 0;
  ForEachField(r, [&](auto& field) {
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_array_v<T>) {
      constexpr size_t width = sizeof(T);
      std::memcpy(field, in + at, width);
      field[width - 1] = '\0';
      at += width;
    } else {
      field = GetInt32(in + at);
      at += 4;
    }
  });
}

// The stored form of a record's password fields, as the flat-file store
// keeps them (and the exchange files carry them) while EncryptPasswords is
// set: each non-empty one scrambled (Base64). False when one would not fit
// its field (the fields are then partly converted: use a copy).
template <class R>
bool ScramblePasswordFields(R& r) {
  bool fits = true;
  ForEachPasswordField(r, [&fits](auto& field) {
    size_t len = strnlen(field, sizeof(field) - 1);
    if (len == 0) return;
    std::string stored = ScrambleText(std::string_view(field, len), true);
    if (stored.size() > sizeof(field) - 1) {
      fits = false;
      return;
    }
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, stored.data(), stored.size());
  });
  return fits;
}

// The clear text of each stored password field (up to a NUL in it).
template <class R>
void UnscramblePasswordFields(R& r) {
  ForEachPasswordField(r, [](auto& field) {
    size_t len = strnlen(field, sizeof(field) - 1);
    if (len == 0) return;
    std::string plain = UnscrambleText(std::string_view(field, len), true);
    size_t nul = plain.find('\0');
    if (nul != std::string::npos) plain.resize(nul);
    plain.resize(std::min(plain.size(), sizeof(field) - 1));
    std::memset(field, 0, sizeof(field));
    std::memcpy(field, plain.data(), plain.size());
  });
}

}  // namespace userdb
