// tvreorg: the database reorganisation tool. It works on the flat database
// files in ConfigPath directly: for each selected table it compacts the
// data file (live records in index order into a new file, deleted ones
// dropped, Id-0 records given an Id) or rebuilds the index from the data
// file, optionally leaving out records whose domain no longer exists; or it
// exports the user table as a text list.
//
// Each table is worked on under its table lock (userdb/flatfile_io.h): a
// service that wants to write meanwhile waits, and then writes into the new
// files. New files are written under the old names with "$" as the last
// character and replace the old ones only when complete
// (maintenance/dbfiles/replacement.h); a table whose reorganisation fails
// keeps its files as they were.
//
// One thread.
#pragma once

#include <string>
#include <vector>

#include "maintenance/dbfiles/flat_tables.h"
#include "maintenance/toolbase/console.h"

namespace reorg {

// Exit codes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNotInstalled = 1;
inline constexpr int kExitUnknownSwitch = 2;
inline constexpr int kExitUnknownMode = 3;
inline constexpr int kExitInvalidSwitch = 4;
inline constexpr int kExitExported = 4;
// A table that could not be reorganised (its files are unchanged).
inline constexpr int kExitTableFailed = 5;

// The whole program: `args` without the program name.
int ReorgMain(const std::vector<std::string>& args, toolbase::ToolOutput& out);

void PrintReorgUsage(toolbase::ToolOutput& out);

// The domain names of the domain index in `configPath` (a missing index:
// none). IsKnownDomain: an empty name is known; otherwise a name equal to
// one of `domains` without regard to case.
std::vector<std::string> ReadDomainIndex(const std::string& configPath);
bool IsKnownDomain(const std::string& domain, const std::vector<std::string>& domains);

// The table operations. Each returns Done, Skipped (the files could not be
// opened; nothing is said) or Failed (`err` says why; files unchanged).
enum class Outcome { Done, Skipped, Failed };
// `knownDomains` non-null: records whose domain is not known are left out.
Outcome RebuildIndexFile(const std::string& indexPath, const std::string& dataPath, const dbfiles::FlatTable& table,
                         const std::vector<std::string>* knownDomains, toolbase::ToolOutput& out, std::string& err);
// Records without an Id get Ids that grow by 1 from the packed time of the
// compaction, above every Id issued (userdb::FirstRecordIdToNumber); a
// sequence file that cannot be used fails the compaction of a table that
// has such records.
Outcome CompactDataFile(const std::string& indexPath, const std::string& dataPath, const dbfiles::FlatTable& table,
                        toolbase::ToolOutput& out, std::string& err);

// The user list "<user data file without extension>.log" (mode 0600): one
// line "alias@domain (name), password" per user with the password in its
// scrambled stored form (`storedScrambled`: the data file already holds it
// so; otherwise it is scrambled here). By index order or data-file order.
Outcome ExportUsersByIndex(const std::string& indexPath, const std::string& dataPath, bool storedScrambled,
                           std::string& err);
Outcome ExportUsersByFile(const std::string& dataPath, bool storedScrambled, std::string& err);

}  // namespace reorg
