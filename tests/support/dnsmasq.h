// dnsmasq as a name server for tests: in the foreground on 127.0.0.1 (UDP
// and TCP), authoritative for the "test" domain with the records a test
// gives (dnsmasq options such as --mx-host=... and --host-record=...),
// stopped by its pid. dnsmasq binds by itself, so it is started on a
// candidate port and started again on another one when it finds the port
// taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace tavrin_test {

class Dnsmasq {
 public:
  static constexpr const char* kProgram = "/usr/sbin/dnsmasq";

  // Starts it with its files (log, pid) in `dir`; false with the reason in
  // `error`. It answers once Start returns true.
  bool Start(const std::string& dir, const std::vector<std::string>& records, std::string& error);
  // The same at port 53 of a loopback address of its own (see
  // CandidateLoopbackAddress), for clients that always ask port 53; another
  // address is tried while the port is taken there. "{address}" in a record
  // stands for the address it listens on (an --auth-server must name it, or
  // dnsmasq would also take port 53 of 127.0.0.1 and clash with another).
  bool StartAtPort53(const std::string& dir, const std::vector<std::string>& records, std::string& error);
  uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  void Stop() { process_.Stop(); }

 private:
  // One start at `address`:`port`: 1 when it answers there, 0 when it found
  // the port taken, -1 on any other failure (with `error`).
  int Launch(const std::string& dir, const std::vector<std::string>& records, const std::string& address,
             uint16_t port, std::string& error);

  ChildProcess process_;
  uint16_t port_ = 0;
  std::string address_;
};

}  // namespace tavrin_test
