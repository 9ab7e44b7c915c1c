#include "platform/window_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/home.h"

namespace platform {
namespace {

bool SocketAddress(const std::string& path, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

int NewSocket() { return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

// Connects to a socket of this user at `path`: a file another user made
// there is nobody's window for us.
bool ConnectOwn(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) return false;
  sockaddr_un addr;
  if (!SocketAddress(path, addr)) return false;
  int fd = NewSocket();
  if (fd < 0) return false;
  // A local connect completes at once or fails: a full backlog (EAGAIN)
  // still means a live listener.
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  const bool live = rc == 0 || errno == EAGAIN;
  close(fd);
  return live;
}

}  // namespace

std::string WindowChannelPath(const std::string& program) {
  return JoinPath(TavrinRunDir(), program + "-" + std::to_string(geteuid()) + ".sock");
}

WindowChannel::~WindowChannel() { Close(); }

WindowChannel::Listen WindowChannel::Open(const std::string& path) {
  Close();
  sockaddr_un addr;
  if (!SocketAddress(path, addr)) return Listen::Failed;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) return Listen::Failed;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = NewSocket();
    if (fd < 0) return Listen::Failed;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      // Not connectable before listen(): the mode is right before anyone
      // can reach it.
      if (chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        close(fd);
        unlink(path.c_str());
        return Listen::Failed;
      }
      fd_ = fd;
      path_ = path;
      return Listen::Ok;
    }
    const int err = errno;
    close(fd);
    if (err != EADDRINUSE) return Listen::Failed;
    if (ConnectOwn(path)) return Listen::Taken;
    // Left by a program that ended (or not a socket of ours): replaced.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())) return Listen::Failed;
    unlink(path.c_str());
  }
  return Listen::Failed;
}

bool WindowChannel::TakeRequests() {
  bool any = false;
  for (;;) {
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return any;
    }
    close(c);
    any = true;
  }
}

void WindowChannel::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
  // Only our own socket: a later program's file at the same path would
  // have replaced ours only once ours was gone.
  unlink(path_.c_str());
  path_.clear();
}

bool RaiseChannelWindow(const std::string& path) { return ConnectOwn(path); }

}  // namespace platform
