// Stores a record of any kind through the user database library: the one
// switch from a record's type to its save call, for the panes and the
// import of exchange files.
//
// GUI thread only (the user manager's database handle).
#pragma once

#include "usermgr/record_tree.h"

namespace usermgr {

// Saves `record` (a domain or a record of the six kinds) into the open
// user database; the library may set its Id. The library's result: -1 when
// it refused or failed; -1 also for a value that is no record.
int SaveToDatabase(RecordValue& record);

}  // namespace usermgr
