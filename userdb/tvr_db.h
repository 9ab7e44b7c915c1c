// The user database interface: the only way programs reach domains, users,
// mailing lists (with their members and offered files), auto-responders,
// program aliases, remote accounts and static routes. These functions are the
// exports of the shared library tvrusrdb (link the CMake target
// `tavrin_userdb`); records are the structures of common/records.h.
//
// One state per process: the back end chosen by TVR_DB_InitDatabase
// (1 flat files under a directory, 2 an ODBC data source, 3 a control
// service reached over a logged-in socket), one listing cursor per record
// kind and ONE domain filter shared by all listings.
//
// Results: "bool" results are 1 (found/done) or 0. Table saves return the
// record number in the data file (flat files: 0, 1, 2 ...; ODBC and remote:
// 0), or -1 on failure; a save that creates a record writes the new Id into
// the caller's record. Deletes return 1 deleted, 0 not found or failed; a
// flat-file delete also empties the key of the caller's record. Nothing is
// reported beyond the result. With no back end open, reads, deletes and
// authentication return 0 and saves -1.
//
// Checks before every save (refused saves return -1, list members and files
// 0, with the reason for TVR_DB_GetLastRefusal; userdb/save_checks.h holds
// every rule):
//  - domains: blanks trimmed from both ends of Name; empty or holding a blank
//    -> refused. Users, lists, executables: the same for Alias and Domain.
//    Responders, accounts, routes: an empty Name -> refused (blanks allowed).
//    List members: Address trimmed, empty or holding a blank -> refused.
//    List files: empty FileName -> refused. The trimming stays in the
//    caller's record even when the save is refused.
//  - every text field of every record kind: a "|", CR or LF anywhere in it
//    -> refused. These texts travel as "|"-separated control-protocol lines,
//    where such a character would shift every later field.
//  - the flat and ODBC stores (the remote back end's server judges its own):
//    mailbox folders below MailPath; the files of lists, responders and list
//    rows in the configuration folder, none of them a file of the user
//    database, a password file, the settings or a file of another domain's
//    folder, and each member file, file index and log the file of one field
//    of one record only; a new domain's name a domain name, a new user's,
//    list's or program alias's alias an alias.

// One record per key (userdb/save_checks.h): a save changes the stored
// record of its key (and Domain) only when it names that record's Id, and
// never stores a second record of a key; a save naming the Id of a record
// of another key is refused (the record of the same key in another domain
// is moved into the saved one); a new key stores a new record. A refused
// save returns -1 and leaves its reason for TVR_DB_GetLastRefusal.
//
// A user's password changed by a save (any program: a tool, the password
// port, the control protocol, the web pages, the user manager, a mail
// client's password command): the files a tool kept his old password in
// - "<configuration folder>/<alias>@<domain>.password", and admin.password
// for the admin user of the settings' Domain - are removed when they hold
// the old password (common/new_password.h). The flat and ODBC stores give
// the record as it was from where they decided the save; under the remote
// back end the control service does it for the save it makes.
//
// Domain limit: while the shared domain filter is set (by a first call of
// users, lists, responders, executables or accounts with a domain) and the
// record saved or deleted belongs to that domain (domains: is named so), the
// stored record its Id names is changed only when it belongs to that domain
// too; a save is refused otherwise, a delete finds nothing. A caller
// limited to one domain (a domain administrator's session) starts with a
// first call for its own domain. Records of other domains than the filter
// are saved as usual (an administrator whose filter is stale).
//
// Listings: a first call (TVR_DB_GetFirstUser ...) sets the kind's cursor to
// the start (and, for kinds with a domain argument, sets the shared filter:
// null empties it; TVR_DB_GetFirstRoute empties it; TVR_DB_GetFirstDomain
// leaves it); next calls continue under the shared filter as it stands now,
// so a first call of another kind in between changes the filter of a running
// listing. Position reads (TVR_DB_GetUserPos ...) use their own domain
// argument and touch neither cursor nor filter. Listings skip records whose
// key is empty or begins with "~" (lookups by key still find them).
//
// Lookups (TVR_DB_GetUser ...): key compared without regard to case; a null
// domain finds the first record with the key in any domain; a non-null
// domain argument must be a writable buffer of 128 bytes: in the flat store
// it may be empty or a "*" pattern and receives the found record's Domain.
//
// Threads: every function may be called from any thread. First and next
// calls of listings are serialised by one lock (the cursors and the filter
// are per process, so two threads walking the same kind share one cursor, as
// callers of this interface expect). Lookups, saves, deletes and
// authentication run concurrently; the flat store coordinates threads and
// processes with file locks. TVR_DB_InitDatabase and TVR_DB_CloseDatabase
// swap the back end atomically: a call already running finishes on the back
// end it started with.
#pragma once

