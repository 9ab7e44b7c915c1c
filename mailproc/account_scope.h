// Which remote account a user's MailAccount names. An account belongs to
// the domain in its Domain field; one without a Domain, or marked
// AccountFlagGlobal, is a global account of the server's administrator,
// open to every domain. A name in a user's MailAccount reaches the account
// of that name in the user's own domain and, only when that domain has
// none, the global one: an account of another domain is never collected
// for the user, whoever wrote the name.
//
// Names and domains are compared without regard to case. The records are
// read with positioned reads of the whole table (no domain filter), which
// share no cursor with a listing running elsewhere in the process.
//
// Threads: any thread.
#pragma once

#include <string>

#include "common/records.h"

// An account without a Domain, or marked AccountFlagGlobal.
bool IsGlobalAccount(const ACCOUNTSTRUCT& account);

// The stored account named `name` whose Domain is `domain` (an empty
// `domain` finds one without a Domain). False when there is none or the
// database did not answer.
bool ReadAccountOfDomain(const std::string& name, const std::string& domain, ACCOUNTSTRUCT* out);

// The first global account named `name`. False when there is none.
bool ReadGlobalAccount(const std::string& name, ACCOUNTSTRUCT* out);

// The account named `name` that the users of `userDomain` collect: the
// domain's own, else the first global one. False when there is neither.
bool AccountForDomain(const std::string& name, const std::string& userDomain, ACCOUNTSTRUCT* out);

// True when `account` is the one the users of `userDomain` reach by its
// name (AccountForDomain found this very record).
bool AccountServesDomain(const ACCOUNTSTRUCT& account, const std::string& userDomain);
