// The records tvrinit makes from the names its options give: a domain, a
// user, a list with its members and a responder take their fields from
// those names alone. The check before the first write builds every record
// the run will make exactly as the write then does, so a name whose record
// cannot hold it (a login name "alias@domain" longer than the field, a
// mailbox folder, a member file name, a member address) is refused with the
// reason before anything is written, never stored cut.
//
// Each Make function fills `out` (zeroed first) and returns "", or returns
// the reason (common/field_text.h: "Value too long: the login name ...
// takes at most 80 characters"), `out` then unspecified.
//
// Pure; any thread.
#pragma once

#include <string>

#include "common/records.h"

// The administrator's mailbox folder of a domain: the inbox of the admin
// user, whom tvrinit makes a user of the IMAP4 folder store (POP3 serves
// that inbox as well), so postmaster mail and notices are read with the
// admin's mail.
std::string AdminInbox(const std::string& domain);

// A domain tvrinit adds; `home`: the home's own domain, its default one.
std::string MakeNewDomain(const std::string& name, bool home, DOMAINSTRUCT& out);
// A mailbox user: login name "alias@domain", mailbox folder "domain/alias".
// No password: the caller sets the one given or made.
std::string MakeNewUser(const std::string& alias, const std::string& domain, USERSTRUCT& out);
// A list whose member file and file index lie in the configuration folder
// as "lists/<domain>_<alias>.mls" and ".mis".
std::string MakeNewList(const std::string& alias, const std::string& domain, LISTSTRUCT& out);
// A member row of `address`.
std::string MakeListMember(const std::string& address, LISTMEMBER& out);
// A responder answering with `text`.
std::string MakeNewResponder(const std::string& alias, const std::string& domain, const std::string& text,
                             AUTOSTRUCT& out);