#include <cstdint>

#include "common/records.h"

struct SystemTime;  // common/eventlog.h

#define TVR_DB_API extern "C" __attribute__((visibility("default")))

// Back-end kinds (UserDbBackend). Any other value: no back end open
// (0 before the first initialisation, -1 after TVR_DB_CloseDatabase).
inline constexpr int BackendFiles = 1;
inline constexpr int BackendOdbc = 2;
inline constexpr int BackendRemote = 3;

// The password a POP3 login passes for an empty PASS argument. It holds a
// line feed, so no line-based client can send it and no save can store it;
// the flat store accepts it for a user whose stored password is empty.
inline constexpr char EmptyPasswordToken[] = "\n<empty password>\n";

// ---------------------------------------------------------------------------
// Opening and closing.

// Stores the kind, the location (a directory for kind 1 — the table files
// are "<location>/tvrdom.dat" ...; the connect string for kind 2; kept as it
// was when null; at most 259 characters), the socket (kind 3, owned by the
// caller) and the password-scrambling flag, then opens the back end.
// Returns 1 for kind 1, a non-zero handle for kind 2 when the data source
// answered (0 otherwise; every later call retries the connection), the
// socket for kind 3, 0 for any other kind. 0 means the database cannot be
// used.
TVR_DB_API int TVR_DB_InitDatabase(int backend, const char* location, int socket, bool scramble);
// Shuts the back end down (the remote socket is not closed); the kind
// becomes -1. Cursors and the domain filter survive.
TVR_DB_API void TVR_DB_CloseDatabase(void* handle);

// ---------------------------------------------------------------------------
// Domains (key Name).
TVR_DB_API bool TVR_DB_GetFirstDomain(int h, DOMAINSTRUCT* out);
TVR_DB_API bool TVR_DB_GetNextDomain(int h, DOMAINSTRUCT* out);
TVR_DB_API bool TVR_DB_GetDomainPos(int h, int pos, DOMAINSTRUCT* out);
TVR_DB_API bool TVR_DB_GetDomain(int h, const char* name, DOMAINSTRUCT* out);
TVR_DB_API int TVR_DB_SaveDomain(int h, DOMAINSTRUCT* record);
TVR_DB_API int TVR_DB_DeleteDomain(int h, DOMAINSTRUCT* record);

// Users (key Alias within Domain).
TVR_DB_API bool TVR_DB_GetFirstUser(int h, USERSTRUCT* out, const char* domain);
TVR_DB_API bool TVR_DB_GetNextUser(int h, USERSTRUCT* out);
TVR_DB_API bool TVR_DB_GetUserPos(int h, int pos, const char* domain, USERSTRUCT* out);
TVR_DB_API bool TVR_DB_GetUser(int h, const char* alias, char* domain, USERSTRUCT* out);
TVR_DB_API int TVR_DB_SaveUser(int h, USERSTRUCT* record);
TVR_DB_API int TVR_DB_DeleteUser(int h, USERSTRUCT* record);
// The login of mail clients: the user holding login name `account` whose
// password matches (flat store: ignoring case; an empty password or
// EmptyPasswordToken matches an empty stored password). The found user is
// returned with its password in clear. Remote back end: always 0.
TVR_DB_API bool TVR_DB_UserAuthenticate(int h, const char* account, const char* password, USERSTRUCT* out);
// The user holding login name `account`, without a password test. Remote: 0.
TVR_DB_API bool TVR_DB_GetUserByAccount(int h, const char* account, USERSTRUCT* out);
// Every user holding login name `account` (ignoring case), without a
// password test, in listing order (ODBC: by Id): at most `max` of them into
// `out`. Returns how many; 0 also when the store could not answer (the
// call's status says which). Remote: 0.
TVR_DB_API int TVR_DB_GetUsersByAccount(int h, const char* account, USERSTRUCT* out, int max);

