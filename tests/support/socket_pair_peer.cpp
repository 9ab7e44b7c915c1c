/*
 * Plays the server side of a dialogue over a Unix socket pair: the client under test uses one
 * descriptor, a scripted function on a second thread the other. CloseFd sets a closed descriptor
 * to -1, so closing it again does nothing.
 */
#include "tests/support/socket_pair_peer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tavrin_test {

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

SocketPairPeer::SocketPairPeer() {
  int sv[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  client_ = sv[0];
  server_ = sv[1];
}

SocketPairPeer::~SocketPairPeer() {
  Join();
  CloseFd(client_);
  CloseFd(server_);
}

void SocketPairPeer::Start(std::function<void()> serve) { thread_ = std::thread(std::move(serve)); }

void SocketPairPeer::Join() {
  if (thread_.joinable()) {
    // Closing first gives a serve blocked in ReadLine its end of stream; joining first could wait
    // forever.
    CloseFd(client_);
    thread_.join();
  }
}

bool SocketPairPeer::ReadLine(std::string& line) {
  line.clear();
  char c;
  // Reading single bytes leaves what follows the CRLF in the socket: "a\r\nb" gives "a", and "b"
  // waits for the next call.
  while (read(server_, &c, 1) == 1) {
    line += c;
    if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) {
      line.resize(line.size() - 2);
      return true;
    }
  }
  return false;
}

void SocketPairPeer::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(server_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

void SocketPairPeer::SendBytewise(std::string_view bytes) {
  for (char c : bytes)
    if (write(server_, &c, 1) != 1) return;
}

void SocketPairPeer::CloseServer() { CloseFd(server_); }

}  // namespace tavrin_test
