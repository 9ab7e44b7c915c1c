// What a domain administrator may store and delete: the one place that
// decides it, for the control protocol (mailproc/record_streams.h) and the
// web pages alike.
//
// Every record kind has one table of its fields (in the names of the
// record lines and the ODBC columns), each with the check that holds it to
// the administrator's domain, or with none where no value it can hold
// reaches beyond the domain (a description, a password, an address mail is
// sent to - anybody may send mail there). A save is refused at the first
// field whose check fails; the answer names the field and why. In short:
//   - the record: of the domain (its Domain; a domain's Name), and its Id,
//     when it names a stored record, one of the domain;
//   - users: never the full administrator right, nor a change to a user who
//     holds it or a second record under his name; the mailbox below
//     MailPath/<domain> and not (nor inside) the mailbox of a user holding
//     the full right (a forward address an address); the login name none that a user of another domain logs in
//     with (his login name, or his alias for a bare one), and no
//     "alias@domain" of another domain; mail accounts only of the domain;
//     the auto-responder one of the domain or a global one (one that exists:
//     the delivery looks for a missing one in every domain); the list that
//     each originator joins one of the domain ("list@domain");
//   - domains: the system-logon fields (NTAccount, NTDomain and the system
//     users' flag) stay as the server's administrator set them - they open
//     the machine's own accounts to POP3 and IMAP4 logins; the
//     administrator's mailbox below MailPath/<domain>;
//   - lists, responders, list files: their files below ConfigPath/<domain>;
//     no global responder or account;
//   - lists: the owner an address of the domain (it holds the owner's
//     rights, gets the list's requests and, with ListFlagOwnerToFrom, is
//     the sender of every copy); an owner of another domain the server's
//     administrator set stays, and copies go out from it only as he set;
//   - program aliases and routes: none at all (they run programs or steer
//     every domain's mail).
// Some checks judge a value only when the save changes it, compared with
// the stored record the save overwrites (same key in the domain, same Id):
// what the server's administrator set there stays through the domain
// administrator's edits. Those are the login name, the responder, the
// list to join, the system-logon fields, a mailbox shared with a full
// administrator, (entry by entry) the mail accounts, a list's owner and
// its copies from the owner, and the files of a list or responder. A save
// that makes a new record is judged against an empty one.
//
// Paths are judged with links and ".." resolved; names and domains compare
// without regard to case.
//
// Threads: any (reads the user database and the settings snapshot).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/records.h"

// Why a domain administrator of `domain` may not store `r`: "<Field>:
// <why>", or the reason for a kind closed to him; empty when he may.
template <class R>
std::string DomainAdminStoreRefusal(const R& r, const char* domain);

// Why he may not delete `r`: a record of another domain (or whose Id names
// one), a program alias or route, a user holding the full administrator
// right, an account of the domain that stands before a global one of its
// name (the domain's users would collect the global one instead). Empty
// when he may.
template <class R>
std::string DomainAdminDeleteRefusal(const R& r, const char* domain);

// The fields of R's table (every field of the kind, for a kind open to a
// domain administrator; none for a closed one).
template <class R>
std::vector<std::string> DomainAdminScopeFields();

// Why `name` may not be the login name of a user of `domain` stored by that
// domain's administrator (see above); empty when it may. An empty name
// (the user logs in by his address) may.
std::string LoginNameRefusal(std::string_view name, const char* domain);

// The folder a local user's mail lives in, relative to MailPath: Mailbox,
// or the alias without one; empty for a remote user (its Mailbox is the
// address its mail is forwarded to).
std::string UserMailboxFolder(const USERSTRUCT& user);
// True when the mailbox folder lies below MailPath/<domain> (not the domain
// folder itself); a list or responder file (empty: no file, true) below
// ConfigPath/<domain>. Links and ".." are resolved first; an empty domain
// has no folder.
bool MailboxInDomain(std::string_view mailbox, const char* domain);
bool FileInDomain(std::string_view name, const char* domain);
