// The conversion of the previous version's data files: its six tables
// ("user", "lists", "responder", "commands", "accounts", "routes", each a
// ".dat" of fixed records and an ".idx" of 36-byte entries, see
// old_records.h) and a few of its settings become today's flat database
// files (tvrdom, tvruser, tvrlist, tvrauto, tvrexec, tvrrpop, tvrroute) and
// the SMTP service's SMTPSchedule.
//
// Each table is written into a private folder beside the destination and
// replaces the destination's table only when it is complete
// (maintenance/dbfiles/replacement.h); a table that fails keeps the
// destination's files as they were and reports an error in the result text.
// The domains of the settings go in first; domains that users, lists and
// program aliases name are then added to the domain table in place, one
// whole record at a time under the table lock. The old files are only read.
//
// Passwords are stored as the store keeps them: scrambled when the control
// service's EncryptPasswords is set (the default), as given otherwise.
//
// One conversion at a time; one thread.
#pragma once

#include <functional>
#include <string>

namespace convert {

struct ConvertRequest {
  std::string sourceRoot;  // the previous installation's folder
  std::string sourceData;  // where its ".dat" and ".idx" files are
  std::string destRoot;    // where files named in records go (includeFiles)
  std::string destData;    // where the new database files go
  bool includeFiles = false;  // copy the files that records name below destRoot
  bool messages = false;      // ask before replacing tables the destination has
  // Asks a Yes/No question (true: Yes). Used only with `messages`.
  std::function<bool(const std::string& text)> askYesNo;
};

// Result codes.
inline constexpr int kConverted = 0;
inline constexpr int kConvertedWithErrors = 1;  // a table or the schedule reported an error
inline constexpr int kNotInstalled = -1;

// Runs one conversion. `result` receives the summary ("Results:\nLocal
// domains: %d\n..." and the errors), or the error text when the settings are
// missing ("Error: The service is not installed\n", kNotInstalled).
int ConvertMain(const ConvertRequest& request, std::string& result);

// The question asked before a table the destination has is replaced.
std::string OverwriteQuestion(const std::string& newBase);

// Creates `path` and the folders above it; true when the last one was made.
bool CreateDirectoryTree(const std::string& path);

// Where a file that a record names goes. Without `include` the path stays.
// With it: a file that does not exist gives "", a file below `sourceRoot`
// is copied to the same place below `destRoot` (an existing file there is
// kept) and the new path returned; any other path stays.
std::string CopyIncludedFile(const std::string& destRoot, const std::string& sourceRoot, const std::string& oldPath,
                             bool include);

}  // namespace convert
