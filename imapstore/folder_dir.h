// A folder directory held open: the folder a command checked, whatever its
// name comes to lead to while the command runs.
//
// A session's selected folder is looked up by name when it is selected and
// its identity checked before each command; another session may rename it,
// make a new folder under its name and fill it while a long command runs.
// Every message file of the folder is therefore reached relative to its
// directory held open (openat, renameat, unlinkat, fstatat), never by a
// path looked up again: a command reads, flags and removes only files of
// the folder it checked, wherever that folder went. The path it was opened
// under still names it for the caches and the folder's lock, which are kept
// by name under the folder's identity.
//
// Threads: any; the object is immutable once made.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/files.h"

class FolderDir : public std::enable_shared_from_this<FolderDir> {
 public:
  // Opens the folder directory `path` (as the folder names resolve it: a
  // symbolic link inside the mailbox is followed). Null (errno set) when it
  // is no directory or cannot be opened.
  static std::shared_ptr<const FolderDir> Open(const std::string& path);
  // The directory `fd` (open, of any mode), opened under `path`. Null
  // (errno set) when it is no directory.
  static std::shared_ptr<const FolderDir> Adopt(const std::string& path, platform::UniqueFd fd);

  // The path it was opened under.
  const std::string& path() const { return path_; }
  // The directory, for the *at calls; valid while the object lives.
  int fd() const { return fd_.get(); }

  // Whether `path` leads to this very directory now. False with errno
  // ENOENT when nothing is there.
  bool At(const std::string& path) const;
  // Whether both hold the same directory.
  bool Same(const FolderDir& other) const { return Is(other.device_, other.inode_); }
  // Whether it is the directory of that device and inode.
  bool Is(uint64_t device, uint64_t inode) const { return device_ == device && inode_ == inode; }
  // A descriptor of its own for reading the directory's names (a reading
  // has a position of its own); empty when it cannot be had.
  platform::UniqueFd OpenForReading() const;
  // A path that leads to this very directory while the object lives,
  // wherever its name leads meanwhile (through /proc/self/fd), for the
  // calls that take a folder's path: what they do reaches the folder
  // held, never one made under its name since.
  std::string HeldPath() const;

 private:
  FolderDir(std::string path, platform::UniqueFd fd, dev_t device, ino_t inode);
  std::string path_;
  platform::UniqueFd fd_;
  dev_t device_;
  ino_t inode_;
};
