// CREATE, DELETE and RENAME of folders.
//
// A folder tree moves with one rename(2) where the file system allows it, so
// another session never sees half of it in the old place and half in the
// new; RENAME_NOREPLACE keeps the rename from replacing an (empty) folder of
// the new name that appeared meanwhile. Entry-by-entry moving is the
// fallback for file systems without it.
//
// A folder's UIDs must never come to mean other messages under one
// UIDVALIDITY: a folder made again has no record of names and so gets a
// fresh value when first looked at, and every folder that RENAME moves to a
// name (where another may have been before) is given a fresh one. DELETE
// removes the record last, under its lock (mailbox_names), so a message
// arriving meanwhile keeps the folder and its record.
//
// DELETE removes the folder it emptied, never one another session made
// under its name meanwhile (after deleting or renaming the first):
// imapstore/folder_removal.h. A folder that keeps its subfolders is marked
// through its directory held open, never by its name looked up again.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "common/mailbox_names.h"
#include "common/msgfiles.h"
#include "imapstore/folder_dir.h"
#include "imapstore/folder_path.h"
#include "imapstore/folder_removal.h"
#include "imapstore/folder_store.h"
#include "imapstore/header_cache.h"
#include "imapstore/scan_cache.h"
#include "imapstore/store_internal.h"
#include "platform/directory_names.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/shortage.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Gives `dir` and every folder below it a fresh UIDVALIDITY.
bool RenewTree(const std::string& dir, int depth) {
  if (depth > 64) return false;
  bool ok = mailbox_names::RenewFolderIdentity(dir);
  for (const std::string& sub : ListSubfolders(dir)) ok = RenewTree(platform::JoinPath(dir, sub), depth + 1) && ok;
  return ok;
}

