// Who a login name names, the same way for every port that takes a user
// and a password (POP3, IMAP4, the password port, the control protocol and
// the web pages). The name is the text the client gave, read as it is
// (common/login_text.h), never as an address inside other text. The users
// tried, in this order:
//   1. every user whose login name (the record's Account) is the name, in
//      any letter case - users sharing a login name are told apart by
//      their password;
//   2. a name that is exactly "alias@domain": the user with that alias in
//      that domain;
//   3. a name that is exactly an alias: the user with that alias, when
//      only one domain has one (an alias two domains share needs its
//      domain).
// The first of them whose password it is logs in. Steps 2 and 3 are tried
// also when step 1 found users: a user whose login name another user took
// still logs in as alias@domain (and, while unambiguous, as his alias).
// A user whose stored password is empty never logs in: no password opens a
// mailbox or the administration. Passwords compare without regard to the
// case of the letters A to Z, as the stored files and the tools expect.
//
// A lookup the user database could not answer (its server away, its files
// unreadable) is Unavailable, never "no such user": the caller answers it
// as a temporary failure, so clients keep their stored passwords.
//
// Threads: any (the user database guards itself).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"

enum class LoginUserResult {
  Found,        // (CheckLoginUser: and the password is right)
  NoSuchUser,
  NoPassword,   // the user's stored password is empty
  WrongPassword,
  Unavailable,  // the database did not answer
};

// Users sharing one login name that a login tries at most (the first in
// listing order).
inline constexpr int kLoginNameHoldersTried = 16;

// Steps 1-3 without a password test: every user the name may be, in the
// order they are tried, each once. Found (then `users` is not empty),
// NoSuchUser or Unavailable.
LoginUserResult FindLoginUsers(const std::string& name, std::vector<USERSTRUCT>& users);

// The password test of a login over `users` (as FindLoginUsers found them):
// Found with `user` the first whose password `password` is; else
// WrongPassword, or NoPassword when none of them has a password.
LoginUserResult PickLoginUser(const std::vector<USERSTRUCT>& users, const std::string& password, USERSTRUCT& user);

// The whole check of a login: the user, then the password.
LoginUserResult CheckLoginUser(const std::string& name, const std::string& password, USERSTRUCT& user);

// A stored password admits `given`: it is not empty and equals it without
// regard to the case of A to Z.
bool LoginPasswordMatches(std::string_view stored, std::string_view given);
bool LoginPasswordMatches(const USERSTRUCT& user, std::string_view given);

// Words for the log: "unknown user", "wrong password" ...
const char* LoginUserReason(LoginUserResult result);
