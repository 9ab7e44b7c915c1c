// The checks the TVR_DB_ interface makes before it hands a save to any back
// end: every rule about a record's fields lives here, so that every program
// that saves a record (the control protocol, the web pages, tvruser,
// tvrinit, the user manager, the import and convert tools, the set-up
// library) is judged alike. Each check returns why the record may not be
// saved, "" when it may; the trimming of keys stays in the caller's record
// either way.
//
// CheckSave, on the record alone:
//  - Domains: blanks trimmed from both ends of Name; an empty Name or one
//    still holding a blank is refused, and so is one holding "/", "\" or
//    "..", or one that is ".": the names of domains and the aliases of
//    users, lists and executables are parts of paths (mailbox folders below
//    MailPath, domain folders below ConfigPath, password files), and such a
//    name would lead out of its folder. Users, lists, executables: the same
//    for Alias and Domain. Responders, accounts, routes: an empty Name is
//    refused (no trimming). List members: Address trimmed, refused when empty
//    or holding a blank. List files: an empty FileName is refused.
//  - Every kind: a text field holding "|", CR or LF is refused. Records travel
//    as "|"-separated lines of the control protocol with nothing escaped, so
//    such a character would move every later field (a password could make
//    its user an administrator on the next save of the line).
// Reasons name the field first ("Alias: ..."), so a door can say it in its
// own words (the web pages name the field's label).
//
// FieldFault, against what the store holds (SaveScene; the flat and ODBC
// stores - the remote back end's server judges the saves it makes):
//  - Addresses - a remote user's forward address, a user's CopyIn, CopyOut
//    and ForwardOlderTo, a domain's ForwardUnknown, a list's owner, a
//    route's Destination - are plain mail addresses, or the domain or host
//    one ends in (common/address_fields.h), whoever saves them: the router
//    reads "[N]box@domain" or "x|y" as a delivery kind of its own, so a copy
//    would be written into another domain's mailbox folder.
//  - Mailbox folders - a local user's Mailbox, a domain's AdminMailbox, a
//    program alias's Mailbox - lie below the mail folder (MailPath), and are
//    not it: mail to any other folder is accepted and lost (or written
//    where it must not be).
//  - Files - a list's MemberFile, IndexFile, LogFile, HeaderFile,
//    FooterFile and welcome text (Responder), a responder's FileName and
//    LogFile, the Path of a file a list offers - lie in the folder of the
//    records' files (the configuration folder), where the services read
//    them ("MemberFile: \"../x\" does not lie in the configuration
//    folder"); none is one of the user database's own files, a password
//    file ("*.password"), the settings (firewall.dat, the registry folder)
//    or a file of another domain's folder (ConfigPath/<name of another
//    stored domain>; a record of no domain has no folder of its own).
//  - One role per file: a member file (rows anybody may add by mail), a
//    file index (rows naming the files GET sends) and a log (lines the
//    server writes) are each named by one field of one record only, and by
//    no text. The texts the server only reads and sends (a list's header,
//    footer and welcome text, a responder's reply text, the files lists
//    offer) may be shared among themselves. A file written as one role and
//    read as another gives its writer what the reader trusts: member rows
//    read back as file-index rows make GET send any file.
//  Files are compared as the files themselves: symbolic links and ".."
//  resolved, letter case left out (files are found without regard to it),
//  and an existing file by its inode too (a hard link is the same file).
//  The record the save changes (its Id, or its key) is not compared with
//  itself as stored.
//  - The file a list row is added to (SaveListMember, SaveListFile) is held
//    to the same rules: a member row goes into no file index, log or text,
//    a file-index row into no member file, log or text, neither into a file
//    no record may name.
// Stored records are never judged on reading: a home that holds a record
// these rules refuse goes on loading it, its readers judge what they open.
// The store judges and saves under one lock per process (two threads never
// both find a file free); two processes saving at once may still both
// take one, which the readers' own judgement covers.
//
// One record per key, whatever calls the save (JudgeSave below): a stored
// record of the saved record's key - its key field and, for the kinds that
// have one, its Domain, both compared as the flat store compares keys - is
// changed only by a save that names it by its Id; no save ever stores a
// second record of a key. Each back end reads what the store holds under the
// lock (flat store) or on the connection (ODBC store, whose unique key
// index also stops two writers at once) of the save itself and lets
// JudgeSave decide:
//  - a record of the key has the saved Id: Change that record (Id 0 alike:
//    the installer writes records without an Id, and a record read and
//    saved again must change, not be doubled);
//  - records of the key, none with the saved Id (a new record's 0, another
//    record's Id): Refuse;
//  - no record of the key, and the saved Id (above 0) is that of a stored
//    record: one of the same key field in another domain moves into the
//    saved domain (Change it; the user manager and tvruser move records so)
//    unless a domain limit keeps it; any other is Refused - an edit never
//    turns into a second record, nor renames the record its Id names;
//  - else Add a new record (an Id that names no stored record too: a record
//    deleted while a tool showed it is stored again). A new key of a
//    domain (its Name) must be a domain name, and the new key of a user,
//    list or program alias an alias (common/value_rules.h): the local part
//    of an address, which mail and logins name (behind the "~" of a hidden
//    record). A record stored already keeps the key it has (it is found by
//    it).
// The refusal says why, naming the record ("the user bob@x.test ...").
//
// CheckSave and JudgeSave are pure; FieldFault reads the file system
// (links, inodes); any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/records.h"

