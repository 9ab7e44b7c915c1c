#include "userdb/save_checks.h"

#include <cstring>
#include <string_view>
#include <type_traits>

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

template bool TextFieldsFitLine<DOMAINSTRUCT>(const DOMAINSTRUCT&);
template bool TextFieldsFitLine<USERSTRUCT>(const USERSTRUCT&);
template bool TextFieldsFitLine<LISTSTRUCT>(const LISTSTRUCT&);
template bool TextFieldsFitLine<AUTOSTRUCT>(const AUTOSTRUCT&);
template bool TextFieldsFitLine<EXECSTRUCT>(const EXECSTRUCT&);
template bool TextFieldsFitLine<ACCOUNTSTRUCT>(const ACCOUNTSTRUCT&);
template bool TextFieldsFitLine<ROUTESTRUCT>(const ROUTESTRUCT&);
template bool TextFieldsFitLine<LISTMEMBER>(const LISTMEMBER&);
template bool TextFieldsFitLine<LISTFILE>(const LISTFILE&);

}  // namespace userdb
