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
// Pure; any thread.
#pragma once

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

}  // namespace userdb
