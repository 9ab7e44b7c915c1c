// The flat-file store: back end 1 of the user database, and the member and
// file rows of mailing lists under back ends 1 and 2.
//
// A table lives in "<table>.dat" (records back to back in the image of
// userdb/record_codec.h, no header; a record's number is its offset divided
// by the record size) and "<table>.idx" (userdb/flatfile_index.h). Records
// are never moved: a deleted record stays with an empty key until the
// reorganisation tool compacts the file. Member files and file indexes are
// rows back to back in the order they were added.
//
// Every function takes the table lock (userdb/flatfile_io.h) for its whole
// run. Writers open the files they need and close them before they return;
// look-ups keep their descriptors open for the next one
// (userdb/flatfile_reader.h), never the contents. Besides those, the only
// state kept between calls is the last record Id issued. Any thread, any
// number of processes.
//
// `scramble`: password fields are kept on disk scrambled and Base64-encoded
// (common/scramble.h); callers always see them in clear. A save whose
// scrambled password would not fit its field is refused (-1) — cutting it
// would store a password nobody typed.
//
// Record kinds: R is one of DOMAINSTRUCT, USERSTRUCT, LISTSTRUCT, AUTOSTRUCT,
// EXECSTRUCT, ACCOUNTSTRUCT, ROUTESTRUCT (instantiated in flatfile_store.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"
#include "userdb/flatfile_index.h"

