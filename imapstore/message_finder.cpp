#include "imapstore/message_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "common/mailbox_names.h"
#include "common/stored_message.h"
#include "imapstore/folder_store.h"
#include "imapstore/waiting.h"
#include "platform/directory_names.h"
#include "platform/files.h"
#include "platform/home.h"

MessageFinder::MessageFinder(std::shared_ptr<const FolderDir> dir) : dir_(std::move(dir)) {}

bool MessageFinder::Read() {
  read_ = false;
  masks_.clear();
  if (!dir_) return false;
  const int64_t started = FolderStampClockNs();
  if (!ReadFolderStamp(dir_->fd(), stamp_)) return false;
  settled_ = FolderStampSettled(stamp_, started);
  platform::UniqueFd dir = dir_->OpenForReading();
  std::vector<platform::DirectoryName> names;
  if (!dir || !platform::ReadDirectoryNames(dir.get(), names)) return false;
  // The first name in name order counts where a race left two files of one
  // message, as in the scan.
  std::unordered_map<std::string, std::string> first;
  std::string base;
  int32_t mask;
  for (const platform::DirectoryName& n : names) {
    if (n.type != DT_REG && n.type != DT_UNKNOWN) continue;
    if (!ParseMessageFileName(n.name, base, mask)) continue;
    struct stat st;
    if (n.type == DT_UNKNOWN &&
        (fstatat(dir.get(), n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)))
      continue;
    auto [it, added] = first.try_emplace(base, n.name);
    if (!added && it->second <= n.name) continue;
    it->second = n.name;
    masks_[base] = mask;
  }
  read_ = true;
  return true;
}

bool MessageFinder::Vouches() {
  FolderStamp now;
  return read_ && settled_ && ReadFolderStamp(dir_->fd(), now) && now == stamp_;
}

bool MessageFinder::ReadMasks(std::unordered_map<std::string, int32_t>& masks) {
  if (!dir_) return false;
  bool read = false;
  // While no message changes its name: a message renamed for its flags
  // meanwhile could be missed under both names, and taken for removed.
  // The lock is the held folder's, wherever its name leads by now.
  mailbox_names::UnderSharedFolderLock(dir_->HeldPath(), [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    read = Read();
    if (read) masks = masks_;
    return read;
  });
  return read;
}

bool MessageFinder::FindHeld(const std::string& baseName, int32_t& mask, const FileUse& use, bool trust) {
  // Nothing changes a name now: a name missed here is missed in earnest.
  if (use(mask)) return true;
  if (read_) {
    auto it = masks_.find(baseName);
    if (it == masks_.end()) return false;  // removed before that reading
    if (it->second != mask && (trust || use(it->second))) {
      mask = it->second;
      return true;
    }
    // Missed under the name this reading gave: renamed again since, when
    // the folder shows a change.
    if (Vouches()) return false;
  }
  if (!Read()) return false;
  auto it = masks_.find(baseName);
  if (it == masks_.end() || it->second == mask || (!trust && !use(it->second))) return false;
  mask = it->second;
  return true;
}

bool MessageFinder::Find(const std::string& baseName, int32_t& mask, const FileUse& use, bool trust) {
  if (!dir_) return false;
  if (use(mask)) return true;
  {
    // Most misses are answered by the reading made for the first: the
    // message renamed once since the table was made.
    std::lock_guard<std::mutex> lock(mutex_);
    if (read_) {
      auto it = masks_.find(baseName);
      if (it == masks_.end()) return false;
      if (it->second != mask && (trust || use(it->second))) {
        mask = it->second;
        return true;
      }
    }
  }
  // Looking for it while no name changes may wait (waiting.h).
  if (WouldWait()) return false;
  bool found = false;
  // The lock is the held folder's, wherever its name leads by now.
  mailbox_names::UnderSharedFolderLock(dir_->HeldPath(), [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    found = FindHeld(baseName, mask, use, trust);
    return true;
  });
  return found;
}

bool MessageFinder::Find(const std::string& baseName, int32_t& mask, const FileUse& use) {
  return Find(baseName, mask, use, false);
}

bool MessageFinder::FindHolding(const std::string& baseName, int32_t& mask, const FileUse& use) {
  if (!dir_) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return FindHeld(baseName, mask, use, false);
}

bool MessageFinder::Locate(const std::string& baseName, int32_t& mask) {
  if (!dir_) return false;
  auto here = [&](int32_t m) {
    struct stat st;
    return fstatat(dir_->fd(), MessageFileName(baseName, m).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st.st_mode);
  };
  return Find(baseName, mask, here, true);
}

platform::UniqueFd MessageFinder::Open(const std::string& baseName, int32_t& mask, bool* present) {
  platform::UniqueFd fd;
  int err = 0;
  auto open = [&](int32_t m) {
    fd = OpenStoredMessage(dir_->fd(), MessageFileName(baseName, m));
    err = fd ? 0 : errno;
    return fd || err != ENOENT;
  };
  const bool found = Find(baseName, mask, open);
  if (present) *present = found;
  if (!fd) errno = found ? err : ENOENT;
  return fd;
}
