/*
 * Makes IPv4 sockets through the one helper Bind and wraps each descriptor, with the port it
 * really got, in a LoopbackSocket that closes it on destruction. A failure travels as descriptor
 * -1, so callers check ok() before they use fd() or port(). Ownership moves with the object, and
 * exactly one holder closes the descriptor.
 */
#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <utility>

namespace tavrin_test {
namespace {

// A socket of `type` bound to address:port (port 0: the system picks one;
// listening for TCP when `listening`); -1 on failure.
int Bind(int type, const std::string& address, uint16_t& port, bool listening = true) {
  // Close-on-exec: a program started with exec does not get this descriptor unless the flag is
  // cleared first.
  int s = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  socklen_t len = sizeof a;
  // The order matters: getsockname comes last because port 0 is replaced by a real number only in
  // bind. A datagram socket skips listen whatever `listening` says.
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      (type == SOCK_STREAM && listening && ::listen(s, 64) != 0) ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  // Written on success only; after a failure the caller's port stays as it was.
  port = ntohs(a.sin_port);
  return s;
}

}  // namespace

LoopbackSocket LoopbackSocket::Listening(const std::string& address) {
  uint16_t port = 0;
  int fd = Bind(SOCK_STREAM, address, port);
  return LoopbackSocket(fd, port);
}

LoopbackSocket LoopbackSocket::Refusing(const std::string& address) {
  uint16_t port = 0;
  int fd = Bind(SOCK_STREAM, address, port, false);
  return LoopbackSocket(fd, port);
}

LoopbackSocket LoopbackSocket::Udp(const std::string& address) {
  uint16_t port = 0;
  int fd = Bind(SOCK_DGRAM, address, port);
  return LoopbackSocket(fd, port);
}

LoopbackSocket LoopbackSocket::UdpAtFixedPort(uint16_t port, std::string& address) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    address = CandidateLoopbackAddress();
    // A fresh copy for each try, because Bind writes to its port argument.
    uint16_t bound = port;
    int fd = Bind(SOCK_DGRAM, address, bound);
    if (fd >= 0) return LoopbackSocket(fd, bound);
  }
  address.clear();
  return LoopbackSocket();
}

LoopbackSocket::~LoopbackSocket() { Close(); }

LoopbackSocket::LoopbackSocket(LoopbackSocket&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), port_(std::exchange(o.port_, 0)) {}

LoopbackSocket& LoopbackSocket::operator=(LoopbackSocket&& o) noexcept {
  // Without this test a self-move would close the very socket it should keep.
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
    port_ = std::exchange(o.port_, 0);
  }
  return *this;
}

void LoopbackSocket::Close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second Close, or the destructor after Close, do nothing; port() still returns the old
  // number.
  fd_ = -1;
}

std::string CandidateLoopbackAddress() {
  static std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> second(1, 254), third(0, 255), fourth(1, 254);
  return "127." + std::to_string(second(random)) + "." + std::to_string(third(random)) + "." +
         std::to_string(fourth(random));
}

uint16_t CandidatePort(bool udp) {
  uint16_t port = 0;
  int fd = Bind(udp ? SOCK_DGRAM : SOCK_STREAM, "127.0.0.1", port);
  // 0 tells the caller that no socket could be bound.
  if (fd < 0) return 0;
  ::close(fd);
  return port;
}

}  // namespace tavrin_test
