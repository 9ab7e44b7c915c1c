#include "common/plain_address.h"

namespace {

bool Separates(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

}  // namespace

bool IsPlainAddress(std::string_view text) {
  if (text.empty() || text.front() == '[') return false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f || c == ',' || c == ';' || c == '"' || c == '|') return false;
  }
  const size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  if (text.find('@', at + 1) != std::string_view::npos) return false;
  return text[at + 1] != '#';
}

std::vector<std::string> PlainAddressesOf(std::string_view list, std::vector<std::string>& refused) {
  std::vector<std::string> plain;
  size_t p = 0;
  while (p < list.size()) {
    while (p < list.size() && Separates(list[p])) ++p;
    size_t e = p;
    while (e < list.size() && !Separates(list[e])) ++e;
    if (e > p) {
      std::string item(list.substr(p, e - p));
      (IsPlainAddress(item) ? plain : refused).push_back(std::move(item));
    }
    p = e;
  }
  return plain;
}
