// RecvLine waits with poll() instead of sleeping 100 ms between FIONREAD
// checks: the same rule (return when data is waiting or the wait passed),
// without the 100 ms latency per chunk. A peer that closed the connection
// ends the call at once; polling it would only burn the rest of the wait.
#include "common/sockline.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/files.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kChunk = 512;
constexpr int kDefaultFirstWaitSeconds = 20;
constexpr int kNextWaitSeconds = 2;
constexpr int kWouldBlockRetryMs = 100;
constexpr int kPortTestLimitMs = 20000;

int64_t MsLeft(SteadyClock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
  return left.count() > 0 ? left.count() : 0;
}

// Waits until `sock` is readable or `deadline` passes; false on time-out.
bool WaitReadable(int sock, SteadyClock::time_point deadline) {
  for (;;) {
    struct pollfd p = {sock, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(MsLeft(deadline)));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

int32_t RecvLineFirstWaitSeconds() {
  int32_t waitSeconds = GetServerSettings()->CommandTimeout;
  return waitSeconds > 0 ? waitSeconds : kDefaultFirstWaitSeconds;
}

int32_t RecvLine(int sock, char* buffer, int32_t size, bool untilCrLf) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  int32_t count = 0;
  int waitSeconds = RecvLineFirstWaitSeconds();

  for (;;) {
    SteadyClock::time_point deadline = SteadyClock::now() + std::chrono::seconds(waitSeconds);
    if (!WaitReadable(sock, deadline)) return count;

    char chunk[kChunk];
    ssize_t n = ::recv(sock, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) n = 0;
    else if (n <= 0) return count;  // closed or failed: nothing more will come

    if (n > 0 && count + n < size) {
      std::memcpy(buffer + count, chunk, static_cast<size_t>(n));
      count += static_cast<int32_t>(n);
      buffer[count] = '\0';
    }
    // Only the last chunk is searched: a CRLF split across two chunks ends
    // the call by the short wait instead.
    bool crlf = n > 1 && memmem(chunk, static_cast<size_t>(n), "\r\n", 2) != nullptr;
    if (crlf || !untilCrLf) return count;
    waitSeconds = kNextWaitSeconds;
  }
}

int SendAll(int sock, const char* data, int32_t length) {
  // A send may take only part of the data; the rest must follow, or the
  // peer sees a truncated reply.
  size_t left = length > 0 ? static_cast<size_t>(length) : 0;
  while (left > 0) {
    ssize_t n = ::send(sock, data, left, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      left -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      struct pollfd p = {sock, POLLOUT, 0};
      ::poll(&p, 1, kWouldBlockRetryMs);
      continue;
    }
    return 0;
  }
  return 1;
}

bool IsPortInUse(const char* addressList, int32_t port, const char* logPrefix) {
  if (addressList == nullptr) return false;
  SteadyClock::time_point deadline =
      SteadyClock::now() + std::chrono::milliseconds(kPortTestLimitMs);
  auto isSeparator = [](char c) { return c == ';' || c == ',' || c == '|' || c == ' '; };

  const char* p = addressList;
  while (*p != '\0' && SteadyClock::now() < deadline) {
    while (*p != '\0' && isSeparator(*p)) ++p;
    if (*p == '\0') break;
    std::string item;
    while (*p != '\0' && !isSeparator(*p)) {
      if (item.size() < 127) item += *p;
      ++p;
    }
    if (item == "0.0.0.0") continue;

    platform::UniqueFd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int s = sock.get();
    if (!sock) return false;
    // The listener itself reuses addresses, so connections of an earlier
    // run still in TIME_WAIT must not count as "in use"; a listening socket
    // still makes the bind fail.
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool parsed = ::inet_pton(AF_INET, item.c_str(), &a.sin_addr) == 1;
    int rc = parsed ? ::bind(s, reinterpret_cast<struct sockaddr*>(&a), sizeof a) : -1;
    int err = parsed ? errno : EADDRNOTAVAIL;
    sock.reset();
    if (rc == 0) continue;
    // An address the machine no longer has (an interface taken down since
    // the list was read) cannot be owned by anyone: the listener, bound to
    // its own address, is not kept from the port by it.
    if (parsed && err == EADDRNOTAVAIL) continue;
    if (logPrefix != nullptr) {
      char text[256];
      if (err == EADDRINUSE)
        std::snprintf(text, sizeof text,
                      "Cannot start service; Port %d is already in use with address %s\r\n", port,
                      item.c_str());
      else
        std::snprintf(text, sizeof text, "Cannot start service; Port %d cannot be bound with address %s: %s\r\n",
                      port, item.c_str(), std::strerror(err));
      WriteLogLine(1, 0, "SYSTEM", nullptr, "***", text, -1, logPrefix, nullptr, false);
    }
    return true;
  }
  return false;
}
