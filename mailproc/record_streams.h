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
// fields). Afterwards the record holds the parsed fields and, after a save
// that created it, its new Id. After a LIST row operation the record is
// empty but for its Id: 1 when the row was written (a delete also when no
// row matched), 0 when it was not.
//
// A request that stores nothing says why in `refusal` (when given; empty
// when it was carried out; the control service answers with it): another
// operation word; a text holding a CR or LF; a line holding a NUL (read
// up to it, a password would be stored cut); a local user without a
// password (UserLacksPassword); with a limit, whatever a domain
// administrator may not store or delete (mailproc/admin_scope.h); a save
// or row the user database refuses, with its reason (userdb/save_checks.h:
// a key or text it does not take, a second record of a key, an Id of
// another record, a file outside ConfigPath or serving another role, a
// mailbox folder outside MailPath). A delete that finds no record is no
// refusal.
// The member file or file index of a row request, and of MEMBER and LFILE
// answers, must lie in ConfigPath (links and ".." resolved), where the list
// server reads it, whoever asks; with a limit it must be the file of a list
// of the limit's domain.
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
// without "#", a file outside ConfigPath (and, with a limit, a file of no
// list of that domain) gets no answer: `answer` is emptied and 0 returned.
int FormatMemberStream(std::string* answer, std::string_view argument, const char* domainLimit = nullptr);
int FormatListFileStream(std::string* answer, std::string_view argument, const char* domainLimit = nullptr);

// Parsers. Each zeroes its record and reads the line into it; with
// `serverForm` the line starts with the operation word and the operation is
// performed (see above).
void ParseDomainStream(std::string_view line, DOMAINSTRUCT* record, bool serverForm,
                       const char* domainLimit = nullptr, std::string* refusal = nullptr);
void ParseUserStream(std::string_view line, USERSTRUCT* record, bool serverForm,
                     const char* domainLimit = nullptr, std::string* refusal = nullptr);
void ParseListStream(std::string_view line, LISTSTRUCT* record, bool serverForm,
                     const char* domainLimit = nullptr, std::string* refusal = nullptr);
void ParseExecStream(std::string_view line, EXECSTRUCT* record, bool serverForm,
                     const char* domainLimit = nullptr, std::string* refusal = nullptr);
void ParseAutoStream(std::string_view line, AUTOSTRUCT* record, bool serverForm,
                     const char* domainLimit = nullptr, std::string* refusal = nullptr);
void ParseAccountStream(std::string_view line, ACCOUNTSTRUCT* record, bool serverForm,
                        const char* domainLimit = nullptr, std::string* refusal = nullptr);
void ParseRouteStream(std::string_view line, ROUTESTRUCT* record, bool serverForm, std::string* refusal = nullptr);
void ParseMemberStream(std::string_view line, LISTMEMBER* record, bool serverForm,
                       const char* domainLimit = nullptr, std::string* refusal = nullptr);
void ParseListFileStream(std::string_view line, LISTFILE* record, bool serverForm,
                         const char* domainLimit = nullptr, std::string* refusal = nullptr);

// A local user (not one whose mail is forwarded) without a password: no
// login could ever use it, so the control protocol and the web pages do
// not store one.
bool UserLacksPassword(const USERSTRUCT& user);
