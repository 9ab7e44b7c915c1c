// Address, list and wildcard helpers. Addresses are read by the one reader
// of common/address_list.h; here they are only cut to what callers need:
// the local part and the domain.
#include "common/address.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/address_list.h"
#include "common/ascii.h"

namespace {

inline bool IsOneOf(char c, const char* set) { return c != 0 && std::strchr(set, c) != nullptr; }

}  // namespace

char* CopyBounded(char* dest, const char* source, size_t size) {
  if (dest == nullptr || size == 0) return dest;
  size_t i = 0;
  if (source != nullptr)
    for (; i + 1 < size && source[i] != 0; ++i) dest[i] = source[i];
  for (; i < size; ++i) dest[i] = 0;
  return dest;
}

char* DupString(const char* text, int32_t* length) {
  if (text == nullptr) text = "";
  size_t n = std::strlen(text);
  char* block = static_cast<char*>(std::malloc(n + 1));
  if (block == nullptr) return nullptr;
  std::memcpy(block, text, n + 1);
  if (length != nullptr) *length = static_cast<int32_t>(n);
  return block;
}

char* AppendWord(char* block, const char* word) {
  if (word == nullptr) word = "";
  size_t old = block != nullptr ? std::strlen(block) : 0;
  size_t n = std::strlen(word);
  char* result = static_cast<char*>(std::malloc(old + n + 2));
  if (result == nullptr) return nullptr;
  if (block != nullptr) {
    std::memcpy(result, block, old);
    result[old++] = ' ';
  }
  std::memcpy(result + old, word, n + 1);
  std::free(block);
  return result;
}

char* TrimChar(char* text, char c) {
  if (text == nullptr || c == 0) return text;
  size_t n = std::strlen(text);
  size_t b = 0;
  while (b < n && text[b] == c) ++b;
  while (n > b && text[n - 1] == c) --n;
  std::memmove(text, text + b, n - b);
  text[n - b] = 0;
  return text;
}

std::string& TrimChar(std::string& text, char c) {
  size_t b = text.find_first_not_of(c);
  if (b == std::string::npos) {
    text.clear();
    return text;
  }
  text.erase(text.find_last_not_of(c) + 1);
  text.erase(0, b);
  return text;
}

const char* NextToken(const char* text, std::string& token, const char* separators) {
  token.clear();
  if (text == nullptr) return nullptr;
  const char* p = text;
  while (*p != 0 && !IsOneOf(*p, separators != nullptr ? separators : "")) ++p;
  token.assign(text, p);
  return *p != 0 ? p + 1 : p;
}

bool GetListField(const char* list, int32_t n, char separator, std::string& field) {
  field.clear();
  if (list == nullptr) return false;
  const char* p = list;
  for (int32_t i = 0; i < n; ++i) {
    while (*p == ' ') ++p;
    const char* s = std::strchr(p, separator);
    if (s == nullptr || separator == 0) return false;
    p = s + 1;
  }
  const char* e = p;
  while (*e != 0 && *e != separator) ++e;
  field.assign(p, e);
  return true;
}

int32_t FindSubstringNoCase(const char* text, const char* needle) {
  size_t pos = AsciiFindNoCase(text != nullptr ? text : "", needle != nullptr ? needle : "");
  return pos == std::string_view::npos ? -1 : static_cast<int32_t>(pos);
}

int CompareWildcard(const char* pattern, const char* text) {
  std::string p(pattern != nullptr ? pattern : "");
  std::string t(text != nullptr ? text : "");
  if (p.find('*') == std::string::npos) {
    if (t.find('*') == std::string::npos) return AsciiCompareNoCase(p, t);
    std::swap(p, t);
  }
  if (p.size() > 255) p.resize(255);
  if (p.front() == '*' && p.back() == '*') {
    size_t b = p.find_first_not_of('*');
    std::string core = b == std::string::npos ? std::string() : p.substr(b, p.find_last_not_of('*') + 1 - b);
    return AsciiFindNoCase(t, core) != std::string_view::npos ? 0 : 1;
  }
  // Every segment followed by a "*" must sit exactly at the current place;
  // only the final segment floats, anchored at the end of the text.
  size_t pos = 0, seg = 0;
  for (;;) {
    size_t star = p.find('*', seg);
    if (star == std::string::npos) {
      std::string_view last(p.data() + seg, p.size() - seg);
      if (t.size() - pos < last.size()) return 1;
      return AsciiEqualNoCase(std::string_view(t).substr(t.size() - last.size()), last) ? 0 : 1;
    }
    std::string_view part(p.data() + seg, star - seg);
    if (t.size() - pos < part.size() || !AsciiEqualNoCase(std::string_view(t).substr(pos, part.size()), part))
      return 1;
    pos += part.size();
    seg = star + 1;
    if (seg == p.size()) return 0;  // trailing "*": the rest is free
  }
}

