#include "common/listen_reserve.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Sends `text` and the end of what the server sends; the client reads both
// once the descriptor is closed.
void Say(int fd, std::string_view text) {
  if (text.empty()) return;
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
}

}  // namespace

void SayAndClose(int fd, std::string_view text) {
  if (fd < 0) return;
  Say(fd, text);
  ::close(fd);
}

ListenReserve::ListenReserve() { Hold(); }

void ListenReserve::Hold() {
  if (!spare_) spare_ = platform::OpenFile("/dev/null", O_RDONLY);
  if (!source_) source_ = platform::OpenFile("/dev/null", O_RDONLY);
}

int ListenReserve::KeepAsReserve(int fd) {
  if (source_ && ::dup3(source_.get(), fd, O_CLOEXEC) == fd) return fd;
  ::close(fd);
  return -1;
}

namespace {

// One waiting client, or -1 (errno set); a client gone during its
// handshake is passed over.
int AcceptOne(int listenFd) {
  for (;;) {
    const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0 || (errno != EINTR && errno != ECONNABORTED)) return fd;
  }
}

}  // namespace

ListenReserve::Outcome ListenReserve::TurnAwayWaiting(int listenFd, std::string_view text, int most, int& told,
                                                      int& accepted) {
  told = 0;
  accepted = AcceptOne(listenFd);
  if (accepted >= 0) return Outcome::Room;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Outcome::NoneWaiting;
  // The reserve is given up only for a client that waits: meanwhile any
  // thread of the process may take the descriptor it frees.
  pollfd ready{listenFd, POLLIN, 0};
  if (::poll(&ready, 1, 0) == 0) return Outcome::NoneWaiting;
  Hold();
  if (!spare_) return Outcome::CannotTake;
  spare_.reset();
  int error = 0;
  int kept = -1;  // the last client told, become the reserve
  while (told < most) {
    if (kept >= 0) {
      ::close(kept);
      kept = -1;
    }
    const int fd = AcceptOne(listenFd);
    if (fd < 0) {
      error = errno;  // none waits (EAGAIN), or the freed descriptor went elsewhere
      break;
    }
    Say(fd, text);
    ++told;
    kept = KeepAsReserve(fd);
    if (::poll(&ready, 1, 0) == 0) break;  // nobody else waits: keep what is held
  }
  if (kept >= 0)
    spare_ = platform::UniqueFd(kept);
  else
    Hold();
  if (told > 0) return Outcome::Told;
  return error == EAGAIN || error == EWOULDBLOCK ? Outcome::NoneWaiting : Outcome::CannotTake;
}
