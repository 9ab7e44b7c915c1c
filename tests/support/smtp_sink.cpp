/*
 * Runs a Python SMTP server as a child process and reads back the file it records to. Start
 * listens first, hands the descriptor to the child, then waits for a marker file beside the
 * record; Received rereads the record on each call.
 */
#include "tests/support/smtp_sink.h"

#include <unistd.h>

#include "tests/support/loopback.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace tavrin_test {

bool SmtpSink::Start(const std::string& dir, const std::string& address, std::string& error) {
  const char* python = "/usr/bin/python3";
  if (access(python, X_OK) != 0) {
    error = "/usr/bin/python3 is missing";
    return false;
  }
  LoopbackSocket socket = LoopbackSocket::Listening(address);
  if (!socket.ok()) {
    error = "cannot listen on " + address;
    return false;
  }
  record_ = dir + "/sink-received.txt";
  // A marker left by an earlier start in the same folder would end the wait below before this
  // child is ready.
  std::string ready = record_ + ".ready";
  ::unlink(ready.c_str());
  ChildOptions options;
  options.output = dir + "/sink-output.txt";
  options.inheritFd = socket.fd();
  std::string script = std::string(TAVRIN_TEST_SUPPORT_DIR) + "/peers.py";
  if (!process_.Start({python, script, "smtp-sink", "3", record_}, options, error)) return false;
  port_ = socket.port();
  // The wait also ends when the child exits, so a failed start need not use up the whole limit.
  WaitUntil([&] { return access(ready.c_str(), F_OK) == 0 || !process_.Running(); });
  if (access(ready.c_str(), F_OK) == 0 && process_.Running()) return true;
  process_.Stop();
  error = "the SMTP sink did not start (Debian package python3-aiosmtpd): " +
          ReadTestFile(options.output);
  return false;
}

std::string SmtpSink::Received() const { return ReadTestFile(record_); }

}  // namespace tavrin_test
