// The server side of the record lines of the control protocol: GETSTREAM
// answers read from the user database, PUTSTREAM requests stored into it.
// The lines themselves (field order, reading rules, refusal of texts that
// would split) are common/streamlines.h's; this module adds the database
// calls (TVR_DB_ interface with MailDb()), so it sits above the user
// database while the line codec stays in the common library for the
// remote back end.
//
// GET keys (blanks before the key skipped, trailing CR/LF ignored):
//   "#~"        the first record (DOMAIN, ROUTE) / the first record under
//               the domain filter after "|" (USER, LIST, EXEC, AUTO, POPA;
//               no "|": no filter)
//   "#+"        the next record of the running listing
//   "#<n>"      the first record at index position n or later (same filter)
//   other       one record: DOMAIN and ROUTE by name (text after "|"
//               ignored); AUTO and POPA by "name|domain"; USER, LIST and
//               EXEC by "alias|domain", or by an address "alias@domain"
// A record that is not found is answered with every text empty and every
// number 0; so is one whose texts cannot travel (they hold "|", CR or LF).
//
// Domain limit (a domain administrator's session; null or empty = none):
// DOMAIN answers only the limit's own record, for "#~" and for its name;
// USER, LIST, EXEC, AUTO and POPA list under the limit whatever the key
// names and answer the empty record for any record of another domain;
// MEMBER and LFILE are answered, and the list operations performed, only
// for a member file or file index of a list of the limit's domain.
//
// PUT (the parsers' server form): the first field is the operation word
// (any case). "ADD"/"EDIT" save the record, "DELETE" deletes it; LIST also
// knows "ADDMEMBER"/"DELETEMEMBER" (member file, Address, Name) and
// "ADDLFILE"/"DELETELFILE" (file index, FileName, Path, Description,
// Flags); MEMBER and LFILE know "ADD"/"DELETE" (file, then the row's
// fields). Any other word stores nothing. Afterwards the record holds the
// parsed fields and, after a save that created it, its new Id; a refused
// save leaves the Id as sent — the control service answers with it. After
// a LIST row operation the record is empty but for its Id: 1 when the row
// was written (a delete also when no row matched), 0 when it was refused.
// Nothing is stored when a text holds a CR or LF, for a local user without a
// password (UserLacksPassword), or (with a limit) when
// the record belongs to another domain or its Id names a stored record of
// another domain. With a limit a save also stores nothing that would reach
// beyond the domain: a user with the administrator right but not the
// domain-administrator right, any program alias (nor is one deleted), a
// global responder or account, a mailbox outside MailPath/<domain>, or a
// list (member, index, log, header, footer, welcome text), list-file or
// responder path outside ConfigPath/<domain> (paths judged with links and
// ".." resolved), no remote user whose forward address is no address, and
// no user whose MailAccount names an account outside the domain. Nor does
// it delete an account of its domain that has a global namesake: its users
// would fall to the global account (mailproc/account_scope.h).
//
// The rules of what a domain administrator may store are offered on their
// own (DomainAdminMayStore), so the web pages judge a record exactly as
// the control protocol does.
//
// Threads: any thread; the listing forms ("#~", "#+") share the database's
// one cursor per kind and one domain filter with every other caller.
#pragma once

#include <string>
#include <string_view>

#include "common/records.h"

// GET answers: write one answer line into `answer` (replacing it) and
// return its length.
int FormatDomainStream(std::string* answer, std::string_view key, const char* domainLimit);
int FormatUserStream(std::string* answer, std::string_view key, const char* domainLimit);
int FormatListStream(std::string* answer, std::string_view key, const char* domainLimit);
int FormatExecStream(std::string* answer, std::string_view key, const char* domainLimit);
int FormatAutoStream(std::string* answer, std::string_view key, const char* domainLimit);
int FormatAccountStream(std::string* answer, std::string_view key, const char* domainLimit);
int FormatRouteStream(std::string* answer, std::string_view key);

// MEMBER / LFILE answers. `argument` is "file|#n": the row at n or later
// with a non-empty first field, or the line of empty texts. An argument
// without "#" (and, with a limit, a file of no list of that domain) gets no
// answer: `answer` is emptied and 0 returned.
int FormatMemberStream(std::string* answer, std::string_view argument, const char* domainLimit = nullptr);
int FormatListFileStream(std::string* answer, std::string_view argument, const char* domainLimit = nullptr);

// Parsers. Each zeroes its record and reads the line into it; with
// `serverForm` the line starts with the operation word and the operation is
// performed (see above).
void ParseDomainStream(std::string_view line, DOMAINSTRUCT* record, bool serverForm,
                       const char* domainLimit = nullptr);
void ParseUserStream(std::string_view line, USERSTRUCT* record, bool serverForm,
                     const char* domainLimit = nullptr);
void ParseListStream(std::string_view line, LISTSTRUCT* record, bool serverForm,
                     const char* domainLimit = nullptr);
void ParseExecStream(std::string_view line, EXECSTRUCT* record, bool serverForm,
                     const char* domainLimit = nullptr);
void ParseAutoStream(std::string_view line, AUTOSTRUCT* record, bool serverForm,
                     const char* domainLimit = nullptr);
void ParseAccountStream(std::string_view line, ACCOUNTSTRUCT* record, bool serverForm,
                        const char* domainLimit = nullptr);
void ParseRouteStream(std::string_view line, ROUTESTRUCT* record, bool serverForm);
void ParseMemberStream(std::string_view line, LISTMEMBER* record, bool serverForm,
                       const char* domainLimit = nullptr);
void ParseListFileStream(std::string_view line, LISTFILE* record, bool serverForm,
                         const char* domainLimit = nullptr);

// ---- A domain administrator's limits (the limit is its domain) ----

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
// Whether a domain administrator of `domain` may store the record (its
// domain is checked by the caller): no user with the administrator right
// without the domain-administrator right; a local user's mailbox folder
// below the domain's, a remote user's forward address a mail address
// whatever other flags it has; each MailAccount entry a user did not hold
// before the plain name of an account of the domain (no pattern, nothing
// global); no program alias or route; nothing global; the files of lists,
// list files and responders in the domain's folder.
bool DomainAdminMayStore(const DOMAINSTRUCT& r, const char* domain);
bool DomainAdminMayStore(const USERSTRUCT& r, const char* domain);
bool DomainAdminMayStore(const LISTSTRUCT& r, const char* domain);
bool DomainAdminMayStore(const EXECSTRUCT& r, const char* domain);
bool DomainAdminMayStore(const AUTOSTRUCT& r, const char* domain);
bool DomainAdminMayStore(const ACCOUNTSTRUCT& r, const char* domain);
bool DomainAdminMayStore(const ROUTESTRUCT& r, const char* domain);
bool DomainAdminMayStore(const LISTMEMBER& r, const char* domain);
bool DomainAdminMayStore(const LISTFILE& r, const char* domain);
// Whether a domain administrator may delete the account (of its domain):
// not while a global account of the same name exists, which the domain's
// users naming it would reach instead.
bool DomainAdminMayDelete(const ACCOUNTSTRUCT& r, const char* domain);

// A local user (not one whose mail is forwarded) without a password: no
// login could ever use it, so the control protocol and the web pages do
// not store one.
bool UserLacksPassword(const USERSTRUCT& user);