bool MatchPatternList(const char* text, const char* list, char separator) {
  if (text == nullptr || list == nullptr) return false;
  const char* p = list;
  while (*p != 0) {
    const char* e = p;
    while (*e != 0 && *e != separator) ++e;
    if (e > p) {
      std::string pattern(p, e);
      if (pattern.size() > 255) pattern.resize(255);
      if (CompareWildcard(pattern.c_str(), text) == 0) return true;
    }
    p = *e != 0 ? e + 1 : e;
  }
  return false;
}

int ParseHeaderAddress(std::string& line, std::string& local, std::string& domain, std::string* prefix) {
  local.clear();
  domain.clear();
  if (prefix != nullptr) prefix->clear();
  while (!line.empty() && IsOneOf(line.back(), "\r\n ")) line.pop_back();
  std::string_view rest = line;
  const size_t colon = FieldNameEnd(line);
  if (colon != std::string::npos) {
    if (prefix != nullptr) {
      size_t b = line.find_first_not_of(" \t\r\n");
      size_t e = line.find_last_not_of(" \t", colon - 1) + 1;
      prefix->assign(line, b, e - b);
    }
    rest.remove_prefix(colon + 1);
  } else if (ListSeparatorAt(line, ",") != std::string::npos) {
    return 0;  // a list, not one address
  }
  ListedAddress first;
  if (!FirstListedAddress(rest, first)) return 0;
  if (prefix != nullptr && prefix->empty()) *prefix = first.route;
  local = std::move(first.local);
  domain = std::move(first.domain);
  return first.hasAt ? 1 : 0;
}

int ParseHeaderAddress(char* line, std::string& local, std::string& domain, std::string* prefix) {
  if (line == nullptr) {
    local.clear();
    domain.clear();
    if (prefix != nullptr) prefix->clear();
    return 0;
  }
  std::string s(line);
  int r = ParseHeaderAddress(s, local, domain, prefix);
  line[s.size()] = 0;  // only trailing characters were removed
  return r;
}

int32_t ParseListAddress(char* list, std::string& address) {
  address.clear();
  if (list == nullptr) return 0;
  int32_t next = 0;
  // A ";" inside a quoted name or local part, or a comment, separates
  // nothing; one inside angle brackets does, as paths were always split
  // ("<a@x.test;b@y.test>").
  const size_t semi = ListSeparatorAt(list, ";", false);
  if (semi != std::string_view::npos) {
    list[semi] = 0;
    next = static_cast<int32_t>(semi) + 1;
  }
  std::string_view item(list, strnlen(list, 300));
  const size_t colon = FieldNameEnd(item);
  if (colon != std::string_view::npos) item.remove_prefix(colon + 1);
  ListedAddress first;
  if (!FirstListedAddress(item, first)) return next;
  if (first.hasAt) {
    address = first.local + "@" + first.domain.substr(0, first.domain.find('@'));
  } else {
    // A bare name is its first word, as a path names one mailbox.
    address = first.local.substr(0, first.local.find(' '));
  }
  if (address.find("@@") != std::string::npos) address.clear();
  return next;
}

namespace {

bool IsValidSingle(std::string_view a, bool requireDomain) {
  if (!a.empty() && (a.front() == '.' || a.back() == '.')) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              IsOneOf(c, ".-_@+");
    // The apostrophe of a name (o'brien@x.org) inside the local part's
    // word: every reader keeps it there. At an end of the word it would
    // read as a quote.
    if (c == '\'' && i > 0 && i + 1 < a.size() && a[i - 1] != '@' && a[i + 1] != '@' &&
        a.find('@') > i)
      ok = true;
    if (!ok) return false;
    if (i > 0 && c == '.' && (a[i - 1] == '.' || a[i - 1] == '@')) return false;
    if (i > 0 && c == '@' && a[i - 1] == '@') return false;
  }
  if (!requireDomain) return true;
  size_t at = a.find('@');
  return at != std::string_view::npos && a.find('.', at + 1) != std::string_view::npos;
}

}  // namespace

bool IsValidAddress(const char* text, bool requireDomain, bool isList) {
  std::string_view t(text != nullptr ? text : "");
  if (!isList) return IsValidSingle(t, requireDomain);
  if (t.empty()) return IsValidSingle(t, requireDomain);
  size_t p = 0;
  while (p < t.size()) {
    size_t e = p;
    while (e < t.size() && !IsOneOf(t[e], " ,;")) ++e;
    // Items are checked in a 128-character area; a longer one cannot be an
    // address anybody can use, so it fails rather than being cut.
    if (e - p > 127 || !IsValidSingle(t.substr(p, e - p), requireDomain)) return false;
    p = e < t.size() ? e + 1 : e;
  }
  return true;
}
