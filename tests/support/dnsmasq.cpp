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

// True when a name server on 127.0.0.1:`port` answers an A question.
bool Answers(uint16_t port) {
  LoopbackSocket s = LoopbackSocket::Udp();
  if (!s.ok()) return false;
  static const unsigned char kQuery[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0,
                                         4, 'n', 'o', 'm', 'x', 4, 't', 'e', 's', 't', 0,
                                         0, 1, 0, 1};
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (sendto(s.fd(), kQuery, sizeof kQuery, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0)
    return false;
  pollfd p{s.fd(), POLLIN, 0};
  unsigned char reply[512];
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
  const std::string log = dir + "/dnsmasq.log";
  for (int attempt = 0; attempt < 20; ++attempt) {
    uint16_t port = CandidatePort(true);
    std::vector<std::string> args = {
        kProgram, "-k", "-C", "/dev/null", "--port=" + std::to_string(port),
        "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
        "--local=/test/", "--log-facility=-", "--pid-file=" + dir + "/dnsmasq.pid"};
    args.insert(args.end(), records.begin(), records.end());
    size_t before = ReadTestFile(log).size();
    ChildOptions options;
    options.output = log;
    if (!process_.Start(args, options, error)) return false;
    auto said = [&] { return ReadTestFile(log).substr(before); };
    // "started" comes once its sockets are bound: from then on the port is
    // its own, and whoever answers on it is this dnsmasq.
    WaitUntil([&] { return !process_.Running() || said().find("started, version") != std::string::npos; });
    if (process_.Running() && WaitUntil([&] { return Answers(port); })) {
      port_ = port;
      return true;
    }
    process_.Stop();
    if (said().find("Address already in use") == std::string::npos) {
      error = "dnsmasq did not answer: " + said();
      return false;
    }
  }
  error = "dnsmasq found every port it tried taken";
  return false;
}

}  // namespace tavrin_test
