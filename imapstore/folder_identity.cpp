// UIDVALIDITY: one value per folder, given anew whenever the folder's UIDs
// could come to mean other messages.
//
// A folder's record (common/mailbox_names.h) holds its value. A folder made
// anew (no record yet), moved by RENAME, turned at the wrap of the names'
// year field, or whose record was damaged has none: the next look gives it a
// fresh one. Fresh values come from one counter per mailbox, so each is
// above every value the mailbox gave before, under any name: a client that
// knew a deleted folder, or the one a RENAME replaced, never meets its old
// UIDVALIDITY with other messages behind it. The counter never falls below
// the clock's packed word (UTC), so a mailbox made again (its counter lost
// with it) still starts above what it gave before.
//
// Folders from before per-folder values keep the one value their mailbox
// had (the packed word of the mailbox directory's birth time), so clients
// need not read them again: a record of the old form says the folder is
// one of them, and it is written in the new form with that value. A folder
// that comes without any record is taken as new: a fresh value costs a
// client one reading of the folder, a reused one would cost it messages.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "common/mailbox_names.h"
#include "common/packed_time.h"
#include "imapstore/folder_dir.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/store_internal.h"
#include "imapstore/store_scan_internal.h"
#include "imapstore/waiting.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/shortage.h"

namespace {

constexpr const char* kUidValidityFile = ".uidvalidity";
// The last value the mailbox gave a folder.
constexpr const char* kLastGivenFile = ".uidvalidity.last";

uint32_t ClockValue() { return PackedTimeWord(platform::ToUtcTime(platform::Now()), 0); }

// A value above every one the mailbox gave, kept before it is handed out;
// 0 when none can be had.
uint32_t NewUidValidity(const std::string& mailboxDir) {
  const std::string path = platform::JoinPath(mailboxDir, kLastGivenFile);
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) {
    platform::NoteShortage(errno);
    return 0;
  }
  while (flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return 0;
  }
  char buf[32] = {};
  ssize_t n = pread(fd.get(), buf, sizeof buf - 1, 0);
  uint64_t floor = n > 0 ? std::strtoull(buf, nullptr, 10) : 0;
  const uint64_t legacy = ImapUidValidity(mailboxDir);
  if (legacy > floor) floor = legacy;
  uint64_t value = floor + 1;
  if (ClockValue() > value) value = ClockValue();
  if (value > UINT32_MAX) return 0;
  char text[32];
  const int len = std::snprintf(text, sizeof text, "%10u\n", static_cast<unsigned>(value));
  // Kept on disk before any folder shows it: a value given twice would be
  // worse than one skipped.
  if (pwrite(fd.get(), text, static_cast<size_t>(len), 0) != len || !platform::SyncFile(fd.get())) return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

uint32_t UidValidityFromFile(const std::string& mailboxDir) {
  std::string path = platform::JoinPath(mailboxDir, kUidValidityFile);
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string text;
    if (platform::ReadFile(path, text)) {
      uint32_t v = static_cast<uint32_t>(std::strtoul(text.c_str(), nullptr, 10));
      if (v != 0) return v;
    }
    // First use: the value of this moment, written completely under another
    // name and then linked into place, so that two sessions racing here agree
    // on the one that got there first.
    uint32_t value = ClockValue();
    std::string staged = path + ".new." + std::to_string(getpid()) + "." + std::to_string(platform::NowMs());
    if (!platform::WriteFileAtomic(staged, std::to_string(value) + "\n", 0644)) return 0;
    int linked = link(staged.c_str(), path.c_str());
    int err = errno;
    unlink(staged.c_str());
    if (linked == 0) {
      platform::SyncPath(mailboxDir);
      return value;
    }
    if (err != EEXIST) return 0;
  }
  return 0;
}

uint32_t ImapUidValidity(const std::string& mailboxDir) {
  struct statx stx;
  if (statx(AT_FDCWD, mailboxDir.c_str(), 0, STATX_BTIME, &stx) == 0 && (stx.stx_mask & STATX_BTIME) != 0)
    return PackedTimeWord(platform::ToUtcTime(stx.stx_btime.tv_sec), 0);
  return UidValidityFromFile(mailboxDir);
}

