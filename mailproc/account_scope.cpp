/*
 * Walks the whole account table by position and hands each record to a test, so the first match in
 * listing order wins. The domain's own account is sought before a global one. For a global
 * account, AccountServesDomain repeats that search to see whether it ends at the given record.
 */
#include "mailproc/account_scope.h"

#include "common/ascii.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db.h"

namespace {

// Calls `take` for each stored account in listing order until it returns
// true; true when one did.
template <class Take>
bool FindAccount(ACCOUNTSTRUCT* out, Take take) {
  ACCOUNTSTRUCT a{};
  int32_t lastId = 0;
  // Keeps a first record whose Id is 0 from matching the initial lastId and being skipped.
  bool any = false;
  for (int pos = 0; TVR_DB_GetAccountPos(MailDb(), pos, nullptr, &a); ++pos) {
    // A positioned read gives the next record at or after the position:
    // the same record again after a gap.
    if (any && a.Id == lastId) continue;
    any = true;
    lastId = a.Id;
    if (take(a)) {
      *out = a;
      return true;
    }
  }
  return false;
}

bool Named(const ACCOUNTSTRUCT& a, const std::string& name) { return !name.empty() && AsciiEqualNoCase(a.Name, name); }

bool SameAccount(const ACCOUNTSTRUCT& a, const ACCOUNTSTRUCT& b) {
  return a.Id == b.Id && AsciiEqualNoCase(a.Name, b.Name) && AsciiEqualNoCase(a.Domain, b.Domain);
}

}  // namespace

bool IsGlobalAccount(const ACCOUNTSTRUCT& account) {
  return account.Domain[0] == '\0' || (account.Flags & AccountFlagGlobal) != 0;
}

bool ReadAccountOfDomain(const std::string& name, const std::string& domain, ACCOUNTSTRUCT* out) {
  return FindAccount(out, [&](const ACCOUNTSTRUCT& a) { return Named(a, name) && AsciiEqualNoCase(a.Domain, domain); });
}

bool ReadGlobalAccount(const std::string& name, ACCOUNTSTRUCT* out) {
  return FindAccount(out, [&](const ACCOUNTSTRUCT& a) { return Named(a, name) && IsGlobalAccount(a); });
}

bool AccountForDomain(const std::string& name, const std::string& userDomain, ACCOUNTSTRUCT* out) {
  // An empty userDomain goes straight to the global search, where flagged accounts count as well
  // as those without a Domain.
  if (!userDomain.empty() && ReadAccountOfDomain(name, userDomain, out)) return true;
  return ReadGlobalAccount(name, out);
}

bool AccountServesDomain(const ACCOUNTSTRUCT& account, const std::string& userDomain) {
  if (!userDomain.empty() && AsciiEqualNoCase(account.Domain, userDomain)) return true;
  if (!IsGlobalAccount(account)) return false;
  ACCOUNTSTRUCT found{};
  // A global "corp" does not serve own.test when that domain has its own "corp": the search finds
  // that one first.
  return AccountForDomain(account.Name, userDomain, &found) && SameAccount(found, account);
}
