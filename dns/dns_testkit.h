// Test helpers of the DNS module (header only, used by the *_test.cpp files):
// byte builders for hand-made DNS messages and a scripted UDP name server on
// loopback that answers each query with the datagrams a test chooses.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <chrono>
#include <thread>
#include <vector>

namespace dns_test {

using Bytes = std::vector<unsigned char>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes U16(uint16_t v) {
  return {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

inline Bytes U32(uint32_t v) {
  return {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
}

// "a.b" as labels with the closing zero byte.
inline Bytes Labels(const std::string& dotted) {
  Bytes out;
  size_t pos = 0;
  while (pos < dotted.size()) {
    size_t end = dotted.find('.', pos);
    if (end == std::string::npos) end = dotted.size();
    out.push_back(static_cast<unsigned char>(end - pos));
    out.insert(out.end(), dotted.begin() + static_cast<long>(pos),
               dotted.begin() + static_cast<long>(end));
    pos = end + 1;
  }
  out.push_back(0);
  return out;
}

inline Bytes Ptr(uint16_t offset) {
  return {static_cast<unsigned char>(0xC0 | (offset >> 8)), static_cast<unsigned char>(offset)};
}

inline Bytes Header(uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns = 0,
                    uint16_t ar = 0) {
  return Cat({U16(id), U16(flags), U16(qd), U16(an), U16(ns), U16(ar)});
}

inline Bytes Question(const std::string& name, uint16_t type = 15, uint16_t qclass = 1) {
  return Cat({Labels(name), U16(type), U16(qclass)});
}

// One resource record; `rdlength` overrides the true data length when >= 0.
inline Bytes Rr(const Bytes& owner, uint16_t type, const Bytes& data, int32_t rdlength = -1) {
  uint16_t len =
      static_cast<uint16_t>(rdlength >= 0 ? rdlength : static_cast<int32_t>(data.size()));
  return Cat({owner, U16(type), U16(1), U32(3600), U16(len), data});
}

inline Bytes Mx(const Bytes& owner, uint16_t preference, const Bytes& exchange) {
  return Rr(owner, 15, Cat({U16(preference), exchange}));
}

inline Bytes Ns(const Bytes& owner, const Bytes& host) { return Rr(owner, 2, host); }

inline Bytes A(const Bytes& owner, unsigned a, unsigned b, unsigned c, unsigned d) {
  return Rr(owner, 1,
            Bytes{static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                  static_cast<unsigned char>(c), static_cast<unsigned char>(d)});
}

// A UDP socket on 127.0.0.1 with a free port; -1 on failure.
inline int BindLoopbackUdp(uint16_t& port) {
  int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

// A scripted name server. For every query that arrives, `respond` gets the
// query's bytes and returns the datagrams to send back, in order; one marked
// `fromOtherPort` leaves from a second socket, as a forger's would.
class FakeDnsServer {
 public:
  struct Datagram {
    Bytes bytes;
    bool fromOtherPort = false;
    int pauseMs = 0;  // waited before it is sent (a stream of replies)
  };
  using Responder = std::function<std::vector<Datagram>(const Bytes& query)>;

  explicit FakeDnsServer(Responder respond) : respond_(std::move(respond)) {
    uint16_t other = 0;
    sock_ = BindLoopbackUdp(port_);
    other_ = BindLoopbackUdp(other);
    if (sock_ >= 0 && other_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~FakeDnsServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (sock_ >= 0) close(sock_);
    if (other_ >= 0) close(other_);
  }
  FakeDnsServer(const FakeDnsServer&) = delete;
  FakeDnsServer& operator=(const FakeDnsServer&) = delete;

  bool ok() const { return sock_ >= 0 && other_ >= 0; }
  uint16_t port() const { return port_; }
  std::vector<Bytes> queries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
  }
  // Datagrams sent so far.
  int sent() const { return sent_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      pollfd p{sock_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      unsigned char buf[4096];
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n <= 0) continue;
      Bytes query(buf, buf + n);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        queries_.push_back(query);
      }
      for (const Datagram& d : respond_(query)) {
        if (stop_) break;
        if (d.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(d.pauseMs));
        sendto(d.fromOtherPort ? other_ : sock_, d.bytes.data(), d.bytes.size(), 0,
               reinterpret_cast<sockaddr*>(&from), len);
        ++sent_;
      }
    }
  }

  Responder respond_;
  int sock_ = -1;
  int other_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::mutex mutex_;
  std::vector<Bytes> queries_;
  std::thread thread_;
};

// The id of a query as the server received it.
inline uint16_t QueryId(const Bytes& query) {
  return query.size() >= 2 ? static_cast<uint16_t>((query[0] << 8) | query[1]) : 0;
}

}  // namespace dns_test
