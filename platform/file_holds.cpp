#include "platform/file_holds.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform {

namespace {

std::mutex g_hookMutex;
std::function<void(const std::string&)> g_hook;
std::atomic<bool> g_hookSet{false};

void RunHoldHook(const std::string& path) {
  if (!g_hookSet.load()) return;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_hook;
  }
  if (hook) hook(path);
}

int Flock(int fd, int operation) {
  int r;
  do {
    r = ::flock(fd, operation | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r;
}

// A maker makes a handful at most before one is its own: a sweep takes
// each file only once.
constexpr int kMakeAttempts = 16;

}  // namespace

bool HoldFile(int fd) { return Flock(fd, LOCK_EX) == 0; }

bool HeldByAnother(const std::string& path) {
  UniqueFd fd = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  return fd && Flock(fd.get(), LOCK_SH) != 0 && errno == EWOULDBLOCK;
}

UniqueFd CreateHeldFile(const std::function<UniqueFd(std::string& name)>& make, std::string& name) {
  for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
    UniqueFd fd = make(name);
    if (!fd) return fd;
    RunHoldHook(name);
    if (!HoldFile(fd.get())) {
      // A sweep holds it to remove it; it is the sweep's.
      if (errno == EWOULDBLOCK) continue;
      return fd;  // no locks here at all
    }
    // Removed before the hold: a name nobody finds.
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_nlink > 0) return fd;
  }
  name.clear();
  errno = EAGAIN;
  return UniqueFd();
}

SweepHold::SweepHold(const std::string& path) : path_(path) {
  RunHoldHook(path);
  UniqueFd fd = OpenFile(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  struct stat held {};
  if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) return;
  if (!HoldFile(fd.get())) {
    heldByAnother_ = errno == EWOULDBLOCK;
    return;
  }
  // The name may have been removed, or given to another file, between the
  // open and the hold.
  struct stat named {};
  if (::fstat(fd.get(), &held) != 0 || held.st_nlink == 0 || ::lstat(path.c_str(), &named) != 0 ||
      named.st_dev != held.st_dev || named.st_ino != held.st_ino)
    return;
  fd_ = std::move(fd);
}

bool SweepHold::Remove() { return held() && ::unlink(path_.c_str()) == 0; }

bool RemoveUnheldFile(const std::string& path, const std::function<bool(int fd)>& stillLeft) {
  SweepHold hold(path);
  return hold.held() && (!stillLeft || stillLeft(hold.fd())) && hold.Remove();
}

void SetHoldHookForTest(std::function<void(const std::string& path)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_hookSet.store(static_cast<bool>(hook));
  g_hook = std::move(hook);
}

}  // namespace platform