namespace userdb {

// Positioned read: from index entry `pos` on, the first record a listing
// admits (key not empty, not beginning with "~"; users, lists, executables
// with a Domain) whose Domain equals `filter` ignoring case (null or empty:
// any; ignored for domains and routes). Returns the entry number, or -1.
template <class R>
int FileGetPos(R* out, const std::string& table, int pos, const char* filter, bool scramble);

// Lookup by key, ignoring case. `domain` (ignored for domains and routes):
// null = any domain; otherwise a 128-byte buffer, empty or a text that
// CompareDomainPattern matches against the record's Domain ("*" patterns on
// either side); the found record's Domain is written into it.
template <class R>
bool FileGet(R* out, const std::string& table, const char* key, char* domain, bool scramble);

// Save, one record per key (userdb/save_checks.h, JudgeSave): the stored
// record of the key (and Domain) with the same Id - or the record of the Id
// with the same key in another domain, which moves - is overwritten; a
// record of a new key that names no stored record gets a new Id (written
// into `record`) and is appended with a new index entry, both or neither;
// anything else is refused with the reason (NoteStoreRefusal). Returns the
// record number, or -1 (a new record then left nothing behind, and a
// failure for want of descriptors is noted as one: platform/shortage.h). `domainLimit` non-null: a stored record whose Domain (domains:
// Name) is not that text, ignoring case, is never changed.
template <class R>
int FileSave(R* record, const std::string& table, bool scramble, const char* domainLimit);
// The same; a save that changes a stored record also copies that record,
// as it was (passwords in clear), into `replaced` when it is not null.
template <class R>
int FileSaveReplacing(R* record, const std::string& table, bool scramble, const char* domainLimit, R* replaced);

// Appends `record` as it is, Id included (the installer writes records
// with Id 0, the converter numbers its own), under the table lock, with an
// index entry of the given form. Returns its offset in the data file, or
// -1 when the record and its entry could not both be written (or a
// password would not fit its field): nothing of it is then left behind.
template <class R>
int64_t FileAppend(const R& record, const std::string& table, bool scramble, IndexInsertForm form);

// Every record of the data file that has a key (hidden ones too, deleted
// ones not), under a shared lock: what the rules of a record's fields
// judge a save against (userdb/save_checks.h). True also when the table
// does not exist yet; false when it cannot be read.
template <class R>
bool FileReadEvery(std::vector<R>& out, const std::string& table, bool scramble);

// Replaces each non-empty password field of `r` by its stored form
// (scrambled and Base64-encoded); false when one would not fit its field.
template <class R>
bool ScrambleForStore(R& r);

// Delete: the stored record with the same key and Id loses its index entry
// and is overwritten by `record` with an empty key and empty passwords; the
// key of `record` is emptied. 1 deleted, 0 not found or failed.
template <class R>
int FileDelete(R* record, const std::string& table, const char* domainLimit);

// Mail-client login: the user whose Alias is `account` when its Account
// equals it, else the first user in listing order whose Account equals it
// (ignoring case) — each time only when the password matches: equal to the
// stored one ignoring case, both empty, or `password` is EmptyPasswordToken
// and the stored one is empty.
bool FileAuthenticateUser(USERSTRUCT* out, const std::string& table, const char* account,
                          const char* password, bool scramble);
// The same search without a password.
bool FileGetUserByAccount(USERSTRUCT* out, const std::string& table, const char* account, bool scramble);
// Every user whose Account equals `account` (ignoring case), in listing
// order, at most `max`; returns how many.
int FileGetUsersByAccount(USERSTRUCT* out, int max, const std::string& table, const char* account, bool scramble);

// List member rows (LISTMEMBER, 256 bytes) and list file rows (LISTFILE,
// 652 bytes). Positioned read: the first row at or after row `pos` whose
// first field is not empty. Add: appends (the file is created when missing).
// Delete: removes the first row whose first field equals the given one
// ignoring case -> 1, also when there is none; 0 when the file cannot be
// opened or written. A file below the configuration folder is reached
// without following a symbolic link below that folder (a link there is a
// file that cannot be opened), and no file is used that is one of the
// server's own by its name or, under a second name, by its identity
// (common/server_files.h): such a file cannot be opened either.
template <class Row>
bool FileGetRowPos(Row* out, const char* file, int pos);
template <class Row>
bool FileAddRow(const Row* row, const char* file);
template <class Row>
int FileDeleteRow(const Row* row, const char* file);

// The same functions under their names for one kind (FileGetUserPos is
// FileGetPos<USERSTRUCT>, and so on), for code that handles one kind.
inline constexpr auto& FileGetDomainPos = FileGetPos<DOMAINSTRUCT>;
inline constexpr auto& FileGetDomain = FileGet<DOMAINSTRUCT>;
inline constexpr auto& FileSaveDomain = FileSave<DOMAINSTRUCT>;
inline constexpr auto& FileDeleteDomain = FileDelete<DOMAINSTRUCT>;
inline constexpr auto& FileGetUserPos = FileGetPos<USERSTRUCT>;
inline constexpr auto& FileGetUser = FileGet<USERSTRUCT>;
inline constexpr auto& FileSaveUser = FileSave<USERSTRUCT>;
inline constexpr auto& FileDeleteUser = FileDelete<USERSTRUCT>;
inline constexpr auto& FileGetListPos = FileGetPos<LISTSTRUCT>;
inline constexpr auto& FileGetList = FileGet<LISTSTRUCT>;
inline constexpr auto& FileSaveList = FileSave<LISTSTRUCT>;
inline constexpr auto& FileDeleteList = FileDelete<LISTSTRUCT>;
inline constexpr auto& FileGetAutoPos = FileGetPos<AUTOSTRUCT>;
inline constexpr auto& FileGetAuto = FileGet<AUTOSTRUCT>;
inline constexpr auto& FileSaveAuto = FileSave<AUTOSTRUCT>;
inline constexpr auto& FileDeleteAuto = FileDelete<AUTOSTRUCT>;
inline constexpr auto& FileGetExecPos = FileGetPos<EXECSTRUCT>;
inline constexpr auto& FileGetExec = FileGet<EXECSTRUCT>;
inline constexpr auto& FileSaveExec = FileSave<EXECSTRUCT>;
inline constexpr auto& FileDeleteExec = FileDelete<EXECSTRUCT>;
inline constexpr auto& FileGetAccountPos = FileGetPos<ACCOUNTSTRUCT>;
inline constexpr auto& FileGetAccount = FileGet<ACCOUNTSTRUCT>;
inline constexpr auto& FileSaveAccount = FileSave<ACCOUNTSTRUCT>;
inline constexpr auto& FileDeleteAccount = FileDelete<ACCOUNTSTRUCT>;
inline constexpr auto& FileGetRoutePos = FileGetPos<ROUTESTRUCT>;
inline constexpr auto& FileGetRoute = FileGet<ROUTESTRUCT>;
inline constexpr auto& FileSaveRoute = FileSave<ROUTESTRUCT>;
inline constexpr auto& FileDeleteRoute = FileDelete<ROUTESTRUCT>;
inline constexpr auto& FileGetListMemberPos = FileGetRowPos<LISTMEMBER>;
inline constexpr auto& FileAddListMember = FileAddRow<LISTMEMBER>;
inline constexpr auto& FileDeleteListMember = FileDeleteRow<LISTMEMBER>;
inline constexpr auto& FileGetListFilePos = FileGetRowPos<LISTFILE>;
inline constexpr auto& FileAddListFile = FileAddRow<LISTFILE>;
inline constexpr auto& FileDeleteListFile = FileDeleteRow<LISTFILE>;

}  // namespace userdb
