// Loopback sockets that own their ports. A port is a test's only while a
// socket holds it: a number read from a closed socket can be taken by any
// other process before a server binds it. So a test binds port 0, keeps
// the socket and hands it to the server (ChildProcess inherits it), or
// starts a program that must bind by itself again on another port when it
// finds its own taken (see dnsmasq.h).
#pragma once

#include <cstdint>
#include <string>

namespace tavrin_test {

class LoopbackSocket {
 public:
  // A TCP socket listening on `address` (127.0.0.0/8) at a port the system
  // chose; ok() is false when that fails.
  static LoopbackSocket Listening(const std::string& address = "127.0.0.1");
  // A TCP socket bound on `address` at a port the system chose but never
  // listening: while it is held, a connection to that port is refused. The
  // closed port a test connects to is its own too (any other port, even 1,
  // may have something behind it on the machine the test runs on).
  static LoopbackSocket Refusing(const std::string& address = "127.0.0.1");
  // A bound UDP socket, likewise.
  static LoopbackSocket Udp(const std::string& address = "127.0.0.1");
  // A UDP socket bound to `port` of a loopback address of the test's own
  // (see CandidateLoopbackAddress), for a peer that must be found at a fixed
  // port (a name server at 53); `address` tells which. Another address is
  // tried while the port is taken; ok() is false when none could be bound.
  static LoopbackSocket UdpAtFixedPort(uint16_t port, std::string& address);

  LoopbackSocket() = default;
  ~LoopbackSocket();
  LoopbackSocket(LoopbackSocket&& o) noexcept;
  LoopbackSocket& operator=(LoopbackSocket&& o) noexcept;
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }
  // Closes the socket (the port is free for anyone again).
  void Close();

 private:
  LoopbackSocket(int fd, uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A port free at this moment, for a program that can only bind by itself;
// start such a program again on another port when it reports its port
// taken. Never for a server the test could hand a socket to.
uint16_t CandidatePort(bool udp);

// A loopback address picked at random from 127.1.0.1 to 127.254.255.254,
// for a peer that must listen at a fixed port: a test that takes such an
// address is unlikely to meet another one there, and starts again on another
// address when it does.
std::string CandidateLoopbackAddress();

}  // namespace tavrin_test
