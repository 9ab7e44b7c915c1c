// Messages on disk: finding, opening and renaming message files, STORE and
// EXPUNGE.
//
// Every message file of a folder is reached relative to the folder's
// directory held open (folder_dir.h), never by a path looked up again, so a
// command works on the folder it checked to its end.
//
// A flag change is a rename of the one message file, from the name of its old
// mask to the name of its new one. Another session may have renamed it first
// (it changed flags of the same message): the rename then finds its source
// gone, and the message is looked up again by its base name and the change
// applied to the flags it has now, so neither change is lost and no session
// fails. The rename never replaces a file, and it moves the one file: a
// base name is given to one new message only (common/mailbox_names.h), so a
// flag change never leaves two files of one UID.
//
// Where the file system cannot rename without replacing (NFS, many FUSE
// mounts) a rename is a link to the new name and an unlink of the old: two
// sessions changing one message's flags at once would both link before
// either unlinks, and leave two files of one UID. There the change is made
// under the folder's lock, which every such change takes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <unordered_map>

#include "common/ascii.h"
#include "common/mailbox_names.h"
#include "common/stored_message.h"
#include "imapstore/folder_dir.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/header_cache.h"
#include "imapstore/message_finder.h"
#include "imapstore/message_set.h"
#include "imapstore/reply_output.h"
#include "imapstore/store_internal.h"
#include "imapstore/store_scan_internal.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/shortage.h"

std::vector<std::string> ListSubfolders(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) {
    platform::NoteShortage(errno);
    return out;
  }
  while (struct dirent* e = readdir(d)) {
    if (!IsFolderComponent(e->d_name)) continue;
    struct stat st;
    if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
      out.emplace_back(e->d_name);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

void EntryFromPath(const std::string& path, MessageTableEntry& entry, int rotation) {
  entry = MessageTableEntry();
  ParseMessageFileName(path.substr(path.rfind('/') + 1), entry.baseName, entry.flags);
  entry.uid = mailbox_names::UidOfName(UidFromBaseName(entry.baseName), rotation);
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    entry.size = static_cast<uint32_t>(st.st_size);
    entry.time = st.st_mtim.tv_sec;
    entry.inode = st.st_ino;
    entry.date = platform::DosDate(platform::ToUtcTime(entry.time));
  }
}

int32_t FlagChange::Apply(int32_t mask) const {
  switch (op) {
    case Replace:
      return bits;
    case Add:
      return mask | bits;
    case Remove:
      return mask & ~bits;
  }
  return mask;
}