// A local part and a domain read together: the domain's record and the
// list, program alias and user that `local` names in it - what a recipient
// check asks one after the other, in one call (one statement on an ODBC
// store, separate lookups on the others). `domain` is compared as the
// lookups compare it when it is not empty (no pattern); an empty or null
// one finds nothing. Each of `dom`, `list`, `exec`, `user` (none may be
// null) receives its record, or zeros when there is none. Returns the
// TvrAddr bits of the records found.
inline constexpr int TvrAddrDomain = 1;
inline constexpr int TvrAddrList = 2;
inline constexpr int TvrAddrExec = 4;
inline constexpr int TvrAddrUser = 8;
TVR_DB_API int TVR_DB_GetAddress(int h, const char* local, const char* domain, DOMAINSTRUCT* dom,
                                 LISTSTRUCT* list, EXECSTRUCT* exec, USERSTRUCT* user);

// Mailing lists (key Alias within Domain).
TVR_DB_API bool TVR_DB_GetFirstList(int h, LISTSTRUCT* out, const char* domain);
TVR_DB_API bool TVR_DB_GetNextList(int h, LISTSTRUCT* out);
TVR_DB_API bool TVR_DB_GetListPos(int h, int pos, const char* domain, LISTSTRUCT* out);
TVR_DB_API bool TVR_DB_GetList(int h, const char* alias, char* domain, LISTSTRUCT* out);
TVR_DB_API int TVR_DB_SaveList(int h, LISTSTRUCT* record);
TVR_DB_API int TVR_DB_DeleteList(int h, LISTSTRUCT* record);

// Auto-responders (key Name within Domain; an empty Domain is global).
TVR_DB_API bool TVR_DB_GetFirstAuto(int h, AUTOSTRUCT* out, const char* domain);
TVR_DB_API bool TVR_DB_GetNextAuto(int h, AUTOSTRUCT* out);
TVR_DB_API bool TVR_DB_GetAutoPos(int h, int pos, const char* domain, AUTOSTRUCT* out);
TVR_DB_API bool TVR_DB_GetAuto(int h, const char* name, char* domain, AUTOSTRUCT* out);
TVR_DB_API int TVR_DB_SaveAuto(int h, AUTOSTRUCT* record);
TVR_DB_API int TVR_DB_DeleteAuto(int h, AUTOSTRUCT* record);

// Program aliases (key Alias within Domain).
TVR_DB_API bool TVR_DB_GetFirstExec(int h, EXECSTRUCT* out, const char* domain);
TVR_DB_API bool TVR_DB_GetNextExec(int h, EXECSTRUCT* out);
TVR_DB_API bool TVR_DB_GetExecPos(int h, int pos, const char* domain, EXECSTRUCT* out);
TVR_DB_API bool TVR_DB_GetExec(int h, const char* alias, char* domain, EXECSTRUCT* out);
TVR_DB_API int TVR_DB_SaveExec(int h, EXECSTRUCT* record);
TVR_DB_API int TVR_DB_DeleteExec(int h, EXECSTRUCT* record);

// Remote mail accounts (key Name within Domain; an empty Domain is global).
TVR_DB_API bool TVR_DB_GetFirstAccount(int h, ACCOUNTSTRUCT* out, const char* domain);
TVR_DB_API bool TVR_DB_GetNextAccount(int h, ACCOUNTSTRUCT* out);
TVR_DB_API bool TVR_DB_GetAccountPos(int h, int pos, const char* domain, ACCOUNTSTRUCT* out);
TVR_DB_API bool TVR_DB_GetAccount(int h, const char* name, char* domain, ACCOUNTSTRUCT* out);
TVR_DB_API int TVR_DB_SaveAccount(int h, ACCOUNTSTRUCT* record);
TVR_DB_API int TVR_DB_DeleteAccount(int h, ACCOUNTSTRUCT* record);

// Static routes (key Name; no domain).
TVR_DB_API bool TVR_DB_GetFirstRoute(int h, ROUTESTRUCT* out);
TVR_DB_API bool TVR_DB_GetNextRoute(int h, ROUTESTRUCT* out);
TVR_DB_API bool TVR_DB_GetRoutePos(int h, int pos, ROUTESTRUCT* out);
TVR_DB_API bool TVR_DB_GetRoute(int h, const char* name, ROUTESTRUCT* out);
TVR_DB_API int TVR_DB_SaveRoute(int h, ROUTESTRUCT* record);
TVR_DB_API int TVR_DB_DeleteRoute(int h, ROUTESTRUCT* record);