// What the caches hold of a folder tree that is gone or moved.
void ForgetFolder(const std::string& path) {
  ForgetCachedFolderHeaders(path);
  ForgetCachedScans(path);
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Whether the folder directory holds a subfolder (a directory, never
// through a link); none when it cannot be read.
std::optional<bool> HasSubfolders(const FolderDir& dir) {
  platform::UniqueFd reading = dir.OpenForReading();
  std::vector<platform::DirectoryName> names;
  if (!reading || !platform::ReadDirectoryNames(reading.get(), names)) return std::nullopt;
  for (const platform::DirectoryName& n : names) {
    if (n.name == "." || n.name == "..") continue;
    struct stat st;
    if (n.type == DT_DIR || (n.type == DT_UNKNOWN && fstatat(dir.fd(), n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISDIR(st.st_mode)))
      return true;
  }
  return false;
}

// Removes the files of the folder directory `dir` (with `messagesOnly` its
// message files only), never its subfolders nor its record of names.
// Another session may rename a file meanwhile (a flag change of a message
// the last look listed), so the folder is looked at again until a look
// finds nothing more to remove. The base names of the messages removed go
// to `removed`. True when none of those files is left.
bool RemoveFiles(const FolderDir& dir, bool messagesOnly, std::vector<std::string>& removed) {
  constexpr int kLooks = 16;
  for (int look = 0; look < kLooks; ++look) {
    platform::UniqueFd reading = dir.OpenForReading();
    std::vector<platform::DirectoryName> names;
    if (!reading || !platform::ReadDirectoryNames(reading.get(), names)) return false;
    bool changed = false;  // removed something, or found it gone
    int stays = 0;
    for (const platform::DirectoryName& n : names) {
      if (n.name == "." || n.name == ".." || n.name == ".tvrnames" || n.type == DT_DIR) continue;
      std::string base;
      int32_t mask;
      const bool message = ParseMessageFileName(n.name, base, mask);
      if (messagesOnly && !message) continue;
      if (::unlinkat(dir.fd(), n.name.c_str(), 0) == 0) {
        changed = true;
        if (message) removed.push_back(base);
      } else if (errno == ENOENT) {
        changed = true;
      } else if (errno != EISDIR && errno != EPERM) {
        ++stays;
      } else {
        struct stat st;  // a directory the listing did not type
        if (fstatat(dir.fd(), n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) ++stays;
      }
    }
    if (!changed) return stays == 0;
  }
  return false;
}

// The name without the trailing separators IMAP allows ("Archive/").
std::string TrimSeparators(std::string name) {
  while (!name.empty() && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  return name;
}

}  // namespace

bool MoveFolderFiles(const std::string& oldDir, const std::string& newDir) {
  DIR* d = opendir(oldDir.c_str());
  if (d == nullptr) {
    platform::NoteShortage(errno);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  for (const std::string& n : names) {
    std::string from = platform::JoinPath(oldDir, n), to = platform::JoinPath(newDir, n);
    if (!platform::RenameNoReplace(from, to) && IsDirectory(from)) RenameFolderTree(from, to);
  }
  return true;
}

bool RenameFolderTree(const std::string& oldDir, const std::string& newDir) {
  if (oldDir.empty() || newDir.empty() || Exists(newDir)) return false;
  size_t slash = newDir.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    std::string parent = newDir.substr(0, slash);
    if (!IsDirectory(parent)) CreateDirectoryPath(parent);
    if (!IsDirectory(parent)) return false;
  }
  // renameat2 itself, not platform::RenameNoReplace: its link() fallback
  // cannot move a directory.
  if (renameat2(AT_FDCWD, oldDir.c_str(), AT_FDCWD, newDir.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != EXDEV) return false;
  if (mkdir(newDir.c_str(), 0755) != 0) return false;
  if (!MoveFolderFiles(oldDir, newDir)) return false;
  return rmdir(oldDir.c_str()) == 0;
}

FolderResult ImapCreateFolder(const ImapStoreSession& session, const std::string& folder) {
  std::string name = TrimSeparators(folder);
  if (name.empty()) return FolderResult::Refused;
  if (IsInboxName(name)) return FolderResult::Exists;
  std::string box, path;
  bool exists = false;
  if (!ImapMailboxDirectory(session.mailbox, box, true)) return FolderResult::Failed;
  if (!ResolveFolderPath(box, name, path, &exists)) return FolderResult::Refused;
  if (exists || Exists(path)) return FolderResult::Exists;
  CreateDirectoryPath(path);
  if (!IsDirectory(path)) return FolderResult::Failed;
  WriteFolderAttributes(path, ImapDefaultFolderAttributes, false);
  return FolderResult::Ok;
}

FolderResult ImapDeleteFolder(const ImapStoreSession& session, const std::string& folder) {
  std::string name = TrimSeparators(folder);
  if (name.empty() || IsInboxName(name)) return FolderResult::Refused;
  std::string box, path;
  bool exists = false;
  if (!ImapMailboxDirectory(session.mailbox, box, false)) return FolderResult::Missing;
  if (!ResolveFolderPath(box, name, path, &exists)) return FolderResult::Refused;
  if (!exists) return FolderResult::Missing;
  // The folder looked up is the one emptied, wherever its name leads
  // meanwhile.
  std::shared_ptr<const FolderDir> dir = FolderDir::Open(path);
  if (!dir) return FolderResult::Failed;
  const std::optional<bool> children = HasSubfolders(*dir);
  if (!children) return FolderResult::Failed;
  std::vector<std::string> removed;
  // What is done when the folder cannot be removed as asked.
  auto partly = [&] { return removed.empty() ? FolderResult::Failed : FolderResult::Partly; };

  if (*children) {
    // The name stays as the parent of its subfolders: its messages go, and
    // it can no longer be selected. A second DELETE has nothing to remove.
    // What is read and written is the folder held, through its directory:
    // a folder made under the name after the look below is not touched.
    const std::string held = dir->HeldPath();
    if ((ReadFolderAttributes(held) & ImapFolderNoselect) != 0) return FolderResult::Failed;
    const bool emptied = RemoveFiles(*dir, true, removed);
    ForgetCachedHeaders(path, removed);
    if (!dir->At(path)) return partly();
    RunFolderRemovalHook(path, FolderRemovalStep::Checked);
    if (!mailbox_names::RenewFolderIdentity(held) || !WriteFolderAttributes(held, ImapFolderNoselect, false))
      return partly();
    return emptied ? FolderResult::Ok : partly();
  }
  const bool emptied = RemoveFiles(*dir, false, removed);
  ForgetFolder(path);
  // The folder goes only while its name still leads to it, and only empty:
  // a message that arrived meanwhile keeps it (and is the user's).
  if (emptied && RemoveHeldFolder(*dir)) return FolderResult::Ok;
  // Another session's DELETE took it first.
  if (FolderRemoved(*dir)) return FolderResult::Ok;
  return partly();
}

FolderResult ImapRenameFolder(const ImapStoreSession& session, const std::string& oldFolder,
                              const std::string& newFolder) {
  std::string oldName = TrimSeparators(oldFolder), newName = TrimSeparators(newFolder);
  if (oldName.empty() || newName.empty() || IsInboxName(oldName) || IsInboxName(newName))
    return FolderResult::Refused;
  std::string box, oldPath, newPath;
  bool oldExists = false, newExists = false;
  if (!ImapMailboxDirectory(session.mailbox, box, false)) return FolderResult::Missing;
  if (!ResolveFolderPath(box, oldName, oldPath, &oldExists) ||
      !ResolveFolderPath(box, newName, newPath, &newExists))
    return FolderResult::Refused;
  if (!oldExists) return FolderResult::Missing;
  if (newExists || Exists(newPath)) return FolderResult::Exists;
  // Into itself ("a" to "a/b") would detach the tree from the mailbox.
  if (newPath.compare(0, oldPath.size() + 1, oldPath + "/") == 0) return FolderResult::Refused;
  // Renewed before the move too, so that no look at the new name finds the
  // tree's old values there even for a moment.
  if (!RenewTree(oldPath, 0)) return FolderResult::Failed;
  if (!RenameFolderTree(oldPath, newPath)) return FolderResult::Failed;
  ForgetFolder(oldPath);
  return RenewTree(newPath, 0) ? FolderResult::Ok : FolderResult::Failed;
}
