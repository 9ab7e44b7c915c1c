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
  uint16_t port() const { return port_; }
  void Stop() { process_.Stop(); }

 private:
  ChildProcess process_;
  uint16_t port_ = 0;
};

}  // namespace tavrin_test
