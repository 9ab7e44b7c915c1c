// Where a collection keeps what it remembers of a remote account between
// runs, in CachePath: the UID files (which messages were fetched before) and
// the removal ledger (collect/removal_ledger.h). Both belong to the account,
// and an account is its name within its domain (mailproc/account_scope.h):
// the files of two domains' accounts of one name are never shared, so no
// account can make another one skip, or remove, a message.
//
// The files of an account without a Domain stay where they always were, in
// CachePath itself; those of an account of a domain go into
// CachePath/domains/<domain> (the domain in lower case) under the same
// names:
//   POP3 shared account       <account>.uid
//   IMAP4 shared account      .<account>
//   removal ledger            removing/<account>
// A per-user run's UID file carries the user's domain in its name and stays
// in CachePath: <account>.<user's domain>.uid (POP3), <user's
// domain>.<account> (IMAP4); the one account a domain's users reach by a
// name (its own, else the global one) is the only one that uses it.
//
// Files kept by earlier versions under the account's name alone are taken
// over: the first time an account of a domain opens a file of its own, it
// starts as a copy of the file of that name in the old place (left there
// for any other account of that name), and is kept from then on, also when
// empty - so the copy is made once, and nothing the old file records is
// fetched or delivered again after the upgrade.
//
// An account, domain or user domain that would make a name leave its folder
// ("", ".", "..", "/" or NUL inside) gives no file.
//
// Threads: plain functions; one collection of an account at a time (the
// account table's busy flag).
#pragma once

#include <string>

#include "common/records.h"

enum class CollectorProtocol { Pop3, Imap4 };

// The UID file of a run of `account`: a shared account's (`userDomain`
// empty) or a per-user run's for the users of `userDomain`. "" when the
// names are unsafe.
std::string CollectionUidFile(const ACCOUNTSTRUCT& account, CollectorProtocol protocol,
                              const std::string& userDomain);

// The removal ledger of `account`; "" when the names are unsafe.
std::string CollectionLedgerFile(const ACCOUNTSTRUCT& account);

// What a collection remembers of the messages it fetched from `account`
// for the users of `qualifier` (their domain for a per-user run; empty for
// a shared account): whether the message `uid` was fetched before (false
// also when there is no file yet), and remembering that it was (one
// 128-byte record appended; false when it could not be written). The file
// is the one CollectionUidFile names, taken over at its first use as
// below. The IMAP4 collector's names; the POP3 fetcher's UID list follows
// the same rules under its own.
bool ImapUidKnown(const ACCOUNTSTRUCT& account, const std::string& qualifier, const std::string& uid);
bool ImapRememberUid(const ACCOUNTSTRUCT& account, const std::string& qualifier, const std::string& uid);
bool Pop3UidKnown(const ACCOUNTSTRUCT& account, const std::string& qualifier, const std::string& uid);
bool Pop3RememberUid(const ACCOUNTSTRUCT& account, const std::string& qualifier, const std::string& uid);

// Makes sure the file at `path` (one of the above) exists before its first
// use: for an account of a domain, a missing file starts as a copy of the
// one the account's name alone named before (or empty). Nothing for an
// account without a Domain or a per-user UID file, whose names never
// changed. False when the file could not be made.
bool TakeOverCollectionFile(const ACCOUNTSTRUCT& account, const std::string& path);
