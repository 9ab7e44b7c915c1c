// The one judge of what a login name, a login password and a new password
// may hold, for every door that takes one: POP3 (USER, PASS, NEWPASS),
// IMAP4 LOGIN, the control protocol's login and its user records, the web
// pages' login and user form, and the password port. Logins are judged
// where every port's login passes (CheckLogin, mailproc/login_check.h); a
// new password is put into a user record only through SetNewPassword.
//
// The user database, the system's logon and a record's fields all take C
// strings: a text holding a NUL would be read up to it - "bob\0evil@..."
// logging in as bob, a new password stored cut so that the one its user
// chose fails. Such a text is refused whole, never cut; so is a name that
// holds any other control character (no login name holds one, and the
// logs and the lookups would each read it their own way). A password may
// hold any character but the NUL.
//
// Pure functions, no shared state: any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/records.h"

// A login name as a client sent it: not empty, and no control character
// (the NUL among them, nor DEL).
bool IsLoginName(std::string_view name);

// A password given at a login: no NUL. (Whether it is the user's is the
// login's question; an empty one never is.)
bool IsLoginPassword(std::string_view password);

// Why `password` may not become a user's password, "" when it may: it is
// empty (no password would open the mailbox), longer than the record's
// Password field holds (80 characters; cut, it would be another), or it
// holds a NUL.
std::string NewPasswordFault(std::string_view password);

// Puts `password` into `user`'s Password field when NewPasswordFault finds
// nothing; else leaves the record as it was and returns false with the
// fault in `why` (when given).
bool SetNewPassword(USERSTRUCT& user, std::string_view password, std::string* why = nullptr);
