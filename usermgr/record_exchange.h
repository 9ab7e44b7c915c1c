// Import and export of records through exchange files: for each of six
// record types a pair of files in one directory, named after the flat-file
// store's own files ("<dir>/tvruser.idx" and "<dir>/tvruser.dat" ...). The
// .dat holds whole records in the store's on-disk image, back to back; the
// .idx holds 55-byte entries: the first 50 characters of the record's key,
// NUL-filled to 51 bytes, then the record's byte offset in the .dat
// (32-bit little-endian). Password fields are in the store's scrambled form
// while EncryptPasswords is set. The files are created 0600: they hold
// passwords.
//
// Export writes the records the record tree shows of one domain (static
// routes: all) and never writes to the database: a domain the tree does not
// show gives empty files. Import adds every record whose node text the
// target folder does not show yet: it stores the record first and shows and
// counts it only once the database took it (a record it refuses is told
// with its reason). Entries and records are read
// whole: one cut short by the end of its file is a read error, and every
// text field read is NUL-terminated within its width.
//
// GUI thread only (the record tree and the database handle).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace usermgr {

class RecordTree;

enum ExchangeType : int {
  ExchangeUsers = 0,
  ExchangeLists,
  ExchangeResponders,
  ExchangeExecutables,
  ExchangeAccounts,
  ExchangeRoutes,
  kExchangeTypeCount,
};

struct ExchangeRun {
  std::string directory;
  // The domain typed (import: the records' new domain; export: whose
  // records). Static routes ignore it.
  std::string domain;
  // Import only: keep the records' own domains (creating those the tree
  // does not show) and put responders and accounts into the global folders.
  bool createAutomatically = false;
  // Export: asked with the path of the existing file before it is
  // replaced; false keeps both files and gives 0.
  std::function<bool(const std::string& path)> confirmOverwrite;
  // Import: each record the user database refused, "<its node text>: <the
  // database's reason>", appended when given.
  std::vector<std::string>* refusals = nullptr;
};

// "<dir>/<base>.idx" and "<dir>/<base>.dat" of a type.
std::string ExchangeIndexPath(const std::string& directory, ExchangeType type);
std::string ExchangeDataPath(const std::string& directory, ExchangeType type);

// The records imported; 0 when the index file cannot be opened; -1 when
// the data file cannot be opened or an entry or record cannot be read whole
// (the records imported before stay).
int ImportRecords(ExchangeType type, RecordTree& tree, const ExchangeRun& run);
// The records written; 0 when the overwrite was declined; -1 when a file
// cannot be created or a write fails (the files keep what was written).
int ExportRecords(ExchangeType type, RecordTree& tree, const ExchangeRun& run);

// The domain's node (found without regard to case), created in the
// database (administrator "postmaster", mailbox "admin", list server
// "listserv") and in the tree when the tree does not show it; null for an
// empty name or a domain the database refused.
class TreeNode;
TreeNode* FindOrCreateDomainNode(RecordTree& tree, const std::string& name);

// The text of the results box: one line per type, a negative result shown
// as 0 with the error mark; then the records refused, a line each.
std::string ExchangeResultText(const int (&results)[kExchangeTypeCount],
                               const std::vector<std::string>& refusals = {});

}  // namespace usermgr
