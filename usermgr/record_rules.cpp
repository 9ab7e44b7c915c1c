/*
 * Turns what is typed into the user and domain forms into values a record can hold, and back. The
 * functions share no state and work on their arguments alone. Unusable input gives a plain result,
 * such as 0 or an unchanged text, except in the address check, which hands back the offending
 * item.
 */
#include "usermgr/record_rules.h"

#include <cerrno>
#include <cstdlib>

#include "common/address.h"
#include "common/field_text.h"
#include "common/records.h"
#include "guikit/text.h"

namespace usermgr {

int32_t FormNumber(const std::string& text) {
  size_t b = text.find_first_not_of(' ');
  size_t e = text.find_last_not_of(' ');
  if (b == std::string::npos) return 0;
  std::string t = text.substr(b, e - b + 1);
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older ERANGE would spoil
  // a good number.
  errno = 0;
  long v = std::strtol(t.c_str(), &end, 10);
  // Where long has 64 bits, 99999999999 converts without ERANGE, and the int32_t bounds turn it
  // down.
  if (end == t.c_str() || *end != '\0' || errno == ERANGE || v > INT32_MAX || v < INT32_MIN) return 0;
  return static_cast<int32_t>(v);
}

void ApplyUserDefaults(const std::string& alias, const std::string& domain, std::string& mailbox,
                       std::string& account) {
  if (alias.empty() || domain.empty()) return;
  // A default its field cannot hold is none: cut, it would name another
  // mailbox or login name, so the field stays empty for the user to fill.
  if (mailbox.empty() && domain.size() + 1 + alias.size() <= FieldMost(&USERSTRUCT::Mailbox))
    mailbox = domain + "/" + alias;
  if (account.empty() && alias.size() <= FieldMost(&USERSTRUCT::Account)) account = alias;
}

bool CheckAddressList(const std::string& list, std::string& bad) {
  static const char kSeparators[] = "; ,";
  size_t pos = 0;
  while (pos < list.size()) {
    pos = list.find_first_not_of(kSeparators, pos);
    if (pos == std::string::npos) pos = list.size();
    size_t end = list.find_first_of(kSeparators, pos);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(pos, end - pos);
    if (!IsValidAddress(item.c_str(), true, false)) {
      bad = item;
      return false;
    }
    pos = end;
  }
  return true;
}

std::vector<std::string> SplitNames(const std::string& text) { return guikit::SplitNonEmpty(text, ';'); }

std::string JoinWithin(const std::string& first, const std::vector<std::string>& more, size_t max) {
  std::string out = first.substr(0, max);
  for (const std::string& item : more) {
    if (out.size() + 1 + item.size() > max) break;
    out += ";" + item;
  }
  return out;
}

std::string FollowDomainMailbox(const std::string& mailbox, const std::string& name) {
  // A "/" anywhere wins over a "\", even one further left.
  size_t sep = mailbox.find('/');
  if (sep == std::string::npos) sep = mailbox.find('\\');
  std::string rest;
  if (sep == std::string::npos)
    rest = "/" + mailbox;
  else
    rest = mailbox.substr(name.empty() ? sep + 1 : sep);
  return name + rest;
}

int ForwardKindRow(int32_t domainFlags) {
  // The mask drops the domain's other flags, which share the same number.
  switch (domainFlags & DomainForwardKind) {
    case DomainForwardDomain: return 1;
    case DomainForwardHost: return 2;
    case DomainForwardOriginalHost: return 3;
    default: return 0;
  }
}

int32_t ForwardKindBits(int row) {
  switch (row) {
    case 1: return DomainForwardDomain;
    case 2: return DomainForwardHost;
    case 3: return DomainForwardOriginalHost;
    // A row outside the choice, such as -1, falls back to forwarding to an address.
    default: return DomainForwardAddress;
  }
}

}  // namespace usermgr
