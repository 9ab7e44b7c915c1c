// Stores a record of any kind through the user database library: the one
// switch from a record's type to its save call, for the panes and the
// import of exchange files. The library judges every field of what it
// stores, as it does for every other program (userdb/save_checks.h; a
// remote server judges its own).
//
// GUI thread only (the user manager's database handle).
#pragma once

#include <string>

#include "usermgr/record_tree.h"

namespace usermgr {

// Saves `record` (a domain or a record of the six kinds) into the open
// user database; the library may set its Id. The library's result: -1 when
// refused or failed (StoreRefusalText says why); -1 also for a value that
// is no record.
int SaveToDatabase(RecordValue& record);
// Adds a member row to the list's member file `file`; the library's result
// (false when refused or failed).
bool SaveListMemberToDatabase(LISTMEMBER& row, const char* file);
// Adds a list file row to the list's file index `file`; the library's
// result (false when refused or failed).
bool SaveListFileToDatabase(LISTFILE& row, const char* file);

// Why the last save of this program was refused: the user database's
// reason (TVR_DB_GetLastRefusal), else that it did not answer (a remote
// server not reached). "" when none was given.
std::string StoreRefusalText();

}  // namespace usermgr
