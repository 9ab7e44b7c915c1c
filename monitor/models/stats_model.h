// The mailbox statistics view's rows without a window: one row per local
// mailbox folder with the users whose mail goes there, the number and total
// size of its message files and its size limit.
//
// As in the queue view, a pass has a worker half and a GUI half:
// ScanMailboxes (worker) reads the users when the list is still empty and
// counts the message files of every mailbox; ApplyStatScan (GUI thread)
// inserts the rows it loaded and writes the counts into the table. The
// worker never sees the view, and stops between two folders when asked.
//
// The user database keeps one state per process; the worker opens, walks
// and closes it itself and nothing else in the monitor uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/models/list_table.h"

struct ServerSettingsBlock;
struct USERSTRUCT;

namespace monitor {

// Users texts stay below this many characters.
inline constexpr size_t kUsersTextLimit = 128;

class MBStatItem : public ListItem {
 public:
  std::string Users;  // the row's label: display names joined by ";"
  std::string Domain;
  std::string Mailbox;
  int64_t Messages = 0;
  int64_t CurrentSize = 0;
  int64_t MaxSize = 0;     // bytes; 0 = no limit
  std::string MailboxDir;  // Mailbox, with "/inbox" for an IMAP4 user

  std::string CellText(int column) const override;
};

std::vector<ListColumn> StatColumns();

// The mailbox's image: full (4) once a limit is set and reached, else 3.
int MailboxImage(const MBStatItem& item);

// Name, or Alias when Name is empty.
std::string UserDisplayName(const USERSTRUCT& user);

// Adds one user to the mailboxes found so far: a forward-only user
// (UserFlagRemote) is skipped; a user whose folder (Mailbox, plus "/inbox"
// with UserFlagImap4) is already a row's, compared without regard to case,
// adds its display name to that row's Users (joined by ";", unless Users
// already holds the name, and only while Users stays below 128
// characters); any other user starts a new mailbox, with its limit
// (UserFlagLimit: Limit KBytes) as MaxSize.
void AddMailboxUser(std::vector<std::unique_ptr<MBStatItem>>& mailboxes, const USERSTRUCT& user);

// Opens the user database as the settings say (ODBC with SysFlagOdbcUsers,
// else the files in ConfigPath), groups every user into mailboxes in the
// database's order and closes it. False when the database cannot be opened
// (`mailboxes` is then empty).
bool LoadMailboxUsers(const ServerSettingsBlock& settings, std::vector<std::unique_ptr<MBStatItem>>& mailboxes);

// Counts the message files ("*.i*", normal files, not in subfolders) of
// folder `mailboxDir` below MailPath (a stored "\" read as "/"); a missing
// folder, or a name that would leave MailPath, counts 0 of 0 bytes.
void CountMailbox(const std::string& mailboxDir, int64_t& count, int64_t& size);

struct StatScanRequest {
  bool loadUsers = false;               // the list is empty: read the users
  std::vector<std::string> mailboxDirs;  // the rows' folders, to count
  // Opens and walks the user database (LoadMailboxUsers of the monitor's
  // settings, or a test's own).
  std::function<bool(std::vector<std::unique_ptr<MBStatItem>>&)> loadUsersFrom;
};

struct StatCount {
  std::string mailboxDir;
  int64_t messages = 0;
  int64_t size = 0;
};

struct StatScan {
  bool complete = false;  // false: stopped; not to be applied
  std::vector<std::unique_ptr<MBStatItem>> newRows;  // when users were loaded
  std::vector<StatCount> counts;
};

StatScanRequest MakeStatScanRequest(const ListTable& table);
StatScan ScanMailboxes(const StatScanRequest& request, const std::function<bool()>& stop);
// Inserts the loaded rows (only into an empty table) and writes the counts:
// Messages, CurrentSize and the image change where they differ. True when
// anything changed.
bool ApplyStatScan(ListTable& table, StatScan& scan);

struct TStatComparator {
  int Column = 0;
  int Compare(const ListItem* a, const ListItem* b) const;
};

// "Mailbox of <Users>" and the folder a mailbox view of the row lists
// (false when the folder would lie outside MailPath).
std::string MailboxViewTitle(const MBStatItem& item);
bool MailboxViewFolder(const MBStatItem& item, std::string& folder);

}  // namespace monitor
