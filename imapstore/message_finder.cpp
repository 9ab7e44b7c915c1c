#include "imapstore/message_finder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <utility>
#include <vector>

#include "common/mailbox_names.h"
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
  // While no message changes its name: a message renamed for its flags
  // meanwhile could be missed under both names, and taken for removed.
  // The lock is the held folder's, wherever its name leads by now.
  auto read = [&] { return platform::ReadDirectoryNames(dir.get(), names); };
  if (!dir || !mailbox_names::UnderSharedFolderLock(dir_->HeldPath(), read)) return false;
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

bool MessageFinder::ReadMasks(std::unordered_map<std::string, int32_t>& masks) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!Read()) return false;
  masks = masks_;
  return true;
}

bool MessageFinder::Locate(const std::string& baseName, int32_t& mask) {
  if (!dir_) return false;
  struct stat st;
  if (fstatat(dir_->fd(), MessageFileName(baseName, mask).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode))
    return true;
  // Reading the folder's names may wait (waiting.h).
  if (WouldWait()) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!read_ && !Read()) return false;
  auto it = masks_.find(baseName);
  if (it == masks_.end()) return false;
  if (it->second != mask) {
    mask = it->second;
    return true;
  }
  // Missed under the name this reading gave: renamed again since, when the
  // folder shows a change.
  FolderStamp now;
  if (settled_ && ReadFolderStamp(dir_->fd(), now) && now == stamp_) return false;
  if (!Read()) return false;
  it = masks_.find(baseName);
  if (it == masks_.end() || it->second == mask) return false;
  mask = it->second;
  return true;
}
