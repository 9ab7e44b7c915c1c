// The checks the TVR_DB_ interface makes before it hands a save to any back
// end. Each returns true when the record may be saved; the trimming of keys
// stays in the caller's record either way.
//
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
//    deleted while a tool showed it is stored again).
// The refusal says why, naming the record ("the user bob@x.test ...").
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

#include "common/records.h"

namespace userdb {

bool CheckSave(DOMAINSTRUCT& r);
bool CheckSave(USERSTRUCT& r);
bool CheckSave(LISTSTRUCT& r);
bool CheckSave(AUTOSTRUCT& r);
bool CheckSave(EXECSTRUCT& r);
bool CheckSave(ACCOUNTSTRUCT& r);
bool CheckSave(ROUTESTRUCT& r);
bool CheckSave(LISTMEMBER& r);
bool CheckSave(LISTFILE& r);

// True when no text field of the record holds "|", CR or LF.
template <class R>
bool TextFieldsFitLine(const R& r);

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
