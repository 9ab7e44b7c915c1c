/*
 * Client side of a TCP dialogue with a remote server: name lookup, connection, buffered reading
 * and sending. The dotted text that ResolveRemoteHost writes is the form ConnectRemoteHost takes.
 * RemoteReader keeps whatever arrived beyond the current request in its buffer, so once it has
 * read from a socket, later reads must go through the same reader. Failures come back as false or
 * an empty descriptor.
 */
#include "collect/remote_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/settings.h"
#include "common/sockline.h"
#include "platform/clock.h"

namespace {

// Monotonic, so a change of the wall clock cannot stretch or shorten the connect limit.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ResolveRemoteHost(const std::string& host, std::string& dotted, std::string& peerText) {
  in_addr a{};
  if (inet_pton(AF_INET, host.c_str(), &a) == 1) {
    dotted = host;
    peerText = host + " (" + host + ")";
    return true;
  }
  addrinfo hints{};
  // IPv4 only: the cast to sockaddr_in below depends on it.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  // Copied before freeaddrinfo releases the list that holds the name.
  std::string official = found->ai_canonname ? found->ai_canonname : host;
  freeaddrinfo(found);
  dotted = text;
  peerText = host + " (" + official + " [" + dotted + "])";
  return true;
}

platform::UniqueFd ConnectRemoteHost(const std::string& dotted, int32_t port,
                                     const std::function<bool()>& stopping) {
  auto server = GetServerSettings();
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, dotted.c_str(), &to.sin_addr) != 1) return {};
  // The port stays 0, so bind lets the kernel choose the local one.
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_ANY);
  if ((server->Flags & SysFlagSpecialIp) && inet_pton(AF_INET, server->UseSpecialIP.c_str(), &from.sin_addr) != 1)
    return {};
  const int64_t limitMs = (server->ConnectTimeout > 0 ? server->ConnectTimeout : 90) * int64_t{1000};
  const int64_t start = SteadyMs();
  for (;;) {
    // Each attempt gets a new socket, as one whose connect failed is not portably reusable.
    platform::UniqueFd sock(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!sock || bind(sock.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return {};
    // Bounded by one retry period, so an address that swallows SYNs does
    // not block for the kernel's minutes.
    int fl = fcntl(sock.get(), F_GETFL, 0);
    fcntl(sock.get(), F_SETFL, fl | O_NONBLOCK);
    int rc = connect(sock.get(), reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{sock.get(), POLLOUT, 0};
      rc = -1;
      // Poll also reports a refused connection as ready; SO_ERROR tells the two apart.
      if (poll(&p, 1, 1000) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == 0) rc = 0;
      }
    }
    if (rc == 0) {
      // Back to the original flags, so the caller does not inherit the non-blocking mode.
      fcntl(sock.get(), F_SETFL, fl);
      return sock;
    }
    sock.reset();
    // Checked only after a failed attempt, so at least one is made, and the last may end about two
    // seconds past the limit.
    if ((stopping && stopping()) || SteadyMs() - start >= limitMs) return {};
    platform::SleepMs(1000);
  }
}

RemoteReader::RemoteReader(int sock) : sock_(sock) {
  int32_t seconds = GetServerSettings()->CommandTimeout;
  // Bounds each wait for data, not a whole line or literal.
  timeoutMs_ = (seconds > 0 ? seconds : 30) * 1000;
}

bool RemoteReader::Fill() {
  pollfd p{sock_, POLLIN, 0};
  int rc;
  do {
    rc = poll(&p, 1, timeoutMs_);
  } while (rc < 0 && errno == EINTR);
  // 0 is a time-out; below, 0 from recv means the peer closed.
  if (rc <= 0) return false;
  char buf[16384];
  ssize_t n;
  do {
    n = recv(sock_, buf, sizeof buf, 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  buffered_.append(buf, static_cast<size_t>(n));
  return true;
}

bool RemoteReader::ReadLine(std::string& line, size_t maxLength) {
  size_t searched = 0;
  for (;;) {
    // Steps back one byte in case CR and LF came in separate reads: with "OK\r" searched is 3, and
    // the search resumes at 2.
    size_t end = buffered_.find("\r\n", searched > 0 ? searched - 1 : 0);
    if (end != std::string::npos) {
      // The bound includes the CRLF.
      if (end + 2 > maxLength) return false;
      line.assign(buffered_, 0, end + 2);
      buffered_.erase(0, end + 2);
      return true;
    }
    if (buffered_.size() > maxLength) return false;
    searched = buffered_.size();
    if (!Fill()) return false;
  }
}

// Appends to what `out` already holds.
bool RemoteReader::ReadSome(std::string& out) {
  if (buffered_.empty() && !Fill()) return false;
  out += buffered_;
  buffered_.clear();
  return true;
}

bool RemoteReader::ReadExactly(size_t count, std::string& out) {
  return ReadExactly(count, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
}

// With count 10 and 4 bytes buffered, the sink gets 4; if 16 more arrive it gets 6, and 10 stay
// for the next read. A piece views the buffer, so it is valid only during the call.
bool RemoteReader::ReadExactly(size_t count, const std::function<bool(std::string_view piece)>& sink) {
  while (count > 0) {
    if (buffered_.empty() && !Fill()) return false;
    const size_t take = std::min(count, buffered_.size());
    if (!sink(std::string_view(buffered_).substr(0, take))) return false;
    buffered_.erase(0, take);
    count -= take;
  }
  return true;
}

bool SendRemote(int sock, const std::string& text) {
  return SendAll(sock, text.data(), static_cast<int32_t>(text.size())) == 1;
}
