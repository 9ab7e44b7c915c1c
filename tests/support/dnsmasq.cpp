/*
 * Starts dnsmasq by trial: each public start makes up to 20 launches, taking a new port or a new
 * address whenever the last one was taken. A launch counts only after two proofs, the program's
 * own log line and then a real reply to a query. All attempts share one process object and one log
 * file, so a failed launch stops its process before the next begins. The port and address are
 * stored only on success.
 */
#include "tests/support/dnsmasq.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/loopback.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace tavrin_test {
namespace {

// True when a name server on `address`:`port` answers an A question.
bool Answers(const std::string& address, uint16_t port) {
  LoopbackSocket s = LoopbackSocket::Udp();
  if (!s.ok()) return false;
  static const unsigned char kQuery[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                         4, 'n', 'o', 'm', 'x', 4, 't', 'e', 's', 't', 0,
                                         0, 1, 0, 1};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  if (inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1) return false;
  to.sin_port = htons(port);
  if (sendto(s.fd(), kQuery, sizeof kQuery, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return false;
  pollfd p{s.fd(), POLLIN, 0};
  unsigned char reply[512];
  // The reply must repeat the first two bytes of the query, its DNS message ID. The response code
  // is not looked at, so a "no such name" also proves that the server answers.
  return poll(&p, 1, 500) == 1 && recv(s.fd(), reply, sizeof reply, 0) >= 2 && reply[0] == 0x12 &&
         reply[1] == 0x34;
}

}  // namespace

bool Dnsmasq::Start(const std::string& dir, const std::vector<std::string>& records,
                    std::string& error) {
  if (access(kProgram, X_OK) != 0) {
    error = std::string(kProgram) + " is missing (Debian package dnsmasq-base)";
    return false;
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    // Only 0 leads to another attempt; 1 returns true, and -1 returns false with the reason Launch
    // has set.
    int started = Launch(dir, records, "127.0.0.1", CandidatePort(true), error);
    if (started != 0) return started > 0;
  }
  error = "dnsmasq found every port it tried taken";
  return false;
}

bool Dnsmasq::StartAtPort53(const std::string& dir, const std::vector<std::string>& records,
                            std::string& error) {
  if (access(kProgram, X_OK) != 0) {
    error = std::string(kProgram) + " is missing (Debian package dnsmasq-base)";
    return false;
  }
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The port is fixed here, so a clash can only be escaped by changing the address.
    int started = Launch(dir, records, CandidateLoopbackAddress(), 53, error);
    if (started != 0) return started > 0;
  }
  error = "dnsmasq found port 53 taken on every address it tried";
  return false;
}

int Dnsmasq::Launch(const std::string& dir, const std::vector<std::string>& records, const std::string& address,
                    uint16_t port, std::string& error) {
  const std::string log = dir + "/dnsmasq.log";
  // "-k" keeps dnsmasq in the foreground, so the pid being watched is the server's own;
  // "--log-facility=-" sends its log to stderr and thus into the file read below.
  std::vector<std::string> args = {
      kProgram, "-k", "-C", "/dev/null", "--port=" + std::to_string(port),
      "--listen-address=" + address, "--bind-interfaces", "--no-resolv", "--no-hosts",
      "--local=/test/", "--log-facility=-", "--pid-file=" + dir + "/dnsmasq.pid"};
  for (std::string record : records) {
    for (size_t at; (at = record.find("{address}")) != std::string::npos;) record.replace(at, 9, address);
    args.push_back(record);
  }
  // The log is appended to, so only text past this length belongs to this launch; an older
  // "Address already in use" would otherwise be taken for a new clash.
  size_t before = ReadTestFile(log).size();
  ChildOptions options;
  options.output = log;
  if (!process_.Start(args, options, error)) return -1;
  auto said = [&] { return ReadTestFile(log).substr(before); };
  // "started" comes once its sockets are bound: from then on the port is
  // its own, and whoever answers on it is this dnsmasq.
  WaitUntil([&] { return !process_.Running() || said().find("started, version") != std::string::npos; });
  if (process_.Running() && WaitUntil([&] { return Answers(address, port); })) {
    port_ = port;
    address_ = address;
    return 1;
  }
  // Stopped before the log is judged, so that its last words are in the file.
  process_.Stop();
  if (said().find("Address already in use") != std::string::npos) return 0;
  error = "dnsmasq did not answer: " + said();
  return -1;
}

}  // namespace tavrin_test