// ---------------------------------------------------------------------------
// List members (file = the list's MemberFile) and list files (file = the
// list's IndexFile). Plain files under back ends 1 and 2. Note the argument
// order of the position reads: record, file, position. A first call starts
// the kind's row counter at 0, each next call advances it by one; each call
// returns the first non-empty row at or after the counter.
TVR_DB_API bool TVR_DB_GetFirstListMember(int h, LISTMEMBER* out, const char* file);
TVR_DB_API bool TVR_DB_GetNextListMember(int h, LISTMEMBER* out, const char* file);
TVR_DB_API bool TVR_DB_GetListMemberPos(int h, LISTMEMBER* out, const char* file, int pos);
// Appends (no test for an equal row): 1 appended, 0 refused or failed. A
// missing file is created, and so is its folder when that lies in the
// folder of the records (a domain administrator's list keeps its files in
// its domain's folder there); no folder is made anywhere else. The same
// for TVR_DB_SaveListFile. A member whose Address is no plain mail address
// (userdb/member_rows.h) is refused, with the reason.
TVR_DB_API bool TVR_DB_SaveListMember(int h, LISTMEMBER* member, const char* file);
// Removes the first row with the same Address (ignoring case): 1 removed or
// not present, 0 failed.
TVR_DB_API int TVR_DB_DeleteListMember(int h, LISTMEMBER* member, const char* file);

TVR_DB_API bool TVR_DB_GetFirstListFile(int h, LISTFILE* out, const char* file);
TVR_DB_API bool TVR_DB_GetNextListFile(int h, LISTFILE* out, const char* file);
TVR_DB_API bool TVR_DB_GetListFilePos(int h, LISTFILE* out, const char* file, int pos);
TVR_DB_API bool TVR_DB_SaveListFile(int h, LISTFILE* record, const char* file);
TVR_DB_API int TVR_DB_DeleteListFile(int h, LISTFILE* record, const char* file);

// ---------------------------------------------------------------------------
// Why the last call of this thread found nothing or failed. A lookup that
// returns 0 may mean "there is no such record" or "the database could not
// answer" (its server is down or unreachable, a statement failed); a service
// must tell them apart, since only the first is a reason to refuse mail for
// good. Every TVR_DB_ call that takes a record sets the status for the
// calling thread; it stays until the thread's next such call.
inline constexpr int TvrDbOk = 0;           // answered: found, not found, saved or refused
inline constexpr int TvrDbUnavailable = 1;  // the store could not answer (no back end open,
                                            // no connection, a failed statement)
TVR_DB_API int TVR_DB_GetLastStatus(int h);
// Why the store refused this thread's last save or delete: a check above
// (its field first: "MemberFile: ..."), a second record of a key, an Id of
// another record, a file of another home, a member address that is no plain
// address; the remote back end's control service answers a store it will
// not make with its reason (a domain administrator's limits, a rule of its store). Empty when it gave none.
// The text stays until the thread's next TVR_DB_ call that takes a record.
TVR_DB_API const char* TVR_DB_GetLastRefusal(int h);
// How many calls of this thread the store could not answer so far (it only
// grows). A caller that makes several calls for one decision (a recipient
// check, the delivery of one recipient) takes the count before and compares
// it after: a change means an answer was missing, so a "not found" among
// them may be untrue.
TVR_DB_API uint32_t TVR_DB_GetUnavailableCount(int h);

// ---------------------------------------------------------------------------
// ODBC maintenance: work without an open database, take no handle; `connect`
// is an ODBC connect string, `table` the event-log table name (a plain SQL
// identifier, anything else is refused with 0).
TVR_DB_API bool TVR_DB_CheckLogTable(const char* table, const char* connect);
TVR_DB_API bool TVR_DB_CreateLogTable(const char* table, const char* connect);
// Deletes the event-log rows dated before `before`.
TVR_DB_API bool TVR_DB_DeleteOldLogs(SystemTime before, const char* table, const char* connect);
TVR_DB_API bool TVR_DB_CheckUserTable(const char* connect);
TVR_DB_API bool TVR_DB_CreateUserTable(const char* connect);
