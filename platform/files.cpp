// Whole-file writes that a reader never sees half done: temp file in the same
// directory (rename is only atomic within one file system), every write
// checked, fsync, rename, fsync of the directory so the rename itself
// survives a crash.
//
// The fault seam costs one atomic load per operation while nothing is
// armed; the path filter (a readlink per descriptor) only runs while a
// fault waits.
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/shortage.h"

namespace platform {

namespace {

std::atomic<unsigned> g_tempCounter{0};

std::atomic<int> g_faultStep{static_cast<int>(FileFault::None)};
std::atomic<int> g_faultErr{0};
std::atomic<int> g_faultSkip{0};
std::mutex g_faultPathMutex;  // guards g_faultPath and g_hook
std::string g_faultPath;
std::function<void(FileFault, const std::string&)> g_hook;
std::atomic<bool> g_hookSet{false};
std::atomic<bool> g_noReplaceLacking{false};

void RunHook(FileFault step, const char* path) {
  if (!g_hookSet.load() || !path) return;
  std::function<void(FileFault, const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_faultPathMutex);
    hook = g_hook;
  }
  if (hook) hook(step, path);
}


// True (errno set) when the injected fault hits this operation on `path`
// (or, when `path` is null, on descriptor `fd`).
bool Injected(FileFault step, const char* path, int fd = -1) {
  if (step == FileFault::Create || step == FileFault::Rename) RunHook(step, path);
  if (g_faultStep.load() != static_cast<int>(step)) return false;
  {
    std::lock_guard<std::mutex> lock(g_faultPathMutex);
    if (!g_faultPath.empty()) {
      std::string p = path ? std::string(path) : DescriptorPath(fd);
      if (p.find(g_faultPath) == std::string::npos) return false;
    }
  }
  if (g_faultSkip.fetch_sub(1) > 0) return false;
  int expected = static_cast<int>(step);
  if (!g_faultStep.compare_exchange_strong(expected, static_cast<int>(FileFault::None))) return false;
  // Noted as the real failure would be: an injected EMFILE is a shortage.
  errno = NoteShortage(g_faultErr.load());
  return true;
}

bool InjectedFd(FileFault step, int fd) { return Injected(step, nullptr, fd); }

void SetErr(std::string* err, const char* step, const std::string& path, int e) {
  if (err) *err = std::string(step) + " " + path + ": " + strerror(e);
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

}  // namespace

std::string DescriptorPath(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char buf[4096];
  ssize_t n = readlink(link, buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool UniqueFd::Close() noexcept {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close() fails; never retry.
  return ::close(fd) == 0;
}

UniqueFd OpenFile(const std::string& path, int flags, unsigned mode) {
  if (Injected((flags & O_CREAT) != 0 ? FileFault::Create : FileFault::Open, path.c_str())) return UniqueFd();
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) NoteShortage(errno);
  return UniqueFd(fd);
}

UniqueFd OpenFileBelow(const std::string& folder, const std::string& path, int flags, unsigned mode) {
  std::string base = folder;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string prefix = base == "/" ? base : base + "/";
  if (base.empty() || path.compare(0, prefix.size(), prefix) != 0) {
    errno = EXDEV;
    return UniqueFd();
  }
  std::vector<std::string> parts;
  for (size_t p = prefix.size(); p < path.size();) {
    size_t e = path.find('/', p);
    if (e == std::string::npos) e = path.size();
    std::string part = path.substr(p, e - p);
    if (part == "..") {
      errno = EXDEV;
      return UniqueFd();
    }
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    p = e + 1;
  }
  if (parts.empty()) {
    errno = EISDIR;
    return UniqueFd();
  }
  if (Injected((flags & O_CREAT) != 0 ? FileFault::Create : FileFault::Open, path.c_str())) return UniqueFd();
  auto opened = [](int fd) {
    if (fd < 0) NoteShortage(errno);
    return UniqueFd(fd);
  };
  // The folder itself is reached as named (links and all); below it each
  // step is taken from the folder opened before, and a link is no step.
  int fd;
  do {
    fd = ::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  UniqueFd at = opened(fd);
  for (size_t i = 0; at && i + 1 < parts.size(); ++i) {
    do {
      fd = ::openat(at.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    at = opened(fd);
  }
  if (!at) return UniqueFd();
  do {
    fd = ::openat(at.get(), parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return opened(fd);
}

UniqueFd CreateUniqueFile(const std::string& dir, const std::string& prefix, std::string& name) {
  std::string pattern = (dir == "/" ? "" : dir) + "/" + prefix + "XXXXXX";
  if (Injected(FileFault::Create, pattern.c_str())) return UniqueFd();
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    NoteShortage(errno);
    return UniqueFd();
  }
  ::fchmod(fd, 0600);
  name = pattern;
  return UniqueFd(fd);
}

// Moves `size` bytes with `step` (a read or write of what is left at an
// offset into the data; the number it moved, or -1) until all are moved:
// short steps and EINTR go on; a step that moves nothing fails with
// `endErrno`. `write` steps take the seam's Write fault first.
namespace {

template <class Step>
bool MoveAll(int fd, size_t size, bool write, int endErrno, Step step) {
  if (fd < 0) {
    errno = EBADF;
    return false;
  }
  size_t done = 0;
  while (done < size) {
    if (write && InjectedFd(FileFault::Write, fd)) return false;
    ssize_t n = step(done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = endErrno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  return MoveAll(fd, size, true, EIO, [&](size_t at, size_t left) { return ::write(fd, p + at, left); });
}

bool WriteAllAt(int fd, const void* data, size_t size, off_t offset) {
  const char* p = static_cast<const char*>(data);
  return MoveAll(fd, size, true, EIO, [&](size_t at, size_t left) {
    return ::pwrite(fd, p + at, left, offset + static_cast<off_t>(at));
  });
}

bool ReadAllAt(int fd, void* buffer, size_t size, off_t offset) {
  char* p = static_cast<char*>(buffer);
  return MoveAll(fd, size, false, ENODATA, [&](size_t at, size_t left) {
    return ::pread(fd, p + at, left, offset + static_cast<off_t>(at));
  });
}

bool AllocateFile(int fd, off_t size) {
  if (InjectedFd(FileFault::Write, fd)) return false;
  int e;
  do {
    e = ::posix_fallocate(fd, 0, size);
  } while (e == EINTR);
  if (e == 0) return true;
  errno = e;
  return false;
}

bool ReadUpTo(int fd, std::string& out, size_t size) {
  if (InjectedFd(FileFault::Read, fd)) {
    out.clear();
    return false;
  }
  out.assign(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd, out.data() + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return false;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return true;
}

ssize_t ReadAtNoWait(int fd, void* buffer, size_t size, off_t offset) {
  struct iovec piece{buffer, size};
  ssize_t n;
  do {
    n = ::preadv2(fd, &piece, 1, offset, RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  return n;
}

bool CopyFileData(int source, int64_t offset, int target, int64_t* copied) {
  if (copied) *copied = 0;
  char buf[32768];
  for (int64_t at = offset;;) {
    ssize_t n = ::pread(source, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    if (!WriteAll(target, buf, static_cast<size_t>(n))) return false;
    at += n;
    if (copied) *copied += n;
  }
}

UniqueFd CreateUnnamedFile(const std::string& dir) {
  if (Injected(FileFault::Create, dir.c_str())) return UniqueFd();
  // Naming one later goes through /proc (linkat with AT_EMPTY_PATH would
  // need a privilege the services may lack).
  static const bool namable = ::access("/proc/self/fd", X_OK) == 0;
  if (!namable) {
    errno = EOPNOTSUPP;
    return UniqueFd();
  }
  int fd;
  do {
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Kernels and file systems without it say so in several ways.
    if (errno == EISDIR || errno == EINVAL || errno == ENOTSUP) errno = EOPNOTSUPP;
    NoteShortage(errno);
    return UniqueFd();
  }
  ::fchmod(fd, 0600);
  return UniqueFd(fd);
}

bool NameUnnamedFile(int fd, const std::string& to) {
  if (Injected(FileFault::Rename, to.c_str())) return false;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool SyncFile(int fd) {
  if (InjectedFd(FileFault::Sync, fd)) return false;
  return ::fsync(fd) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
  if (Injected(FileFault::Rename, to.c_str())) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RenameExclusiveAt(int dirFd, const std::string& from, const std::string& to) {
  if (Injected(FileFault::Rename, to.c_str())) return false;
  if (g_noReplaceLacking.load()) {
    errno = EINVAL;
    return false;
  }
  return ::renameat2(dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0;
}

bool RenameExclusive(const std::string& from, const std::string& to) {
  return RenameExclusiveAt(AT_FDCWD, from, to);
}

bool RenameNoReplace(const std::string& from, const std::string& to) {
  if (RenameExclusive(from, to)) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // File systems without RENAME_NOREPLACE: link() refuses an existing name too.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

bool AppendToFile(const std::string& path, std::string_view data, unsigned mode) {
  UniqueFd fd = OpenFile(path, O_WRONLY | O_APPEND | O_CREAT, mode);
  if (!fd) return false;
  bool ok = WriteAll(fd.get(), data);
  return fd.Close() && ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode, std::string* err) {
  std::string dir = DirectoryOf(path);
  size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The name starts with ".tmp." and ends in digits, so neither "*.out" nor
  // "*.in" nor ListDir takes it for a finished file.
  std::string tmp = (dir == "/" ? "" : dir) + "/.tmp." + base + "." + std::to_string(getpid()) + "." +
                    std::to_string(g_tempCounter.fetch_add(1));
  UniqueFd fd = OpenFile(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!fd) {
    SetErr(err, "create", tmp, errno);
    return false;
  }
  auto fail = [&](const char* step, int e) {
    fd.reset();
    unlink(tmp.c_str());
    SetErr(err, step, tmp, e);
    return false;
  };
  if (!WriteAll(fd.get(), data.data(), data.size())) return fail("write", errno);
  if (fchmod(fd.get(), static_cast<mode_t>(mode)) != 0) return fail("chmod", errno);
  if (!SyncFile(fd.get())) return fail("fsync", errno);
  if (!fd.Close()) return fail("close", errno);
  if (!RenameFile(tmp, path)) {
    int e = errno;
    unlink(tmp.c_str());
    SetErr(err, "rename", path, e);
    return false;
  }
  SyncPath(dir);
  return true;
}

ExclusiveFileLock::ExclusiveFileLock(const std::string& path) : fd_(OpenFile(path, O_RDWR | O_CREAT, 0644)) {
  if (fd_) {
    while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
}

void SetFileFaultForTest(FileFault step, int err, int skip, const std::string& pathPart) {
  g_faultStep.store(static_cast<int>(FileFault::None));
  g_faultErr.store(err);
  g_faultSkip.store(skip);
  {
    std::lock_guard<std::mutex> lock(g_faultPathMutex);
    g_faultPath = pathPart;
  }
  g_faultStep.store(static_cast<int>(step));
}

void ClearFileFaultForTest() { g_faultStep.store(static_cast<int>(FileFault::None)); }

void SetNoReplaceRenameLackingForTest(bool lacking) { g_noReplaceLacking.store(lacking); }

void SetFileHookForTest(std::function<void(FileFault step, const std::string& path)> hook) {
  std::lock_guard<std::mutex> lock(g_faultPathMutex);
  g_hookSet.store(static_cast<bool>(hook));
  g_hook = std::move(hook);
}

bool ReadFile(const std::string& path, std::string& out) {
  UniqueFd fd = OpenFile(path, O_RDONLY);
  if (!fd) return false;
  std::string data;
  std::string block;
  for (;;) {
    if (!ReadUpTo(fd.get(), block, 65536)) return false;
    if (block.empty()) break;
    data += block;
  }
  out.swap(data);
  return true;
}

bool SyncPath(const std::string& path) {
  UniqueFd fd = OpenFile(path, O_RDONLY);
  if (!fd) return false;
  return ::fsync(fd.get()) == 0;
}

long long FreeDiskBytes(const std::string& path) {
  struct statvfs s;
  if (statvfs(path.c_str(), &s) != 0) return -1;
  return static_cast<long long>(s.f_bavail) * static_cast<long long>(s.f_frsize);
}

}  // namespace platform
