// A recording SMTP server for C++ tests: the aiosmtpd sink of
// tests/support/peers.py run by /usr/bin/python3 on a listening socket this
// object binds first and hands over, so the port is the sink's from the
// start. RCPT to "tempfail-N@..." is refused with 452 for its first N
// attempts, to "perm@..." with 550 always; every accepted message is
// recorded. Stopped by its pid at Stop() or destruction.
#pragma once

#include <cstdint>
#include <string>

#include "tests/support/child_process.h"

namespace tavrin_test {

class SmtpSink {
 public:
  // Starts it on `address` (127.0.0.0/8), its files in `dir`; false with
  // the reason in `error` (python3-aiosmtpd missing, ...).
  bool Start(const std::string& dir, const std::string& address, std::string& error);
  uint16_t port() const { return port_; }
  // What it accepted so far: per message a line "RCPT <addresses>", the
  // data as it came (transparency dots removed) and a line ".".
  std::string Received() const;
  void Stop() { process_.Stop(); }

 private:
  ChildProcess process_;
  std::string record_;
  uint16_t port_ = 0;
};

}  // namespace tavrin_test
