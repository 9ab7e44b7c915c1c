// The reply is taken only from the address and port the query went to, and
// only when it repeats the query's random id and its question: an off-path
// sender then has to guess a 16-bit id and hit the moment, and a stray or
// late datagram of another query is never mistaken for the answer. Replies
// that fail any of these tests are dropped and the wait goes on until the
// same deadline, as for a reply of another query.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "common/eventlog.h"
#include "common/host_address.h"
#include "common/settings.h"
#include "dns/dns_exchange_internal.h"
#include "platform/files.h"

namespace {

constexpr int32_t kDefaultDnsTimeout = 180;
constexpr int32_t kDefaultDnsPort = 53;

uint16_t RandomQueryId() {
  uint16_t id = 0;
  for (;;) {
    ssize_t n = getrandom(&id, sizeof id, 0);
    if (n == static_cast<ssize_t>(sizeof id)) return id;
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  // Only a kernel without getrandom gets here.
  std::random_device rd;
  return static_cast<uint16_t>(rd());
}

bool FromServer(const sockaddr_in& from, socklen_t fromLen, const sockaddr_in& server) {
  return fromLen >= sizeof from && from.sin_family == AF_INET &&
         from.sin_addr.s_addr == server.sin_addr.s_addr && from.sin_port == server.sin_port;
}

}  // namespace

void LogDnsLine(int32_t conn, const char* format, const char* arg) {
  char text[512];
  std::snprintf(text, sizeof text, format, arg);
  WriteLogLine(4, conn, "SYSTEM", nullptr, "***", text, -1, "s", nullptr, false);
}

bool ExchangeDnsQuery(const char* nameServer, const char* name, uint16_t type, DnsReply& reply) {
  reply.length = 0;
  reply.recordOffset = 0;
  reply.sock = -1;
  reply.header = DnsQuestion();

  if (nameServer == nullptr || name == nullptr) return false;
  DnsQuestion query;
  query.id = RandomQueryId();
  query.flags = kDnsFlagRecursionDesired;
  query.questionCount = 1;
  std::snprintf(query.name, sizeof query.name, "%s", name);
  query.type = type;
  query.qclass = kDnsClassIn;
  unsigned char probe[kDnsMaxMessage];
  if (std::strlen(name) >= sizeof query.name ||
      EncodeDnsQuery(query, probe, static_cast<int32_t>(sizeof probe)) < 0)
    return false;

  int32_t timeout = GetServerSettings()->DnsTimeout;
  if (timeout <= 0) timeout = kDefaultDnsTimeout;
  int32_t port = GetSmtpSettings()->DnsPort;
  if (port <= 0 || port > 65535) port = kDefaultDnsPort;

  platform::UniqueFd owned(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  const int sock = owned.get();
  if (!owned) return false;
  reply.sock = sock;
  auto fail = [&](const char* format) {
    if (format != nullptr) LogDnsLine(sock, format, nameServer);
    return false;
  };

  sockaddr_in server{};
  server.sin_family = AF_INET;
  if (!ResolveHostV4(nameServer, server.sin_addr)) return fail("Cannot find DNS-Server %s\r\n");
  server.sin_port = htons(static_cast<uint16_t>(port));

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (bind(sock, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
    return fail("The DNS-Server %s does not respond\r\n");
  if (!SendDnsQuery(sock, query, server)) return fail("Error sending DNS-Header to %s\r\n");

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return fail("DNS %s timed out\r\n");
    pollfd pfd{sock, POLLIN, 0};
    int ready = poll(&pfd, 1, static_cast<int>(left));
    if (ready < 0 && errno != EINTR) return fail("DNS %s timed out\r\n");
    if (ready <= 0) continue;

    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t n = recvfrom(sock, reply.data, sizeof reply.data, MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n <= 0) continue;
    if (!FromServer(from, fromLen, server)) continue;
    reply.length = static_cast<int32_t>(n);
    reply.recordOffset = ParseDnsHeader(reply.data, reply.length, reply.header);
    // A reply whose question cannot be read cannot be shown to answer ours,
    // so it is skipped like a foreign one.
    if (reply.recordOffset < 0 || !DnsSameQuestion(query, reply.header)) {
      reply.length = 0;
      continue;
    }
    return true;
  }
}