bool ImapFolderIdentity(const std::string& mailboxDir, const std::string& folderPath, FolderIdentity& id) {
  mailbox_names::FolderRecord record;
  const bool settled = mailbox_names::SettleFolderRecord(folderPath, [&](bool legacy) {
    return legacy ? ImapUidValidity(mailboxDir) : NewUidValidity(mailboxDir);
  }, record, WaitingAllowed());
  if (!settled) {
    // A record that could not be opened for want of descriptors says
    // nothing about the folder.
    platform::NoteShortage(errno);
    // Held by a writer, or to be written: only a look that may wait can tell.
    if (errno == EWOULDBLOCK && WouldWait()) return false;
    // A folder that cannot be written to (a read-only mount, no right to
    // it) gives no new names either: its UIDs stay as they are under the
    // mailbox's value.
    if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
    mailbox_names::ReadFolderRecord(folderPath, record);
    id.uidValidity = record.uidValidity != 0 ? record.uidValidity : ImapUidValidity(mailboxDir);
    id.rotation = record.rotation;
    id.lastName = record.last;
    return id.uidValidity != 0;
  }
  id.uidValidity = record.uidValidity;
  id.rotation = record.rotation;
  id.lastName = record.last;
  return true;
}

FolderView ImapCheckSelectedFolder(ImapStoreSession& session, std::string& path) {
  path.clear();
  if (session.selectedFolder.empty()) return FolderView::Gone;
  auto lost = [&session](FolderView view) {
    session.lost = view;
    return view;
  };
  std::string box, folder;
  if (!ImapFolderPath(session.mailbox, session.selectedFolder, folder, &box)) return lost(FolderView::Gone);
  // The look that SELECT makes: a folder made again under the name gets its
  // fresh value here, if no look gave it one before.
  FolderIdentity id;
  if (!ImapFolderIdentity(box, folder, id)) {
    struct stat st;
    return stat(folder.c_str(), &st) != 0 && errno == ENOENT ? lost(FolderView::Gone) : FolderView::Unknown;
  }
  if (id.uidValidity != session.folder.uidValidity || id.rotation != session.folder.rotation)
    return lost(FolderView::Changed);
  // And the name still leads to the directory the session holds, which its
  // commands work through. (A table made without one, as by hand, takes the
  // directory the name leads to now.)
  if (!session.folder.dir) session.folder.dir = FolderDir::Open(folder);
  if (!session.folder.dir) return FolderView::Unknown;
  if (!session.folder.dir->At(folder)) {
    if (errno == ENOENT) return lost(FolderView::Gone);
    return errno == EEXIST ? lost(FolderView::Changed) : FolderView::Unknown;
  }
  path = std::move(folder);
  return FolderView::Current;
}

std::shared_ptr<const FolderDir> SelectedFolder(ImapStoreSession& session) {
  std::string path;
  if (ImapCheckSelectedFolder(session, path) != FolderView::Current) return nullptr;
  return session.folder.dir;
}

bool ImapStoredMessageUids(const std::string& mailbox, const std::vector<std::string>& paths, uint32_t& uidValidity,
                           std::vector<uint32_t>& uids) {
  uidValidity = 0;
  uids.clear();
  std::string box;
  FolderIdentity id;
  if (paths.empty() || !ImapMailboxDirectory(mailbox, box, false) ||
      !ImapFolderIdentity(box, DirectoryOf(paths.front()), id))
    return false;
  // Each file is looked at after the identity was read: one still there was
  // stored under it.
  for (const std::string& path : paths) {
    MessageTableEntry entry;
    if (!ReadMessageEntry(path, entry, id.rotation) || entry.uid == 0) return false;
    uids.push_back(entry.uid);
  }
  uidValidity = id.uidValidity;
  return uidValidity != 0;
}
