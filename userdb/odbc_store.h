// The ODBC store (back end kind 2): the user database in seven tables of an
// ODBC data source, reached through one cached connection (common/odbc.h).
// The tables' columns are the kinds' tables in common/record_traits.h; every
// kind is served by one set of templates.
//
// - Every text from a record or a caller travels as a bound parameter.
// - Listings walk a key snapshot per kind ("SELECT Alias,Domain FROM Users
//   ORDER by Id"), taken by the listing's first call; each step reads the
//   record of the snapshot's next key. Rows added later appear in the next
//   listing; a row deleted meanwhile ends the listing there.
// - A save with Id below 1 inserts a row under a new Id (written into the
//   caller's record); otherwise it updates the row with that Id, whatever
//   its key. One statement per save, so a failed save leaves no
//   half-written row.
// - Stored forms: user ForwardOlder column = InfoOlder * 65536 +
//   ForwardOlder; a responder's four date/time words ride in whichever of
//   FileName/ResText it does not use; a route's EtrnNode in whichever of
//   Filter/DLLName it does not use, and "'" in Filter is stored as "%";
//   passwords are stored scrambled when scrambling is on.
// - Every operation gets its statement from OdbcGetStatement and gives it
//   back with OdbcReleaseStatement; new Ids come from NewOdbcRecordId. A
//   lost connection is reopened on the next statement (the operation that
//   met the loss is run once more); while no connection can be made, reads
//   find nothing, saves return -1 and deletes 0.
//
// Threads: any; statements run one at a time on the cached connection and
// the snapshots are guarded.
#pragma once

#include <cstdint>
#include <memory>

#include "userdb/backend.h"

namespace userdb {

// The Id rule shared with the flat store: the packed UTC time
// (RecordIdTime, userdb/flatfile_index.h), plus 10 while not above `last`.
int32_t NextOdbcRecordId(int32_t last, int64_t now);

}  // namespace userdb
