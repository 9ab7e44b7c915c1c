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
  const std::string made = path + "." + std::to_string(getpid()) + ".new";
  if (!SocketAddress(path, addr) || !SocketAddress(made, addr)) return Listen::Failed;
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirs(path.substr(0, slash))) return Listen::Failed;
  // The socket is made under a name of this process and linked to its
  // own name only once it listens with its mode set: whoever finds the
  // name can connect. The link fails where the name is taken, so of two
  // programs starting at once one listens and the other asks it.
  unlink(made.c_str());
  int fd = NewSocket();
  if (fd < 0) return Listen::Failed;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || chmod(made.c_str(), 0600) != 0 ||
      listen(fd, 8) != 0) {
    close(fd);
    unlink(made.c_str());
    return Listen::Failed;
  }
  Listen result = Listen::Failed;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (link(made.c_str(), path.c_str()) == 0) {
      result = Listen::Ok;
      break;
    }
    if (errno != EEXIST) break;
    if (ConnectOwn(path)) {
      result = Listen::Taken;
      break;
    }
    // Left by a program that ended: replaced. Anything else is left alone.
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && (!S_ISSOCK(st.st_mode) || st.st_uid != geteuid())) break;
    unlink(path.c_str());
  }
  unlink(made.c_str());
  if (result != Listen::Ok) {
    close(fd);
    return result;
  }
  fd_ = fd;
  path_ = path;
  return Listen::Ok;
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
