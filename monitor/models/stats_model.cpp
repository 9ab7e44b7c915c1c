/*
 * Builds and refreshes a table of local mailboxes with their users, message counts and sizes. The
 * first scan, asked for by an empty table, loads the users and groups them into one row per
 * mailbox folder; later scans only recount the folders the table already has. ScanMailboxes works
 * on the request alone and returns its results by value, and ApplyStatScan then moves new rows
 * into the table and updates the counts. The mailbox folder name, compared without regard to case,
 * ties counts to rows.
 */
#include "monitor/models/stats_model.h"

#include <sys/stat.h>

#include <cstdio>

#include "common/ascii.h"
#include "common/mailpaths.h"
#include "common/odbc.h"
#include "common/records.h"
#include "common/settings.h"
#include "platform/home.h"
#include "userdb/tvr_db.h"

namespace monitor {
namespace {

std::string Bytes(int64_t n) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%lld Bytes", static_cast<long long>(n));
  return buf;
}

}  // namespace

std::string MBStatItem::CellText(int column) const {
  switch (column) {
    case 1:
      return Domain;
    case 2:
      return Mailbox;
    case 3:
      return std::to_string(Messages);
    case 4:
      return Bytes(CurrentSize);
    case 5:
      return MaxSize <= 0 ? "no limit" : Bytes(MaxSize);
    default:
      return {};
  }
}

std::vector<ListColumn> StatColumns() {
  // The counts and sizes widen their columns to show whole: "512000 Bytes"
  // cut to "512000 By..." tells nothing.
  return {{"User", 150, false, 0},
          {"Domain", 120, false, 4},
          {"Mailbox", 150, false, 7},
          {"Messages", 65, true, 11, true},
          {"Current Size", 85, true, 13, true},
          {"Max. Size", 85, true, 15, true}};
}

int MailboxImage(const MBStatItem& item) {
  // Reaching the limit exactly counts as full. A limit of 0 or less means none, so such a mailbox
  // never shows as full.
  return item.MaxSize > 0 && item.CurrentSize >= item.MaxSize ? kImageMailboxFull : kImageMailbox;
}

std::string UserDisplayName(const USERSTRUCT& user) {
  return user.Name[0] != '\0' ? std::string(user.Name) : std::string(user.Alias);
}

void AddMailboxUser(std::vector<std::unique_ptr<MBStatItem>>& mailboxes, const USERSTRUCT& user) {
  // Remote users get no row and are not counted.
  if (user.Flags & UserFlagRemote) return;
  std::string key = user.Mailbox;
  // The key names the folder that is counted. An IMAP4 user and another user with the same Mailbox
  // value therefore get separate rows.
  if (user.Flags & UserFlagImap4) key += "/inbox";
  const std::string name = UserDisplayName(user);
  for (auto& m : mailboxes) {
    if (!AsciiEqualNoCase(m->MailboxDir, key)) continue;
    // The 1 is for the ";" separator. A name that would reach the limit is left out whole, not
    // cut.
    if (m->Users.find(name) == std::string::npos && m->Users.size() + 1 + name.size() < kUsersTextLimit)
      m->Users += ";" + name;
    // A later user of the same folder adds at most a name; domain and limit stay those of the
    // first user met.
    return;
  }
  auto m = std::make_unique<MBStatItem>();
  m->Users = name.substr(0, kUsersTextLimit - 1);
  m->Domain = user.Domain;
  m->Mailbox = user.Mailbox;
  m->MailboxDir = key;
  // The limit is stored in units of 1,024 bytes: 500 becomes 512000. Widening before the
  // multiplication keeps large limits from overflowing.
  if (user.Flags & UserFlagLimit) m->MaxSize = static_cast<int64_t>(user.Limit) * 1024;
  mailboxes.push_back(std::move(m));
}

bool LoadMailboxUsers(const ServerSettingsBlock& settings, std::vector<std::unique_ptr<MBStatItem>>& mailboxes) {
  mailboxes.clear();
  int h = 0;
  if (settings.Flags & SysFlagOdbcUsers) {
    const std::string connect =
        OdbcConnectString(settings.ODBCUserSource, settings.ODBCUserLogin, settings.ODBCUserPass);
    h = TVR_DB_InitDatabase(BackendOdbc, connect.c_str(), 0, settings.EncryptPasswords != 0);
  } else {
    h = TVR_DB_InitDatabase(BackendFiles, settings.ConfigPath.c_str(), 0, settings.EncryptPasswords != 0);
  }
  if (h == 0) {
    // The close call is made on this path too, so both ways out end with it.
    TVR_DB_CloseDatabase(nullptr);
    return false;
  }
  USERSTRUCT user{};
  for (bool ok = TVR_DB_GetFirstUser(h, &user, nullptr); ok; ok = TVR_DB_GetNextUser(h, &user))
    AddMailboxUser(mailboxes, user);
  TVR_DB_CloseDatabase(nullptr);
  return true;
}

