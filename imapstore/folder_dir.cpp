/*
 * Ties an open directory to its device and inode, so that a later look can tell whether a name
 * still leads to it. Open passes its descriptor to Adopt, which reads the identity from the
 * descriptor and not from the path.
 */
#include "imapstore/folder_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/shortage.h"

FolderDir::FolderDir(std::string path, platform::UniqueFd fd, dev_t device, ino_t inode)
    : path_(std::move(path)), fd_(std::move(fd)), device_(device), inode_(inode) {}

std::shared_ptr<const FolderDir> FolderDir::Open(const std::string& path) {
  // O_PATH: only a place to work from, so it needs no right to read the
  // directory and holds nothing open in it.
  platform::UniqueFd fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    platform::NoteShortage(errno);
    return nullptr;
  }
  return Adopt(path, std::move(fd));
}

std::shared_ptr<const FolderDir> FolderDir::Adopt(const std::string& path, platform::UniqueFd fd) {
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0) return nullptr;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return nullptr;
  }
  return std::shared_ptr<const FolderDir>(new FolderDir(path, std::move(fd), st.st_dev, st.st_ino));
}

bool FolderDir::At(const std::string& path) const {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (st.st_dev == device_ && st.st_ino == inode_) return true;
  // Sets this case apart from ENOENT: ImapCheckSelectedFolder reports EEXIST as a changed folder
  // and ENOENT as a gone one.
  errno = EEXIST;
  return false;
}

platform::UniqueFd FolderDir::OpenForReading() const {
  // An O_PATH descriptor cannot list names, so "." is opened anew relative to it, without a lookup
  // by path.
  platform::UniqueFd fd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) platform::NoteShortage(errno);
  return fd;
}

std::string FolderDir::HeldPath() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }
