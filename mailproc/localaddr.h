// Local address resolution: what kind of local recipient a local part and
// domain name, or that they are not local at all. Used by the SMTP commands
// (MAIL, RCPT, VRFY, EXPN), the recipient routers of the three mail
// services and the POP3/IMAP4 logins of system accounts.
//
// Answers come from the settings (HostName, AdministratorName) and the user
// database (through the TVR_DB_ interface with MailDb()); a database error
// counts as "not found". System accounts ("NT accounts") are the machine's
// users and groups (platform/accounts.h).
//
// No state of its own: callable from any thread at once.
#pragma once

#include <string>

#include "common/records.h"

enum LocalAddressKind : int {
  AddrUnknown = -1,       // not local
  AddrUser = 3,           // a user, or any local part of a known domain that is nothing else
  AddrList = 4,           // a mailing list
  AddrExec = 6,           // a program alias
  AddrNtAccount = 11,     // a system account of a domain with DomainFlagNtUsers
  AddrAdministrator = 16, // AdministratorName on HostName, a domain's AdminAlias, or an unknown local part on HostName
  AddrListServer = 17,    // the domain's list-server alias
};

// `domain` may be null or empty; when the address is found in another
// domain than the one given (kinds 11, 4, 6 and 3), *domain receives that
// domain's name. With `searchAll` a local part that is not found in the
// given domain is looked for in every domain — unless the given domain was
// neither empty, known nor HostName.
LocalAddressKind ResolveLocalAddress(const std::string& localPart, std::string* domain, bool searchAll);

// What a resolution read on its way, so a caller that needs the record (or
// the given domain's standing) does not read the database a second time.
struct LocalAddressRecords {
  LocalAddressKind found = AddrUnknown;  // AddrUser, AddrList or AddrExec: that record below was read
  USERSTRUCT user{};
  LISTSTRUCT list{};
  EXECSTRUCT exec{};
  bool domainLooked = false;  // the given (non-empty) domain was looked up ...
  bool domainKnown = false;   // ... and found
  bool userLooked = false;    // a user of the given (non-empty) domain was looked up (found: AddrUser)
};
LocalAddressKind ResolveLocalAddress(const std::string& localPart, std::string* domain, bool searchAll,
                                     LocalAddressRecords* records);

// Whether system account `account` is a member of `group` (with
// `checkGroup`; 1 member, 0 not or unknown); without `checkGroup` the
// answer is 1 (callers only want the full name of an account they already
// know). `fullName` (may be null) receives the account's full name (the
// first GECOS field, at most 255 characters) when the account exists. 0 in
// the desktop builds (IsWindowsNt clear).
int CheckNtAccount(const std::string& account, std::string* fullName, const std::string& group,
                   bool checkGroup);