void CountMailbox(const std::string& mailboxDir, int64_t& count, int64_t& size) {
  // Zeroed first, so a mailbox without a usable path reports 0 messages and 0 bytes.
  count = 0;
  size = 0;
  std::string folder;
  if (!MailboxPath(mailboxDir, folder)) return;
  for (const std::string& name : platform::ListDir(folder, "*.i*")) {
    if (name[0] == '.') continue;  // a writer's part file
    struct stat st;
    if (stat(platform::JoinPath(folder, name).c_str(), &st) != 0) continue;  // gone meanwhile
    ++count;
    size += st.st_size;
  }
}

StatScanRequest MakeStatScanRequest(const ListTable& table) {
  StatScanRequest request;
  // Users are loaded only while the table has no rows, so a user added later does not appear in a
  // table already filled.
  request.loadUsers = table.empty();
  for (size_t i = 0; i < table.size(); ++i)
    if (const auto* item = dynamic_cast<const MBStatItem*>(table.item(i)))
      request.mailboxDirs.push_back(item->MailboxDir);
  return request;
}

StatScan ScanMailboxes(const StatScanRequest& request, const std::function<bool()>& stop) {
  StatScan scan;
  std::vector<std::string> dirs = request.mailboxDirs;
  // MakeStatScanRequest leaves loadUsersFrom unset; the caller supplies it. Without it, a scan for
  // an empty table finds no mailboxes.
  if (request.loadUsers && request.loadUsersFrom) {
    request.loadUsersFrom(scan.newRows);
    // The new rows' folders are counted in the same scan, so they come with figures at once.
    for (const auto& m : scan.newRows) dirs.push_back(m->MailboxDir);
  }
  for (const std::string& dir : dirs) {
    if (stop && stop()) return scan;
    StatCount c;
    c.mailboxDir = dir;
    CountMailbox(dir, c.messages, c.size);
    scan.counts.push_back(std::move(c));
  }
  // A stop during the last folder still leaves the scan incomplete.
  scan.complete = !(stop && stop());
  return scan;
}

bool ApplyStatScan(ListTable& table, StatScan& scan) {
  if (!scan.complete) return false;
  bool changed = false;
  if (table.empty()) {
    for (auto& m : scan.newRows) {
      // Copied out first: within the call below, `m` could already be moved from when its Users
      // are read.
      std::string label = m->Users;
      table.Insert(std::move(label), kImageMailbox, std::move(m));
      changed = true;
    }
  }
  scan.newRows.clear();
  // Runs after the insert, so new rows get their counts and the right image in the same call.
  for (size_t i = 0; i < table.size(); ++i) {
    auto* item = dynamic_cast<MBStatItem*>(table.item(i));
    if (item == nullptr) continue;
    for (const StatCount& c : scan.counts) {
      if (!AsciiEqualNoCase(c.mailboxDir, item->MailboxDir)) continue;
      bool rowChanged = false;
      if (item->Messages != c.messages) {
        item->Messages = c.messages;
        rowChanged = true;
      }
      if (item->CurrentSize != c.size) {
        item->CurrentSize = c.size;
        rowChanged = true;
      }
      if (rowChanged) table.Changed(i);
      // The image is worked out from CurrentSize, so it has to come after the new size is stored.
      if (table.row(i).image != MailboxImage(*item)) {
        table.SetImage(i, MailboxImage(*item));
        rowChanged = true;
      }
      changed = changed || rowChanged;
      break;
    }
  }
  return changed;
}

int TStatComparator::Compare(const ListItem* a, const ListItem* b) const {
  const auto* x = dynamic_cast<const MBStatItem*>(a);
  const auto* y = dynamic_cast<const MBStatItem*>(b);
  if (x == nullptr || y == nullptr) return 0;
  switch (Column) {
    case 0:
      return AsciiCompareNoCase(x->Users, y->Users);
    case 1:
      return AsciiCompareNoCase(x->Domain, y->Domain);
    case 2:
      return AsciiCompareNoCase(x->Mailbox, y->Mailbox);
    case 3:
      return CompareNumbers(x->Messages, y->Messages);
    case 4:
      return CompareNumbers(x->CurrentSize, y->CurrentSize);
    case 5:
      // Mailboxes without a limit hold 0 or less here and so come before the limited ones.
      return CompareNumbers(x->MaxSize, y->MaxSize);
    default:
      return 0;
  }
}

std::string MailboxViewTitle(const MBStatItem& item) { return "Mailbox of " + item.Users; }

bool MailboxViewFolder(const MBStatItem& item, std::string& folder) {
  return MailboxPath(item.MailboxDir, folder);
}

}  // namespace monitor
