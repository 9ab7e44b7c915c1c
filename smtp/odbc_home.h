// What tvrinit does for a home whose user database and event log are rows
// of an ODBC data source (SysFlagOdbcUsers, SysFlagOdbcLog): the tables are
// checked, and made where the data source has none, through the TVR_DB_
// table functions.
//
// Making the tables drops what stands under their names, so it is done only
// when those tables hold no row: tables that are incomplete (a missing
// column, an older layout) but hold records are reported and left as they
// are, for an administrator to decide about.
//
// Any thread; every call works on connections of its own.
#pragma once

#include <string>

struct ServerSettingsBlock;

// Checks the user tables when the settings put the user database into
// ODBC, and the event-log table when they put the log there, and changes
// nothing: true when every table the settings need is usable or may be made
// (its data source holds none of its rows); otherwise `err` says which and
// why. What tvrinit asks before it writes anything.
bool CheckOdbcTables(const ServerSettingsBlock& settings, std::string& err);

// The same check, and the tables that may be made are made: true when every
// table the settings need is usable; otherwise `err` says which and why.
bool PrepareOdbcTables(const ServerSettingsBlock& settings, std::string& err);

// Has the database server gather the statistics of the user tables (and of
// the event-log table) of an ODBC home, so that its first key look-ups use
// the indexes instead of scanning. Only PostgreSQL is asked; other servers
// keep their own statistics, and a home without ODBC has nothing to do.
// False when the statistics could not be gathered; `err` says why.
bool AnalyzeOdbcTables(const ServerSettingsBlock& settings, std::string& err);
