// The option letters of each record type and the record fields they fill:
// one table per type, each row naming a letter, the field and how its value
// is read - a text (refused when longer than the field can hold), a count
// (a whole decimal number of at least 0, by the count rule of
// common/value_rules.h; anything else is refused), or a string of flag
// letters (each letter, in either case, sets its bit; blanks between them
// are ignored; a letter the table does not know refuses the value, which
// would otherwise leave a flag the administrator meant unset without a
// word; the value replaces the whole word).
//
// Header-only templates over the records of common/records.h; pure, any
// thread.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "common/field_text.h"
#include "common/value_rules.h"
#include "maintenance/tvruser/words.h"

namespace tvruser {

struct FlagLetter {
  char letter;  // upper case
  int32_t bit;
};

// The flags of `value`; "" in `fault`, else why it is refused (a letter
// the table does not know, named with the letters it does).
int32_t ParseFlagLetters(std::string_view value, std::span<const FlagLetter> letters, std::string& fault);

enum class FieldKind { Text, Number, Letters };

template <class R>
struct FieldOption {
  char letter;
  FieldKind kind;
  std::span<char> (*text)(R&) = nullptr;
  int32_t* (*number)(R&) = nullptr;
  std::span<const FlagLetter> letters = {};
};

namespace detail {
template <class M>
struct MemberOf;
template <class C, class T>
struct MemberOf<T C::*> {
  using Record = C;
};
template <auto M>
using RecordOf = typename MemberOf<decltype(M)>::Record;
}  // namespace detail

template <auto M>
constexpr FieldOption<detail::RecordOf<M>> TextOption(char letter) {
  using R = detail::RecordOf<M>;
  return {letter, FieldKind::Text, [](R& r) { return std::span<char>(r.*M); }};
}

template <auto M>
constexpr FieldOption<detail::RecordOf<M>> NumberOption(char letter) {
  using R = detail::RecordOf<M>;
  return {letter, FieldKind::Number, nullptr, [](R& r) { return &(r.*M); }};
}

template <auto M>
constexpr FieldOption<detail::RecordOf<M>> LettersOption(char letter, std::span<const FlagLetter> letters) {
  using R = detail::RecordOf<M>;
  return {letter, FieldKind::Letters, nullptr, [](R& r) { return &(r.*M); }, letters};
}

enum class FieldResult { Done, Unknown, TooLong, BadValue };

// Puts one option into its field. TooLong and BadValue leave the field as
// it was; `width` receives the most characters the field holds, `reason`
// why a count or a flag letter was refused.
template <class R>
FieldResult ApplyFieldOption(R& record, std::span<const FieldOption<R>> table, const Option& o,
                             size_t* width = nullptr, std::string* reason = nullptr) {
  for (const FieldOption<R>& f : table) {
    if (f.letter != o.letter) continue;
    switch (f.kind) {
      case FieldKind::Text: {
        std::span<char> field = f.text(record);
        if (width != nullptr) *width = field.size() - 1;
        if (o.value.size() >= field.size()) return FieldResult::TooLong;
        std::memset(field.data(), 0, field.size());
        std::memcpy(field.data(), o.value.data(), o.value.size());
        return FieldResult::Done;
      }
      case FieldKind::Number: {
        std::string why = ReadNumber(o.value, kCountRule, f.number(record));
        if (why.empty()) return FieldResult::Done;
        if (reason != nullptr) *reason = std::move(why);
        return FieldResult::BadValue;
      }
      case FieldKind::Letters: {
        std::string why;
        const int32_t flags = ParseFlagLetters(o.value, f.letters, why);
        if (why.empty()) {
          *f.number(record) = flags;
          return FieldResult::Done;
        }
        if (reason != nullptr) *reason = std::move(why);
        return FieldResult::BadValue;
      }
    }
  }
  return FieldResult::Unknown;
}

// A text into a field, refused (false, field unchanged) when too long.
template <size_t N>
bool SetField(char (&field)[N], std::string_view text) {
  return SetWholeField(field, text);
}

}  // namespace tvruser
