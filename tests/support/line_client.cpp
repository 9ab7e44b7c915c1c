/*
 * A TCP client that collects what the server sends in one buffer. Receive appends to it;
 * ReadUntilOneOf and Pending hand the whole buffer over and leave it empty, while ClosedByServer
 * only adds to it. Waits with a limit count down to one steady-clock deadline, however many pieces
 * arrive.
 */
#include "tests/support/line_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavrin_test {

LineClient::LineClient(int port, const std::string& address) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    // With -1 Send fails, and poll skips a negative descriptor, so reads wait out their limit and
    // return no text.
    fd_ = -1;
  }
}

LineClient::~LineClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool LineClient::Send(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. send may take only part of the text, hence the loop.
    ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string LineClient::ReadUntil(const std::string& ending, std::chrono::milliseconds limit) {
  return ReadUntilOneOf({ending}, limit);
}

int LineClient::Receive(int waitMs) {
  pollfd p{fd_, POLLIN, 0};
  // -1 means nothing came in time or poll failed, 0 that the connection ended or broke, and a
  // positive number the bytes added.
  if (::poll(&p, 1, waitMs) <= 0) return -1;
  char buf[8192];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  if (n <= 0) return 0;
  buffered_.append(buf, static_cast<size_t>(n));
  return static_cast<int>(n);
}

std::string LineClient::ReadUntilOneOf(const std::vector<std::string>& endings, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  // An ending counts only at the very end of the buffer: "250 ok\r\n" matches "\r\n", but "250
  // ok\r\n2" does not and reading goes on.
  auto done = [&] {
    for (const std::string& ending : endings)
      if (buffered_.size() >= ending.size() &&
          buffered_.compare(buffered_.size() - ending.size(), ending.size(), ending) == 0)
        return true;
    return false;
  };
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0 || Receive(static_cast<int>(left)) <= 0) break;
  }
  std::string out;
  // Handed over also after a timeout or a close, so the caller must check whether the ending is
  // there.
  out.swap(buffered_);
  return out;
}

std::string LineClient::Ask(const std::string& text, const std::string& ending) {
  if (!Send(text)) return std::string();
  return ReadUntil(ending);
}

bool LineClient::ClosedByServer(std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return false;
    // Data arriving before the close stays buffered for a later read, and the wait goes on with
    // the time left.
    int got = Receive(static_cast<int>(left));
    if (got == 0) return true;
    if (got < 0) return false;
  }
}

std::string LineClient::Pending() {
  // A zero wait takes only what has already arrived.
  while (Receive(0) > 0) {
  }
  std::string out;
  out.swap(buffered_);
  return out;
}

}  // namespace tavrin_test
