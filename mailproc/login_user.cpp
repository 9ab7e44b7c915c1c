#include "mailproc/login_user.h"

#include <cstring>

#include "common/address.h"
#include "common/ascii.h"
#include "mailproc/maildb.h"
#include "userdb/tvr_db.h"

namespace {

std::string_view Field(const char* text, size_t width) { return std::string_view(text, strnlen(text, width)); }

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
    if (!AsciiEqualNoCase(Field(u.Domain, sizeof u.Domain), Field(d.Name, sizeof d.Name))) continue;
    if (++found > 1) return false;
    user = u;
  }
  return found == 1;
}

LoginUserResult Lookup(const std::string& name, USERSTRUCT& user) {
  if (name.empty()) return LoginUserResult::NoSuchUser;
  if (TVR_DB_GetUserByAccount(MailDb(), name.c_str(), &user)) return LoginUserResult::Found;
  std::string copy = name, alias, domain;
  ParseHeaderAddress(copy, alias, domain, nullptr);
  if (alias.empty()) return LoginUserResult::NoSuchUser;
  if (!domain.empty()) {
    char buf[sizeof user.Domain] = {};
    CopyBounded(buf, domain.c_str(), sizeof buf);
    if (TVR_DB_GetUser(MailDb(), alias.c_str(), buf, &user) &&
        AsciiEqualNoCase(Field(user.Domain, sizeof user.Domain), domain))
      return LoginUserResult::Found;
    return LoginUserResult::NoSuchUser;
  }
  return UniqueAlias(alias, user) ? LoginUserResult::Found : LoginUserResult::NoSuchUser;
}

}  // namespace

bool LoginPasswordMatches(std::string_view stored, std::string_view given) {
  return !stored.empty() && AsciiEqualNoCase(stored, given);
}

bool LoginPasswordMatches(const USERSTRUCT& user, std::string_view given) {
  return LoginPasswordMatches(Field(user.Password, sizeof user.Password), given);
}

LoginUserResult FindLoginUser(const std::string& name, USERSTRUCT& user) {
  MailDbWatch watch;
  user = USERSTRUCT{};
  LoginUserResult r = Lookup(name, user);
  if (r != LoginUserResult::Found && watch.Unanswered()) return LoginUserResult::Unavailable;
  return r;
}

LoginUserResult CheckLoginUser(const std::string& name, const std::string& password, USERSTRUCT& user) {
  MailDbWatch watch;
  user = USERSTRUCT{};
  // Users sharing one login name are told apart by their passwords.
  if (!name.empty() && !password.empty() &&
      TVR_DB_UserAuthenticate(MailDb(), name.c_str(), password.c_str(), &user) &&
      LoginPasswordMatches(Field(user.Password, sizeof user.Password), password))
    return LoginUserResult::Found;
  LoginUserResult r = Lookup(name, user);
  if (r != LoginUserResult::Found) return watch.Unanswered() ? LoginUserResult::Unavailable : r;
  const std::string_view stored = Field(user.Password, sizeof user.Password);
  if (stored.empty()) return LoginUserResult::NoPassword;
  return LoginPasswordMatches(stored, password) ? LoginUserResult::Found : LoginUserResult::WrongPassword;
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
