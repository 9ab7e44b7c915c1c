#include "userdb/flatfile_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace userdb {

LockedFile::~LockedFile() { Close(); }

namespace {
// True when `path` still names the file open as `fd`.
bool StillNamed(int fd, const std::string& path) {
  struct stat open, named;
  return ::fstat(fd, &open) == 0 && ::stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}
}  // namespace

bool LockedFile::Open(const std::string& path, int flags, Lock lock, const std::string& below) {
  Close();
  // The maintenance tools replace a table's files by renaming new ones over
  // them while they hold the lock. A caller that waited for the lock on the
  // file just replaced would otherwise read or write a file no name leads
  // to any more (and lose what it writes): it opens the name again.
  for (;;) {
    platform::UniqueFd fd = below.empty() ? platform::OpenFile(path, flags, kStoreFileMode)
                                          : platform::OpenFileBelow(below, path, flags, kStoreFileMode);
    if (!fd) return false;
    int op = lock == Lock::Shared ? LOCK_SH : LOCK_EX;
    int rc;
    do {
      rc = ::flock(fd.get(), op);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return false;
    if (!StillNamed(fd.get(), path)) continue;  // a removed name fails to open next time round
    fd_ = std::move(fd);
    return true;
  }
}

// Closing the last descriptor of the open file releases the lock.
void LockedFile::Close() { fd_.reset(); }

int64_t LockedFile::Size() const {
  struct stat st;
  if (!fd_ || ::fstat(fd_.get(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool ReadExact(int fd, void* buf, size_t n, int64_t offset) {
  if (offset < 0) return false;
  char* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) {
      errno = 0;  // the end of the file, no failure
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

bool WriteExact(int fd, const void* buf, size_t n, int64_t offset) {
  if (offset < 0 || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) return false;
  return platform::WriteAll(fd, buf, n);
}

}  // namespace userdb
