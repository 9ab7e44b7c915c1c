#include "userdb/save_checks.h"

#include <cstring>
#include <string_view>
#include <type_traits>

#include "common/record_traits.h"
#include "userdb/flatfile_index.h"
#include "userdb/record_fields.h"

namespace userdb {

namespace {

// Removes every leading and trailing blank in place.
template <size_t N>
void TrimBlanks(char (&text)[N]) {
  size_t len = strnlen(text, N - 1);
  size_t start = 0;
  while (start < len && text[start] == ' ') ++start;
  while (len > start && text[len - 1] == ' ') --len;
  std::memmove(text, text + start, len - start);
  text[len - start] = '\0';
}

template <size_t N>
bool IsWord(const char (&text)[N]) {
  size_t len = strnlen(text, N - 1);
  return len > 0 && std::memchr(text, ' ', len) == nullptr;
}

template <size_t N>
bool TrimmedWord(char (&text)[N]) {
  TrimBlanks(text);
  return IsWord(text);
}

// A key that names a folder or a file: no "/" or "\\", and no "..", so
// that neither the key itself nor a path built from it leaves its folder.
template <size_t N>
bool TrimmedPathWord(char (&text)[N]) {
  if (!TrimmedWord(text)) return false;
  const std::string_view word(text, strnlen(text, N - 1));
  return word != "." && word.find_first_of("/\\") == std::string_view::npos &&
         word.find("..") == std::string_view::npos;
}

}  // namespace

template <class R>
bool TextFieldsFitLine(const R& r) {
  bool ok = true;
  ForEachField(r, [&ok](const auto& field) {
    using T = std::remove_cvref_t<decltype(field)>;
    if constexpr (std::is_array_v<T>) {
      size_t len = strnlen(field, sizeof(T));
      for (size_t i = 0; i < len; ++i)
        if (field[i] == '|' || field[i] == '\r' || field[i] == '\n') ok = false;
    }
  });
  return ok;
}

bool CheckSave(DOMAINSTRUCT& r) { return TrimmedPathWord(r.Name) && TextFieldsFitLine(r); }

bool CheckSave(USERSTRUCT& r) {
  bool alias = TrimmedPathWord(r.Alias);
  bool domain = TrimmedPathWord(r.Domain);
  return alias && domain && TextFieldsFitLine(r);
}

bool CheckSave(LISTSTRUCT& r) {
  bool alias = TrimmedPathWord(r.Alias);
  bool domain = TrimmedPathWord(r.Domain);
  return alias && domain && TextFieldsFitLine(r);
}

bool CheckSave(EXECSTRUCT& r) {
  bool alias = TrimmedPathWord(r.Alias);
  bool domain = TrimmedPathWord(r.Domain);
  return alias && domain && TextFieldsFitLine(r);
}

bool CheckSave(AUTOSTRUCT& r) { return r.Name[0] != '\0' && TextFieldsFitLine(r); }
bool CheckSave(ACCOUNTSTRUCT& r) { return r.Name[0] != '\0' && TextFieldsFitLine(r); }
bool CheckSave(ROUTESTRUCT& r) { return r.Name[0] != '\0' && TextFieldsFitLine(r); }

bool CheckSave(LISTMEMBER& r) { return TrimmedWord(r.Address) && TextFieldsFitLine(r); }
bool CheckSave(LISTFILE& r) { return r.FileName[0] != '\0' && TextFieldsFitLine(r); }

namespace {

template <class R>
constexpr const char* kNoun = nullptr;
template <>
constexpr const char* kNoun<DOMAINSTRUCT> = "domain";
template <>
constexpr const char* kNoun<USERSTRUCT> = "user";
template <>
constexpr const char* kNoun<LISTSTRUCT> = "list";
template <>
constexpr const char* kNoun<AUTOSTRUCT> = "responder";
template <>
constexpr const char* kNoun<EXECSTRUCT> = "program alias";
template <>
constexpr const char* kNoun<ACCOUNTSTRUCT> = "remote account";
template <>
constexpr const char* kNoun<ROUTESTRUCT> = "route";

template <size_t N>
std::string_view Text(const char (&field)[N]) {
  return std::string_view(field, strnlen(field, N));
}

bool SameText(const char* a, const char* b) { return KeyEqual(a ? a : "", b ? b : ""); }

}  // namespace

template <class R>
std::string RecordName(const R& r) {
  std::string name = std::string("the ") + kNoun<R> + " " + std::string(Text(r.*records::Kind<R>::kKey));
  if constexpr (records::HasDomain<R>) {
    const std::string_view domain = Text(r.*records::Kind<R>::kDomain);
    if (!domain.empty()) name += "@" + std::string(domain);
  }
  return name;
}

template <class R>
bool HoldsKeyOf(const R& stored, const R& saved) {
  return SameText(records::KeyOf(stored), records::KeyOf(saved)) &&
         SameText(records::DomainOf(stored), records::DomainOf(saved));
}

template <class R>
SaveVerdict JudgeSave(const R& saved, const HeldKey& key, const R* byId, const char* domainLimit) {
  SaveVerdict v;
  if (key.withId) {
    v.way = SaveWay::Change;
    return v;
  }
  if (key.held) {
    v.way = SaveWay::Refuse;
    v.refusal = RecordName(saved) + " is stored already (Id " + std::to_string(key.firstId) +
                "): a save changes it only under that Id, and never stores a second one";
    return v;
  }
  if (!NeedsIdHolder(saved, key) || byId == nullptr) return v;  // Add
  const char* owner = records::OwnerDomainOf(*byId);
  if (domainLimit && owner && !SameText(owner, domainLimit)) {
    v.way = SaveWay::Refuse;
    v.refusal = "Id " + std::to_string(saved.Id) + " names a record of another domain";
    return v;
  }
  if (records::HasDomain<R> && SameText(records::KeyOf(*byId), records::KeyOf(saved))) {
    v.way = SaveWay::Change;  // moved into the saved domain
    return v;
  }
  v.way = SaveWay::Refuse;
  v.refusal = "Id " + std::to_string(saved.Id) + " names " + RecordName(*byId) + ", not " + RecordName(saved) +
              ": a save under an Id changes that record alone, under its own name";
  return v;
}

template bool TextFieldsFitLine<DOMAINSTRUCT>(const DOMAINSTRUCT&);
template bool TextFieldsFitLine<USERSTRUCT>(const USERSTRUCT&);
template bool TextFieldsFitLine<LISTSTRUCT>(const LISTSTRUCT&);
template bool TextFieldsFitLine<AUTOSTRUCT>(const AUTOSTRUCT&);
template bool TextFieldsFitLine<EXECSTRUCT>(const EXECSTRUCT&);
template bool TextFieldsFitLine<ACCOUNTSTRUCT>(const ACCOUNTSTRUCT&);
template bool TextFieldsFitLine<ROUTESTRUCT>(const ROUTESTRUCT&);
template bool TextFieldsFitLine<LISTMEMBER>(const LISTMEMBER&);
template bool TextFieldsFitLine<LISTFILE>(const LISTFILE&);

#define TAVRIN_SAVE_JUDGED(R)                                  \
  template std::string RecordName<R>(const R&);                \
  template bool HoldsKeyOf<R>(const R&, const R&);             \
  template SaveVerdict JudgeSave<R>(const R&, const HeldKey&, const R*, const char*);
TAVRIN_SAVE_JUDGED(DOMAINSTRUCT)
TAVRIN_SAVE_JUDGED(USERSTRUCT)
TAVRIN_SAVE_JUDGED(LISTSTRUCT)
TAVRIN_SAVE_JUDGED(AUTOSTRUCT)
TAVRIN_SAVE_JUDGED(EXECSTRUCT)
TAVRIN_SAVE_JUDGED(ACCOUNTSTRUCT)
TAVRIN_SAVE_JUDGED(ROUTESTRUCT)
#undef TAVRIN_SAVE_JUDGED

}  // namespace userdb
