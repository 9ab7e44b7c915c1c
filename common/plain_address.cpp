#include "common/plain_address.h"

#include "common/address.h"

namespace {

bool Separates(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

}  // namespace

const char kPlainAddressShape[] =
    "(local@domain, without blanks, \",\", \";\", \"|\", quotes, a leading \"[\" or a \"#\" domain)";

namespace {

// No byte the routers split at or read as more, and no leading "[".
bool PlainBytes(std::string_view text) {
  if (text.empty() || text.front() == '[') return false;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 0x7f || c == ',' || c == ';' || c == '"' || c == '|') return false;
  }
  return true;
}

// What the routers make of `text` (they take a target apart as a header
// address, and build the next token of its parts): a local part that is
// no delivery kind ("<[N]x@y>" and "'[N]x@y'" give "[N]x"), and a domain,
// when `withDomain`, that is no mail host to connect to.
bool ReadsAsAddress(std::string_view text, bool withDomain) {
  std::string line(text), local, domain;
  ParseHeaderAddress(line, local, domain, nullptr);
  if (local.empty() || local.front() == '[') return false;
  return withDomain ? !domain.empty() && domain.front() != '#' : domain.empty();
}

}  // namespace

bool IsPlainAddress(std::string_view text) {
  if (!PlainBytes(text)) return false;
  const size_t at = text.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) return false;
  if (text.find('@', at + 1) != std::string_view::npos) return false;
  return text[at + 1] != '#' && ReadsAsAddress(text, true);
}

bool IsPlainLocalPart(std::string_view text) {
  return PlainBytes(text) && text.front() != '#' && text.find('@') == std::string_view::npos &&
         ReadsAsAddress(text, false);
}

std::vector<std::string> PlainAddressesOf(std::string_view list, std::vector<std::string>& refused,
                                          bool bareLocalParts) {
  std::vector<std::string> plain;
  size_t p = 0;
  while (p < list.size()) {
    while (p < list.size() && Separates(list[p])) ++p;
    size_t e = p;
    while (e < list.size() && !Separates(list[e])) ++e;
    if (e > p) {
      std::string item(list.substr(p, e - p));
      const bool ok = IsPlainAddress(item) || (bareLocalParts && IsPlainLocalPart(item));
      (ok ? plain : refused).push_back(std::move(item));
    }
    p = e;
  }
  return plain;
}