namespace userdb {

std::string CheckSave(DOMAINSTRUCT& r);
std::string CheckSave(USERSTRUCT& r);
std::string CheckSave(LISTSTRUCT& r);
std::string CheckSave(AUTOSTRUCT& r);
std::string CheckSave(EXECSTRUCT& r);
std::string CheckSave(ACCOUNTSTRUCT& r);
std::string CheckSave(ROUTESTRUCT& r);
std::string CheckSave(LISTMEMBER& r);
std::string CheckSave(LISTFILE& r);

// True when no text field of the record holds "|", CR or LF.
template <class R>
bool TextFieldsFitLine(const R& r);

// ---- The rules of fields against the store (FieldFault) ----

// What a file field is to the services (one role per file, above).
enum class FileRole {
  Members,  // a list's member file
  Index,    // a list's file index
  Log,      // a list's or responder's log
  Text,     // a text the server reads and sends; may be shared by texts
};

// A file as the rules compare it: its path with links and ".." resolved
// and letter case folded, and the inode of a file that exists.
struct FileIdentity {
  std::string path;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool Same(const FileIdentity& other) const;
};

// A file a stored record names: which one, in which role, and how a refusal
// names its holder ("the member file of the list crew@x.test").
struct FileUse {
  FileIdentity file;
  FileRole role = FileRole::Text;
  std::string holder;
};

// A file no record may name, and why ("is a file of the user database").
struct ReservedFile {
  FileIdentity file;
  std::string why;
};

struct SaveScene {
  std::string configFolder;  // where the records' files lie (the records' folder); empty: files are not judged
  std::string mailFolder;    // MailPath; empty: only ".." is judged in mailbox folders
  std::vector<std::string> domains;  // the stored domains' names
  std::vector<FileUse> uses;         // every file the other stored records name
  std::vector<ReservedFile> reserved;  // the store's files, password files, the settings
};

// The record's own files as FileUses ("Path" of a list row: its holder says
// `list` - "the file NAME the list x@y offers" - when known).
struct FieldFile {
  const char* field;  // "MemberFile"
  std::string name;   // as the record holds it
  FileRole role;
  std::string holder;
};
std::vector<FieldFile> FieldFilesOf(const LISTSTRUCT& r);
std::vector<FieldFile> FieldFilesOf(const AUTOSTRUCT& r);
std::vector<FieldFile> FieldFilesOf(const LISTFILE& r, const std::string& list);
template <class R>
std::vector<FieldFile> FieldFilesOf(const R&) {
  return {};
}

// Where a name a record holds lies (below `folder` for a relative name):
// false when it does not lie in `folder`, links and ".." resolved.
bool LocateRecordFile(const std::string& folder, const std::string& name, FileIdentity& out);

// Why no record may name `file` ("is a file of the user database", "is a
// password file", "holds the settings"), "" when one may.
std::string ReservedWhy(const SaveScene& scene, const FileIdentity& file);

// Why `r` may not be stored in `scene` ("Field: why"), "" when it may.
// A list row: `ownDomain` is the domain of the list whose file index it
// goes to and `list` names that list ("the list x@y"); null and "" when no
// stored list has that file index.
template <class R>
std::string FieldFault(const R& r, const SaveScene& scene);
std::string FieldFault(const LISTFILE& row, const SaveScene& scene, const char* ownDomain, const std::string& list);

// The whole judgement of a record the tools that append new records to the
// flat files directly (the set-up library, the converter) write without
// the store's save: CheckSave, the rule of a new key (JudgeSave's Add) and
// FieldFault, the first reason found, "" when it may be written.
template <class R>
std::string NewRecordFault(R& r, const SaveScene& scene);
// The part of it that judges the key alone (CheckSave's rule of the key,
// trimming it in place, and the rule of a new key): for a tool whose
// records carry texts no record line may (the set-up library's sample
// program alias, whose keywords are lines), judged by FieldFault besides.
template <class R>
std::string NewKeyFault(R& r);

// Why a row of kind `role` (Members or Index) may not be added to `file`
// (the reason names it `named`, as the caller named it), "" when it may.
std::string RowFileFault(const std::string& file, FileRole role, const SaveScene& scene, const std::string& named);

// "the user bob@x.test", "the responder away" (one of no domain), "the
// route relay": a record as a refusal names it.
template <class R>
std::string RecordName(const R& r);

// True when `stored` holds the key of `saved`: the same key field and (for
// the kinds with one) the same Domain, without regard to case.
template <class R>
bool HoldsKeyOf(const R& stored, const R& saved);

// What the store holds of the saved record's key.
struct HeldKey {
  bool held = false;     // a stored record holds the key
  bool withId = false;   // one of them has the saved Id
  int32_t firstId = 0;   // the Id of the first of them (the refusal names it)
};

enum class SaveWay { Change, Add, Refuse };
struct SaveVerdict {
  SaveWay way = SaveWay::Add;
  std::string refusal;  // for Refuse
};

// Whether JudgeSave needs the stored record the saved Id names (any key):
// only when no record holds the key and the Id is above 0.
template <class R>
bool NeedsIdHolder(const R& saved, const HeldKey& key) {
  return !key.held && saved.Id > 0;
}

// The decision above. `byId`: the stored record whose Id is the saved Id
// (when NeedsIdHolder; null when there is none). `domainLimit` (null: none):
// a record whose owner domain is not that text is never changed.
template <class R>
SaveVerdict JudgeSave(const R& saved, const HeldKey& key, const R* byId, const char* domainLimit);

}  // namespace userdb
