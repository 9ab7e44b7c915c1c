// Messages on disk: finding, opening and renaming message files, STORE and
// EXPUNGE.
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

std::vector<std::string> ListSubfolders(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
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

// The link + unlink rename, under the folder's lock. A link whose old name
// is still there beside it (a change killed between the two steps) is the
// same file: the old name goes.
bool RenameUnderFolderLock(const std::string& folderPath, const std::string& from, const std::string& to) {
  int err = 0;
  const bool done = mailbox_names::UnderFolderLock(folderPath, [&] {
    if (::link(from.c_str(), to.c_str()) != 0) {
      err = errno;
      struct stat a, b;
      if (err != EEXIST || lstat(from.c_str(), &a) != 0 || lstat(to.c_str(), &b) != 0 || a.st_dev != b.st_dev ||
          a.st_ino != b.st_ino)
        return false;
    }
    if (::unlink(from.c_str()) != 0 && errno != ENOENT) {
      err = errno;
      return false;
    }
    return true;
  });
  if (!done && err != 0) errno = err;
  return done;
}

// Renames a message file to the name of its new flags, never replacing one.
bool RenameMessageFile(const std::string& folderPath, const std::string& from, const std::string& to) {
  if (platform::RenameExclusive(from, to)) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  return RenameUnderFolderLock(folderPath, from, to);
}

}  // namespace

bool ChangeMessageFlags(const std::string& folderPath, MessageTableEntry& entry, const FlagChange& change,
                        MessageFinder* finder) {
  std::optional<MessageFinder> own;
  if (finder == nullptr) finder = &own.emplace(folderPath);
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string from = platform::JoinPath(folderPath, MessageFileName(entry.baseName, entry.flags));
    int32_t wanted = change.Apply(entry.flags);
    int err = 0;
    if (wanted == entry.flags) {
      struct stat st;
      if (lstat(from.c_str(), &st) == 0) return true;
      err = ENOENT;
    } else {
      std::string to = platform::JoinPath(folderPath, MessageFileName(entry.baseName, wanted));
      if (RenameMessageFile(folderPath, from, to)) {
        entry.flags = wanted;
        return true;
      }
      err = errno;
    }
    if (err != ENOENT || !finder->Locate(entry.baseName, entry.flags)) return false;
  }
  return false;
}

platform::UniqueFd OpenMessageFile(const std::string& folderPath, MessageTableEntry& entry, std::string* path,
                                   MessageFinder* finder) {
  std::optional<MessageFinder> own;
  if (finder == nullptr) finder = &own.emplace(folderPath);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string p = platform::JoinPath(folderPath, MessageFileName(entry.baseName, entry.flags));
    // O_NONBLOCK: a FIFO planted under a message name must not hang the session.
    platform::UniqueFd fd = platform::OpenFile(p, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd) {
      if (path) *path = p;
      return fd;
    }
    if (errno != ENOENT || !finder->Locate(entry.baseName, entry.flags)) return {};
  }
  return {};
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
    // The finder holds the folder's path, resolved once for the command.
    std::string folder = finder != nullptr ? finder->folder() : std::string();
    if (folder.empty() && !SelectedFolderPath(session, folder)) return false;
    MessageTable& table = session.folder.table;
    table.Complete(finder);
    return ForEachPosition(table, set, uid, [&](size_t i) {
      // The table may be shared with other sessions: what the visit
      // changes goes into this session's own part of it.
      MessageTableEntry entry = table[i];
      const bool ok = visit(folder, entry, static_cast<uint32_t>(i + 1));
      if (entry.flags != table[i].flags) table.Set(i, entry);
      return ok;
    });
  }
  // The UID forms before any SELECT: the UIDs are looked up in the whole mailbox.
  std::string box;
  if (!uid || !ImapMailboxDirectory(session.mailbox, box, false)) return false;
  std::vector<MailboxMessage> all = CollectMailboxMessages(box);
  uint32_t largest = all.empty() ? 0 : all.back().uid;
  for (const MailboxMessage& m : all) {
    if (!set.Contains(m.uid, largest)) continue;
    MessageTableEntry entry;
    EntryFromPath(m.path, entry, m.rotation);
    if (!visit(DirectoryOf(m.path), entry, 1)) return false;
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
  std::string selected;
  if (!session.selectedFolder.empty() && (!SelectedFolderPath(session, selected) || SelectedFolderReadOnly(session)))
    return false;
  MessageFinder finder(selected);
  bool ok = ForEachMessage(session, messages, uid,
                           [&](const std::string& folder, MessageTableEntry& entry, uint32_t sequence) {
                             // Outside a selected folder each message is in a folder of its own.
                             std::optional<MessageFinder> own;
                             MessageFinder& found = folder == selected ? finder : own.emplace(folder);
                             if (!ChangeMessageFlags(folder, entry, change, &found) &&
                                 !found.Locate(entry.baseName, entry.flags)) {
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
  std::string path;
  if (!SelectedFolderPath(session, path) || SelectedFolderReadOnly(session)) return false;
  std::vector<MessageTableEntry> disk;
  if (!ScanMessageDirectory(path, disk, nullptr, nullptr, session.folder.rotation, session.folder.uidValidity))
    return false;
  std::unordered_map<std::string, MessageTableEntry*> byName;
  for (MessageTableEntry& d : disk) byName.emplace(d.baseName, &d);

  // What goes takes its kept header along.
  std::vector<std::string> removed;
  auto remove = [&](const MessageTableEntry& d) {
    std::string file = platform::JoinPath(path, MessageFileName(d.baseName, d.flags));
    if (unlink(file.c_str()) != 0 && errno != ENOENT) return false;
    removed.push_back(d.baseName);
    return true;
  };
  std::vector<MessageTableEntry> kept;
  uint32_t number = 1;
  for (MessageTableEntry entry : session.folder.table) {
    auto it = byName.find(entry.baseName);
    MessageTableEntry* d = it == byName.end() ? nullptr : it->second;
    if (d != nullptr) byName.erase(it);
    if (d == nullptr || ((d->flags & ImapFlagDeleted) != 0 && chosen(entry.uid) && remove(*d))) {
      if (d == nullptr) removed.push_back(entry.baseName);
      if (expunged) expunged->push_back(number);
      continue;
    }
    entry.flags = d->flags;
    kept.push_back(entry);
    ++number;
  }
  for (auto& [name, d] : byName)
    if ((d->flags & ImapFlagDeleted) != 0 && uids == nullptr) remove(*d);
  ForgetCachedHeaders(path, removed);
  session.folder.table = std::move(kept);
  Recount(session.folder);
  return true;
}
