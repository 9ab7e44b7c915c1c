// Whole-file writes that a reader never sees half done: temp file in the same
// directory (rename is only atomic within one file system), every write
// checked, fsync, rename, fsync of the directory so the rename itself
// survives a crash.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

std::atomic<unsigned> g_tempCounter{0};

std::atomic<int> g_faultStep{static_cast<int>(FileFault::None)};
std::atomic<int> g_faultErr{0};
std::atomic<int> g_faultSkip{0};

// True (errno set) when the injected fault hits this operation.
bool Injected(FileFault step) {
  if (g_faultStep.load() != static_cast<int>(step)) return false;
  if (g_faultSkip.fetch_sub(1) > 0) return false;
  int expected = static_cast<int>(step);
  if (!g_faultStep.compare_exchange_strong(expected, static_cast<int>(FileFault::None))) return false;
  errno = g_faultErr.load();
  return true;
}

void SetErr(std::string* err, const char* step, const std::string& path, int e) {
  if (err) *err = std::string(step) + " " + path + ": " + strerror(e);
}

}  // namespace

bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode, std::string* err) {
  size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name starts with ".tmp." and ends in digits, so neither "*.out" nor
  // "*.in" nor ListDir takes it for a finished file.
  std::string tmp = (dir == "/" ? "" : dir) + "/.tmp." + base + "." + std::to_string(getpid()) + "." +
                    std::to_string(g_tempCounter.fetch_add(1));
  int fd = Injected(FileFault::Create) ? -1 : open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetErr(err, "create", tmp, errno);
    return false;
  }
  auto fail = [&](const char* step, int e) {
    close(fd);
    unlink(tmp.c_str());
    SetErr(err, step, tmp, e);
    return false;
  };
  if (!WriteAll(fd, data.data(), data.size())) return fail("write", errno);
  if (fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  if (Injected(FileFault::Sync) || fsync(fd) != 0) return fail("fsync", errno);
  if (close(fd) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    SetErr(err, "close", tmp, e);
    return false;
  }
  if (Injected(FileFault::Rename) || rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    unlink(tmp.c_str());
    SetErr(err, "rename", path, e);
    return false;
  }
  SyncPath(dir);
  return true;
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    if (Injected(FileFault::Write)) return false;
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

ExclusiveFileLock::ExclusiveFileLock(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ >= 0) {
    while (flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

ExclusiveFileLock::~ExclusiveFileLock() {
  if (fd_ >= 0) close(fd_);  // closing releases the lock
}

void SetFileFaultForTest(FileFault step, int err, int skip) {
  g_faultStep.store(static_cast<int>(FileFault::None));
  g_faultErr.store(err);
  g_faultSkip.store(skip);
  g_faultStep.store(static_cast<int>(step));
}

void ClearFileFaultForTest() { g_faultStep.store(static_cast<int>(FileFault::None)); }

bool ReadFile(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof(buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  out.swap(data);
  return true;
}

bool SyncPath(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

long long FreeDiskBytes(const std::string& path) {
  struct statvfs s;
  if (statvfs(path.c_str(), &s) != 0) return -1;
  return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
}

}  // namespace platform
