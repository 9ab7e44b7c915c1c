/*
 * Sends one DNS question over UDP, waits for the matching reply until a fixed deadline and turns
 * it into a QueryResult. QueryNameServer does the socket work and hands the reply to DecodeReply
 * or CollectMailExchangers, depending on withDump. Both walk the records from the end of the
 * question to the end of the datagram and collect lines through AddLine, which keeps the joined
 * text within the limit. Failures come back as negative codes in the result.
 */
#include "dnstool/dns_query.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "common/host_address.h"
#include "dns/dns_message.h"
#include "dnstool/record_format.h"

namespace dnstool {
namespace {

// Closes the query socket on every way out.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, by when the number could belong to
  // another open file.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Adds `line` when the joined text (each line and its "|") stays within
// `limit`; false once it would not.
bool AddLine(QueryResult& result, size_t& used, std::string line, size_t limit) {
  // The extra 1 is the "|" that RecordsText puts after each line. With a limit of 10, two lines of
  // 4 characters use 5 + 5 and fit; a third is refused and leaves `used` and the lines as they
  // were.
  if (used + line.size() + 1 > limit) return false;
  used += line.size() + 1;
  result.lines.push_back(std::move(line));
  return true;
}

}  // namespace

std::string QueryResult::RecordsText() const {
  if (lines.empty()) return nextServer;
  std::string text;
  for (const std::string& line : lines) text += line + "|";
  return text;
}

QueryResult DecodeReply(const unsigned char* reply, int32_t length, const QueryOptions& options) {
  QueryResult result;
  // Made before the header is parsed, so a reply too broken to decode still returns its dump, with
  // code 0 and no lines.
  result.dump = DumpText(reply, length, options.dumpLimit);
  DnsQuestion header;
  int32_t offset = ParseDnsHeader(reply, length, header);
  if (offset < 0) return result;
  size_t used = 0;
  while (offset < length) {
    DecodedRecord record;
    int32_t n = FormatAnswerRecord(reply, offset, length, record);
    // The first record that cannot be decoded or does not fit ends the loop; lines collected
    // before it stay and are what the code counts.
    if (n < 0 || !AddLine(result, used, ResultLine(record), options.recordsLimit)) break;
    offset += n;
  }
  result.code = static_cast<int>(result.lines.size());
  return result;
}

QueryResult CollectMailExchangers(const unsigned char* reply, int32_t length, const std::string& name,
                                  const QueryOptions& options) {
  QueryResult result;
  DnsQuestion header;
  int32_t offset = ParseDnsHeader(reply, length, header);
  if (offset < 0) return result;
  std::string candidate;
  bool haveCandidate = false;
  size_t used = 0;
  while (offset < length) {
    DecodedRecord record;
    int32_t n = FormatAnswerRecord(reply, offset, length, record);
    if (n < 0) break;
    offset += n;
    if (record.type == 15) {
      // The data text is host TAB preference TAB.
      size_t tab = record.text.find('\t');
      std::string host = record.text.substr(0, tab);
      // For "mx1.test\t10\t" the host is "mx1.test" and the rest "10\t"; dropping the closing TAB
      // gives the item "10\t   mx1.test".
      std::string preference = record.text.substr(tab + 1);
      if (!preference.empty() && preference.back() == '\t') preference.pop_back();
      if (!AddLine(result, used, preference + "\t   " + host, options.recordsLimit)) break;
    } else if (record.type == 2) {
      // The first NS record is the fallback, and a later one replaces it when its text contains
      // the queried name, so the last such match wins. The check for an empty name matters because
      // an empty string is found in any text.
      if (!haveCandidate || (!name.empty() && record.text.find(name) != std::string::npos)) {
        candidate = record.text;
        haveCandidate = true;
      }
    }
  }
  // Exchangers take precedence: a reply with both MX and NS records is no referral, and nextServer
  // stays empty.
  if (!result.lines.empty()) {
    result.code = static_cast<int>(result.lines.size());
  } else if (haveCandidate) {
    result.nextServer = candidate.substr(0, candidate.find('\t'));
    if (result.nextServer.size() > options.recordsLimit) result.nextServer.resize(options.recordsLimit);
    result.code = kQueryReferral;
  }
  return result;
}

QueryResult QueryNameServer(const std::string& server, const std::string& name, uint16_t type, uint16_t flags,
                            const QueryOptions& options) {
  QueryResult failed;
  Socket sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.fd() < 0) {
    failed.code = kQueryNoSocket;
    return failed;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(options.port);
  if (!ResolveHostV4(server, to.sin_addr)) {
    failed.code = kQueryNoServer;
    return failed;
  }
  // The port stays 0, which lets the system pick a free local port.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.fd(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    failed.code = kQuerySocketError;
    return failed;
  }
  DnsQuestion query;
  query.id = kQueryId;
  query.flags = flags;
  query.questionCount = 1;
  query.type = type;
  query.qclass = kQueryClass;
  // Checked before the copy below, which moves the name and its NUL, at most 127 + 1 bytes.
  if (name.size() > kQueryNameLimit) {
    failed.code = kQuerySendError;
    return failed;
  }
  std::memcpy(query.name, name.c_str(), name.size() + 1);
  if (!SendDnsQuery(sock.fd(), query, to)) {
    failed.code = kQuerySendError;
    return failed;
  }

  unsigned char reply[kDnsMaxMessage];
  int32_t length = 0;
  // Fixed once before the loop, so dropped datagrams and interrupted calls cannot lengthen the
  // wait: one dropped after 4,000 of 15,000 ms leaves at most 11,000. The steady clock is
  // unaffected by changes of the system time. Resolving the server name happens earlier and is not
  // counted.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.waitMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      failed.code = kQueryTimeout;
      return failed;
    }
    pollfd p{sock.fd(), POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;  // the deadline check above ends the wait
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    // A failed poll is turned into n = -1 with its errno still set, so both calls share the error
    // path below.
    ssize_t n = ready < 0 ? -1
                          : ::recvfrom(sock.fd(), reply, sizeof reply, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    if (n < 0) {
      if (errno == EINTR) continue;
      failed.code = kQuerySocketError;
      failed.receiveErrno = errno;
      return failed;
    }
    // A datagram from anyone else, or one that answers another query, is
    // not the reply: drop it and wait on.
    if (from.sin_addr.s_addr != to.sin_addr.s_addr || from.sin_port != to.sin_port || n < 2 ||
        ((reply[0] << 8) | reply[1]) != kQueryId)
      continue;
    // The reply's first two bytes were 0x30 and 0x39 here, high byte first: 12345.
    length = static_cast<int32_t>(n);
    break;
  }
  return options.withDump ? DecodeReply(reply, length, options) : CollectMailExchangers(reply, length, name, options);
}

}  // namespace dnstool
