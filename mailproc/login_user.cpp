#include "mailproc/login_user.h"

#include <algorithm>
#include <cstring>

#include "common/address.h"
#include "common/ascii.h"
#include "common/login_text.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db.h"

namespace {

std::string_view Field(const char* text, size_t width) { return std::string_view(text, strnlen(text, width)); }

// `u` is the user `alias` of `domain` as the lookup was asked for it: the
// store's key lookup compares in its own way (a domain pattern, keys cut
// to the index's width), the login compares the text.
bool IsUser(const USERSTRUCT& u, std::string_view alias, std::string_view domain) {
  return AsciiEqualNoCase(Field(u.Alias, sizeof u.Alias), alias) &&
         AsciiEqualNoCase(Field(u.Domain, sizeof u.Domain), domain);
}

// The user `alias` of the one domain that has such a user; false when no
// domain or more than one has it.
bool UniqueAlias(const std::string& alias, USERSTRUCT& user) {
  int found = 0;
  DOMAINSTRUCT d{};
  for (int pos = 0; TVR_DB_GetDomainPos(MailDb(), pos, &d); ++pos) {
    USERSTRUCT u{};
    char domain[sizeof d.Name + 1] = {};
    std::memcpy(domain, d.Name, sizeof d.Name);
    if (!TVR_DB_GetUser(MailDb(), alias.c_str(), domain, &u)) continue;
    if (!IsUser(u, alias, Field(d.Name, sizeof d.Name))) continue;
    if (++found > 1) return false;
    user = u;
  }
  return found == 1;
}

// Steps 2 and 3: the user the name names by its alias, the name read as
// exactly the text given (common/login_text.h).
bool AliasUser(const std::string& name, USERSTRUCT& user) {
  const std::optional<LoginAlias> named = LoginAliasOf(name);
  if (!named) return false;
  if (named->domain.empty()) return UniqueAlias(named->alias, user);
  char buf[sizeof user.Domain] = {};
  CopyBounded(buf, named->domain.c_str(), sizeof buf);
  return TVR_DB_GetUser(MailDb(), named->alias.c_str(), buf, &user) && IsUser(user, named->alias, named->domain);
}

bool SameUser(const USERSTRUCT& a, const USERSTRUCT& b) {
  return AsciiEqualNoCase(Field(a.Alias, sizeof a.Alias), Field(b.Alias, sizeof b.Alias)) &&
         AsciiEqualNoCase(Field(a.Domain, sizeof a.Domain), Field(b.Domain, sizeof b.Domain));
}

}  // namespace

bool LoginPasswordMatches(std::string_view stored, std::string_view given) {
  return !stored.empty() && AsciiEqualNoCase(stored, given);
}

bool LoginPasswordMatches(const USERSTRUCT& user, std::string_view given) {
  return LoginPasswordMatches(Field(user.Password, sizeof user.Password), given);
}

LoginUserResult FindLoginUsers(const std::string& name, std::vector<USERSTRUCT>& users) {
  MailDbWatch watch;
  users.clear();
  if (IsLoginName(name)) {
    users.resize(kLoginNameHoldersTried);
    users.resize(static_cast<size_t>(
        std::max(0, TVR_DB_GetUsersByAccount(MailDb(), name.c_str(), users.data(), kLoginNameHoldersTried))));
    USERSTRUCT byAlias{};
    if (AliasUser(name, byAlias) &&
        std::none_of(users.begin(), users.end(), [&](const USERSTRUCT& u) { return SameUser(u, byAlias); }))
      users.push_back(byAlias);
  }
  // Part of an answer is none: a user missing from it might be the one
  // whose password this is.
  if (watch.Unanswered()) {
    users.clear();
    return LoginUserResult::Unavailable;
  }
  return users.empty() ? LoginUserResult::NoSuchUser : LoginUserResult::Found;
}

LoginUserResult PickLoginUser(const std::vector<USERSTRUCT>& users, const std::string& password, USERSTRUCT& user) {
  bool anyPassword = false;
  for (const USERSTRUCT& u : users) {
    anyPassword = anyPassword || u.Password[0] != '\0';
    if (!LoginPasswordMatches(u, password)) continue;
    user = u;
    return LoginUserResult::Found;
  }
  user = USERSTRUCT{};
  return anyPassword ? LoginUserResult::WrongPassword : LoginUserResult::NoPassword;
}

LoginUserResult CheckLoginUser(const std::string& name, const std::string& password, USERSTRUCT& user) {
  std::vector<USERSTRUCT> users;
  const LoginUserResult r = FindLoginUsers(name, users);
  if (r != LoginUserResult::Found) {
    user = USERSTRUCT{};
    return r;
  }
  return PickLoginUser(users, password, user);
}

const char* LoginUserReason(LoginUserResult result) {
  switch (result) {
    case LoginUserResult::Found: return "accepted";
    case LoginUserResult::NoSuchUser: return "unknown user";
    case LoginUserResult::NoPassword: return "the user has no password";
    case LoginUserResult::WrongPassword: return "wrong password";
    case LoginUserResult::Unavailable: return "the user database does not answer";
  }
  return "refused";
}