namespace {

// A message file takes the name of its new flags, never replacing one:
// with renameat2 where the file system has it, else by link + unlink (a
// link whose old name is still there beside it, from a change killed
// between the two steps, is the same file: the old name goes). False with
// errno set when it could not.
bool RenameMessageFile(int dir, const std::string& from, const std::string& to) {
  if (platform::RenameExclusiveAt(dir, from, to)) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (::linkat(dir, from.c_str(), dir, to.c_str(), 0) != 0) {
    const int err = errno;
    struct stat a, b;
    if (err != EEXIST || fstatat(dir, from.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 ||
        fstatat(dir, to.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0 || a.st_dev != b.st_dev || a.st_ino != b.st_ino) {
      errno = err;
      return false;
    }
  }
  if (::unlinkat(dir, from.c_str(), 0) != 0 && errno != ENOENT) return false;
  return true;
}

}  // namespace

// The rename is made under the folder's lock, which a listing of the
// folder holds shared (mailbox_names::UnderSharedFolderLock): a rename in
// the middle of a listing could hide the message under both names, and a
// session would take it for removed. A file renamed by another session
// first is looked up again under the same hold of the lock, so the change
// is made to the name the file has while no other change can come between.
// The lock is the one of the folder held, reached through its directory
// (FolderDir::HeldPath), never of whatever folder its name leads to by now.
// A folder whose lock cannot be had (removed since the session opened it)
// is changed as before, without it.
bool ChangeMessageFlags(const FolderDir& folder, MessageTableEntry& entry, const FlagChange& change,
                        MessageFinder* finder) {
  std::optional<MessageFinder> own;
  if (finder == nullptr) finder = &own.emplace(folder.shared_from_this());
  const int dir = folder.fd();
  bool changed = false;
  int32_t now = entry.flags;
  int err = 0;
  auto apply = [&](int32_t mask) {
    const std::string from = MessageFileName(entry.baseName, mask);
    const int32_t wanted = change.Apply(mask);
    if (wanted == mask) {
      struct stat st;
      if (fstatat(dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
      changed = true;
    } else {
      changed = RenameMessageFile(dir, from, MessageFileName(entry.baseName, wanted));
      if (!changed && errno == ENOENT) return false;
      err = changed ? 0 : errno;
    }
    now = wanted;
    return true;
  };
  int32_t mask = entry.flags;
  bool ran = false;
  mailbox_names::UnderFolderLock(folder.HeldPath(), [&] {
    ran = true;
    return finder->FindHolding(entry.baseName, mask, apply);
  });
  if (!ran) finder->FindHolding(entry.baseName, mask, apply);
  if (!changed) {
    if (err != 0) errno = err;
    return false;
  }
  entry.flags = now;
  return true;
}

platform::UniqueFd OpenMessageFile(const FolderDir& folder, MessageTableEntry& entry, MessageFinder* finder) {
  std::optional<MessageFinder> own;
  if (finder == nullptr) finder = &own.emplace(folder.shared_from_this());
  return finder->Open(entry.baseName, entry.flags);
}

namespace {

// Depth first: the files of `dir`, then each subfolder in name order.
void CollectMessages(const std::string& dir, std::vector<MailboxMessage>& out, int depth) {
  if (depth > 64) return;
  std::vector<MailboxMessage> own = ListFolderMessages(dir);
  out.insert(out.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
  for (const std::string& sub : ListSubfolders(dir)) CollectMessages(platform::JoinPath(dir, sub), out, depth + 1);
}

void Recount(ImapFolderScan& scan) {
  scan.messageCount = static_cast<int32_t>(scan.table.size());
  scan.unseenCount = 0;
  for (size_t i = 0; i < scan.table.size(); ++i)
    if ((scan.table.Known(i).flags & ImapFlagSeen) == 0) ++scan.unseenCount;
  scan.recentCount = scan.unseenCount;
}

// "FLAGS", "+FLAGS", "-FLAGS", each with an optional ".SILENT".
bool ParseStoreItem(const std::string& item, FlagChange::Op& op, bool& silent) {
  std::string s = AsciiUpperCopy(item);
  op = FlagChange::Replace;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    op = s[0] == '+' ? FlagChange::Add : FlagChange::Remove;
    s.erase(0, 1);
  }
  silent = false;
  if (s == "FLAGS.SILENT") {
    silent = true;
    return true;
  }
  return s == "FLAGS";
}

void WriteStoreLine(ReplyOutput& out, uint32_t number, int32_t flags, bool uid, uint32_t uidValue) {
  out << "* " << static_cast<long long>(number) << " FETCH (FLAGS (" << FlagsToText(flags & ImapMessageFlags)
      << ")";
  if (uid) out << " UID " << static_cast<long long>(uidValue);
  out << ")\r\n";
}

}  // namespace

std::vector<MailboxMessage> ListFolderMessages(const std::string& folderPath) {
  std::vector<MailboxMessage> out;
  std::vector<MessageTableEntry> table;
  mailbox_names::FolderRecord record;
  mailbox_names::ReadFolderRecord(folderPath, record);
  if (!ScanMessageDirectory(folderPath, table, nullptr, nullptr, record.rotation,
                            record.legacy ? 0 : record.uidValidity))
    return out;
  out.reserve(table.size());
  for (const MessageTableEntry& e : table) {
    MailboxMessage m;
    m.rotation = record.rotation;
    m.uid = e.uid;
    m.flags = e.flags;
    m.path = platform::JoinPath(folderPath, MessageFileName(e.baseName, e.flags));
    out.push_back(std::move(m));
  }
  return out;
}

bool FindMessageByUid(const std::string& dir, uint32_t uid, std::string& path) {
  path.clear();
  std::vector<MailboxMessage> all;
  // The first file of the UID in search order is the one a walk of the whole
  // tree puts first among that UID's files.
  CollectMessages(dir, all, 0);
  for (const MailboxMessage& m : all)
    if (m.uid == uid) {
      path = m.path;
      return true;
    }
  return false;
}

std::vector<MailboxMessage> CollectMailboxMessages(const std::string& mailboxDir) {
  std::vector<MailboxMessage> all;
  CollectMessages(mailboxDir, all, 0);
  std::vector<MailboxMessage> out;
  std::unordered_map<uint32_t, bool> seen;
  for (MailboxMessage& m : all)
    if (seen.emplace(m.uid, true).second) out.push_back(std::move(m));
  std::stable_sort(out.begin(), out.end(),
                   [](const MailboxMessage& a, const MailboxMessage& b) { return a.uid < b.uid; });
  return out;
}

bool ForEachMessage(ImapStoreSession& session, const MessageSet& set, bool uid, const MessageVisitor& visit,
                    MessageFinder* finder) {
  if (!session.selectedFolder.empty()) {
    // The finder holds the folder, checked once for the command.
    std::shared_ptr<const FolderDir> folder = finder != nullptr ? finder->dir() : nullptr;
    if (!folder && !(folder = SelectedFolder(session))) return false;
    MessageTable& table = session.folder.table;
    table.Complete(finder);
    return ForEachPosition(table, set, uid, [&](size_t i) {
      // The table may be shared with other sessions: what the visit
      // changes goes into this session's own part of it.
      MessageTableEntry entry = table[i];
      const bool ok = visit(*folder, entry, static_cast<uint32_t>(i + 1));
      if (entry.flags != table[i].flags) table.Set(i, entry);
      return ok;
    });
  }
  // The UID forms before any SELECT: the UIDs are looked up in the whole mailbox.
  std::string box;
  if (!uid || !ImapMailboxDirectory(session.mailbox, box, false)) return false;
  std::vector<MailboxMessage> all = CollectMailboxMessages(box);
  uint32_t largest = all.empty() ? 0 : all.back().uid;
  std::shared_ptr<const FolderDir> folder;
  for (const MailboxMessage& m : all) {
    if (!set.Contains(m.uid, largest)) continue;
    const std::string dir = DirectoryOf(m.path);
    if (!folder || folder->path() != dir) folder = FolderDir::Open(dir);
    if (!folder) continue;  // gone since it was read
    MessageTableEntry entry;
    EntryFromPath(m.path, entry, m.rotation);
    if (!visit(*folder, entry, 1)) return false;
  }
  return true;
}

bool ImapStoreFlagsTo(ImapStoreSession& session, const std::string& set, const std::string& item,
                      const std::string& flagList, bool uid, ReplyOutput& out, uint32_t* gone) {
  if (gone) *gone = 0;
  FlagChange change;
  bool silent;
  MessageSet messages;
  if (!ParseStoreItem(item, change.op, silent) || !messages.Parse(set)) return false;
  std::string list = flagList;
  change.bits = TextToFlags(list) & ImapMessageFlags;
  std::shared_ptr<const FolderDir> selected;
  if (!session.selectedFolder.empty() && (!(selected = SelectedFolder(session)) || SelectedFolderReadOnly(session)))
    return false;
  MessageFinder finder(selected);
  bool ok = ForEachMessage(session, messages, uid,
                           [&](const FolderDir& folder, MessageTableEntry& entry, uint32_t sequence) {
                             // Outside a selected folder each message is in a folder of its own.
                             std::optional<MessageFinder> own;
                             MessageFinder& found =
                                 &folder == selected.get() ? finder : own.emplace(folder.shared_from_this());
                             // A file that is no stored message is no message to flag.
                             if (!entry.served || (!ChangeMessageFlags(folder, entry, change, &found) &&
                                                   !found.Locate(entry.baseName, entry.flags))) {
                               // Gone (expunged elsewhere): no line, the caller is told.
                               if (gone) ++*gone;
                               return true;
                             }
                             if (!silent) WriteStoreLine(out, sequence, entry.flags, uid, entry.uid);
                             return true;
                           },
                           &finder);
  if (!session.selectedFolder.empty()) Recount(session.folder);
  return ok && out.ok();
}

int ImapStoreFlags(ImapStoreSession& session, const std::string& set, const std::string& item,
                   const std::string& flagList, bool uid) {
  return MakeReplyFile(session.replyFile, [&](ReplyOutput& out) {
    return ImapStoreFlagsTo(session, set, item, flagList, uid, out);
  });
}

bool ImapExpungeFolder(ImapStoreSession& session, std::vector<uint32_t>* expunged, const MessageSet* uids) {
  if (expunged) expunged->clear();
  const uint32_t largest = session.folder.table.LastUid();
  auto chosen = [&](uint32_t uid) { return uids == nullptr || uids->Contains(uid, largest); };
  std::shared_ptr<const FolderDir> folder = SelectedFolder(session);
  if (!folder || SelectedFolderReadOnly(session)) return false;
  // The folder's messages as they are now, in the directory the session
  // holds: what is not there was removed before this command.
  MessageFinder finder(folder);
  std::unordered_map<std::string, int32_t> disk;
  if (!finder.ReadMasks(disk)) return false;

  // Removes the message `base` found with the flags `mask`. A file renamed
  // meanwhile (another session changed its flags) is looked up again:
  // still \Deleted it goes under its new name; without \Deleted, or where
  // the file system refuses, it stays (false, `mask` what it has now). True
  // when it is gone, here or by another session.
  auto remove = [&](const std::string& base, int32_t& mask) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      if (::unlinkat(folder->fd(), MessageFileName(base, mask).c_str(), 0) == 0) return true;
      if (errno != ENOENT) return false;
      if (!finder.Locate(base, mask)) return true;
      if ((mask & ImapFlagDeleted) == 0) return false;
    }
    return false;
  };
  // What goes takes its kept header along.
  std::vector<std::string> removed;
  std::vector<MessageTableEntry> kept;
  uint32_t number = 1;
  for (MessageTableEntry entry : session.folder.table) {
    auto it = disk.find(entry.baseName);
    bool gone = it == disk.end();
    if (!gone) {
      entry.flags = it->second;
      disk.erase(it);
      gone = (entry.flags & ImapFlagDeleted) != 0 && chosen(entry.uid) && remove(entry.baseName, entry.flags);
    }
    if (gone) {
      removed.push_back(entry.baseName);
      if (expunged) expunged->push_back(number);
      continue;
    }
    kept.push_back(entry);
    ++number;
  }
  // Arrived after the table was made, already \Deleted: the client never
  // saw them, so they go without a number.
  for (auto& [base, mask] : disk)
    if ((mask & ImapFlagDeleted) != 0 && uids == nullptr && remove(base, mask)) removed.push_back(base);
  ForgetCachedHeaders(folder->path(), removed);
  session.folder.table = std::move(kept);
  Recount(session.folder);
  return true;
}
