// The ODBC store (back end kind 2): the user database in seven tables of an
// ODBC data source, reached through a small pool of connections
// (common/odbc.h), each of which prepares a statement once and runs it as
// often as it is needed. The tables' columns are the kinds' tables in
// common/record_traits.h; every kind is served by one set of templates.
//
// - Every text from a record or a caller travels as a bound parameter.
// - Keys are compared without regard to case (lower(Alias)=lower(?)), as
//   the flat store compares them, and each table's unique key index
//   (userdb/odbc_schema.h) serves that comparison.
// - TVR_DB_GetAddress reads a domain and the list, program alias and user
//   an address names in it with one statement (userdb/odbc_address.h).
// - Listings walk a key snapshot per kind ("SELECT Alias,Domain FROM Users
//   ORDER by Id"), taken by the listing's first call; each step reads the
//   record of the snapshot's next key. Rows added later appear in the next
//   listing; a row deleted meanwhile ends the listing there.
// - Saves keep one record per key (userdb/save_checks.h, JudgeSave): a
//   save updates the row of its key that has its Id (or the row of its Id
//   with the same key in another domain, which moves), inserts a new key
//   under a new Id drawn from the data source (written into the caller's
//   record), and refuses anything else with the reason; the unique key
//   index refuses a second row that another writer adds at the same
//   moment. One writing statement per save, so a failed save leaves no
//   half-written row.
// - Stored forms: user ForwardOlder column = InfoOlder * 65536 +
//   ForwardOlder; a responder's four date/time words ride in whichever of
//   FileName/ResText it does not use; a route's EtrnNode in whichever of
//   Filter/DLLName it does not use, and "'" in Filter is stored as "%";
//   passwords are stored scrambled when scrambling is on.
// - Every operation gets its statement from OdbcGetStatement and gives it
//   back with OdbcReleaseStatement. A lost connection is reopened on the
//   next statement (the operation that met the loss is run once more);
//   while no connection can be made, or a statement fails, reads find
//   nothing, saves return -1 and deletes 0, and the call is marked as one
//   the store could not answer (TVR_DB_GetLastStatus).
//
// Threads: any; each operation holds one connection of the pool for its
// statements, and the snapshots are guarded.
#pragma once

#include "userdb/backend.h"

