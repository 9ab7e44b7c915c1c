// The fields of each kind and their places in the line are the kind's table
// in common/record_traits.h; formatting and parsing both walk it
// (common/record_walk.h).
#include "common/streamlines.h"

#include <cstring>

#include "common/field_text.h"
#include "common/record_walk.h"

namespace {

// Builds the line in a local string and appends it only at the end, so a refusal leaves `out` as
// it was.
template <class R>
bool FormatLine(const R& record, std::string* out) {
  std::string line;
  bool travels = true;
  records::ForEachPlaceOf<R>(
      [&](auto field) {
        using F = decltype(field);
        const auto& value = record.*F::spec.member;
        if constexpr (F::kText) {
          // The length is bounded by the array, so a text that fills its field with no closing
          // zero is not read past its end.
          std::string_view text(value, strnlen(value, sizeof value));
          // Only a flag is set, because a return here would leave just this field's lambda; the
          // walk goes on and the line is dropped afterwards.
          if (!IsStreamText(text)) travels = false;
          line += text;
        } else {
          line += std::to_string(value);
        }
        line += '|';
      },
      [&] { line += "0|"; });
  if (!travels) return false;
  if (!records::Kind<R>::kBarAfterLast) line.pop_back();
  line += "\r\n";
  *out += line;
  return true;
}

template <class R>
void DecodeFields(const std::vector<std::string_view>& split, size_t first, R* record, std::string* tooLong) {
  // Clears the whole record, so fields without a place or missing from the line read as empty or
  // 0.
  std::memset(static_cast<void*>(record), 0, sizeof(R));
  if (tooLong) tooLong->clear();
  records::ForEachFieldOf<R>([&](auto field) {
    using F = decltype(field);
    if constexpr (F::spec.place != records::kNoPlace) {
      // `first` shifts every place: with an operation word in front, place 0 is read from
      // split[1].
      const std::string_view* value = StreamField(split, first + F::spec.place);
      if (!value) return;
      auto& dest = record->*F::spec.member;
      if constexpr (F::kText) {
        // Keeps the first reason only, and looks at the full text before the copy below cuts it.
        if (tooLong && tooLong->empty()) *tooLong = FieldFitFault(F::spec.name, *value, dest);
        CopyStreamText(dest, sizeof dest, *value);
      } else {
        dest = StreamNumber(*value);
      }
    }
  });
}

template <class R>
std::string ParseLine(std::string_view line, R* record, bool serverForm, std::string* tooLong) {
  std::vector<std::string_view> split = SplitStreamLine(line);
  DecodeFields(split, serverForm ? 1 : 0, record, tooLong);
  // Without an operation word to hand back, the result is empty; the record has been filled or
  // zeroed by then.
  if (!serverForm || split.empty()) return std::string();
  return StreamText(split[0], kStreamOperationWidth);
}

}  // namespace

// Defines the three overloads the header declares for one record type, as the templates above are
// visible only in this file.
#define TAVRIN_RECORD_KIND(R)                                                                      \
  bool FormatRecordLine(const R& r, std::string* out) { return FormatLine(r, out); }              \
  std::string ParseRecordLine(std::string_view line, R* r, bool serverForm, std::string* tooLong) { \
    return ParseLine(line, r, serverForm, tooLong);                                               \
  }                                                                                               \
  void DecodeRecordFields(const std::vector<std::string_view>& fields, size_t first, R* r,        \
                          std::string* tooLong) {                                                 \
    DecodeFields(fields, first, r, tooLong);                                                      \
  }

// A new record kind needs its line here, besides its table and its declarations in the header.
TAVRIN_RECORD_KIND(DOMAINSTRUCT)
TAVRIN_RECORD_KIND(USERSTRUCT)
TAVRIN_RECORD_KIND(LISTSTRUCT)
TAVRIN_RECORD_KIND(EXECSTRUCT)
TAVRIN_RECORD_KIND(AUTOSTRUCT)
TAVRIN_RECORD_KIND(ACCOUNTSTRUCT)
TAVRIN_RECORD_KIND(ROUTESTRUCT)
TAVRIN_RECORD_KIND(LISTMEMBER)
TAVRIN_RECORD_KIND(LISTFILE)

#undef TAVRIN_RECORD_KIND
