/*
 * Asks a name server over UDP for a domain's mail hosts or a host's IPv4 address. Both lookups
 * build a query with Question, send it through Exchange and then step through the records of the
 * reply. Exchange opens a new socket for each query and waits until a matching reply comes or the
 * time is up. There are no retries here: one call asks one server once, and SplitNameServerList
 * turns a configured list into names that can be tried in turn.
 */
#include "clienttools/tvrsend/mx_lookup.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "clienttools/net/client_connection.h"
#include "clienttools/tvrsend/send_log.h"
#include "clienttools/tvrsend/send_strings.h"
#include "common/host_address.h"
#include "dns/dns_message.h"
#include "platform/files.h"

namespace tvrsend {

namespace {

struct Candidate {
  int32_t preference;
  uint16_t type;
  std::string host;
};

// One question, one matching datagram. Returns its length (0: no datagram
// came in time) or -1 with `error` set.
int Exchange(const std::string& nameServer, const DnsQuestion& query, const MxTarget& target, unsigned char* reply,
             size_t size, std::string& error) {
  platform::UniqueFd sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) {
    WriteSendLog("***", "INVALID SOCKET");
    return -1;
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(target.port);
  if (!ResolveHostV4(nameServer, server.sin_addr)) {
    error = SendText(811) + " " + nameServer + "\n";
    return -1;
  }
  // Address and port stay zero, which lets the system choose both.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (bind(sock.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    error = FormatSendText(812, nameServer);
    return -1;
  }
  if (!SendDnsQuery(sock.get(), query, server)) {
    error = SendText(813) + " " + nameServer + "\n";
    return -1;
  }
  // The deadline is set once for the whole wait, so datagrams that are passed over below cannot
  // prolong it.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(target.waitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond left rounds down to 0 and also ends the wait.
    if (left.count() <= 0) break;
    pollfd p{sock.get(), POLLIN, 0};
    int n = poll(&p, 1, static_cast<int>(left.count()));
    // Covers a timeout and an interrupted poll; the loop works out the remaining time again.
    if (n <= 0) continue;
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    ssize_t got = recvfrom(sock.get(), reply, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fromLen);
    // An ICMP "port unreachable" surfaces as a receive error: nobody serves
    // there, which the wait would only confirm later.
    if (got < 0 && errno == ECONNREFUSED) {
      error = FormatSendText(812, nameServer);
      return -1;
    }
    if (got <= 0) continue;
    // The socket is not connected, so datagrams from other senders can arrive too. Only one from
    // the address and port that were asked goes further.
    if (from.sin_addr.s_addr != server.sin_addr.s_addr || from.sin_port != server.sin_port) continue;
    DnsQuestion header;
    // A reply that cannot be parsed or that answers another question is skipped, and the wait goes
    // on. The next datagram overwrites the buffer.
    if (ParseDnsHeader(reply, static_cast<int32_t>(got), header) < 0 || !DnsSameQuestion(query, header)) continue;
    return static_cast<int>(got);
  }
  error = FormatSendText(814, nameServer);
  return -1;
}

// snprintf cuts a name that does not fit, which is why both callers check its length first.
DnsQuestion Question(const std::string& name, uint16_t type) {
  DnsQuestion q;
  q.id = kMxQueryId;
  q.flags = kDnsFlagRecursionDesired;
  q.questionCount = 1;
  std::snprintf(q.name, sizeof q.name, "%s", name.c_str());
  q.type = type;
  q.qclass = kDnsClassIn;
  return q;
}

}  // namespace

// Returns how many hosts were written to `hosts`, separated by blanks with the lowest preference
// value first, or -1 when the exchange failed. With 0, `error` is set if the address has no usable
// domain or the reply held no records; it stays empty if there were records but no mail host among
// them.
int LookupMxHosts(const std::string& nameServer, const std::string& address, std::string& hosts, std::string& error,
                  const MxTarget& target) {
  error.clear();
  hosts.clear();
  size_t at = address.find('@');
  if (at == std::string::npos) {
    error = SendText(810) + " " + address + "\n";
    WriteSendLog("***", error);
    return 0;
  }
  std::string domain = address.substr(at + 1);
  if (domain.empty() || domain.size() >= kDnsTextSize) {
    error = SendText(810) + " " + address + "\n";
    WriteSendLog("***", error);
    return 0;
  }
  unsigned char reply[1024];
  DnsQuestion query = Question(domain, kDnsTypeMx);
  int length = Exchange(nameServer, query, target, reply, sizeof reply, error);
  if (length < 0) {
    WriteSendLog("***", error);
    return -1;
  }
  std::vector<Candidate> candidates;
  int records = 0;
  DnsQuestion header;
  int32_t offset = length > 0 ? ParseDnsHeader(reply, length, header) : -1;
  // Steps through the reply record by record up to its end or the first one that cannot be parsed;
  // those read before that still count.
  while (offset >= 0 && offset < length) {
    DnsAnswer answer;
    int32_t used = ParseDnsRecord(reply, offset, length, answer);
    if (used < 0) break;
    ++records;
    offset += used;
    if ((answer.type == kDnsTypeMx || answer.type == kDnsTypeNs) && candidates.size() < 32)
      candidates.push_back({answer.type == kDnsTypeMx ? answer.preference : 0, answer.type, answer.host});
  }
  // Stable, so hosts of equal preference stay in the order the server sent them.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.preference < b.preference; });
  int count = 0;
  for (const Candidate& c : candidates) {
    // Candidates of the other type are passed over, so they never reach `hosts`.
    if (c.type != kDnsTypeMx || c.host.empty()) continue;
    if (!hosts.empty()) hosts += ' ';
    hosts += c.host;
    ++count;
  }
  if (records == 0) {
    char text[300];
    std::snprintf(text, sizeof text, "%s (%s)\n", SendText(817).c_str(), nameServer.c_str());
    error = text;
    WriteSendLog("***", error);
  }
  return count;
}

// Takes the first address record that can be converted and steps over other types. The error text
// from the exchange is dropped; the caller learns only true or false.
bool LookupHostAddress(const std::string& nameServer, const std::string& host, in_addr& address,
                       const MxTarget& target) {
  if (host.empty() || host.size() >= kDnsTextSize) return false;
  unsigned char reply[1024];
  std::string error;
  DnsQuestion query = Question(host, kDnsTypeA);
  int length = Exchange(nameServer, query, target, reply, sizeof reply, error);
  if (length <= 0) return false;
  DnsQuestion header;
  int32_t offset = ParseDnsHeader(reply, length, header);
  while (offset >= 0 && offset < length) {
    DnsAnswer answer;
    int32_t used = ParseDnsRecord(reply, offset, length, answer);
    if (used < 0) break;
    offset += used;
    // For an address record `host` holds the address as dotted text, which inet_pton turns into
    // binary form.
    if (answer.type == kDnsTypeA && inet_pton(AF_INET, answer.host, &address) == 1) return true;
  }
  return false;
}

// "ns1;ns2, ns3" gives three names: the first ends at index 3, the second at 7, and the blank at 8
// is skipped before the third.
std::vector<std::string> SplitNameServerList(const std::string& list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < list.size()) {
    at = list.find_first_not_of(" \t", at);
    if (at == std::string::npos) break;
    size_t end = list.find_first_of(" ;,", at);
    std::string name = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Two separators in a row, as in "ns1;;ns2", leave an empty name between them, which is
    // dropped.
    if (!name.empty()) out.push_back(name);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

}  // namespace tvrsend
