// A blocking loopback client for tests of line protocols: connects to a
// port, sends text, and reads until an expected ending arrived, the server
// closed, or a generous limit passed (a limit only ends a wait that would
// never end; no test asserts on it).
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tavrin_test {

class LineClient {
 public:
  explicit LineClient(int port, const std::string& address = "127.0.0.1");
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // False when not everything could be sent.
  bool Send(const std::string& text);
  // Reads until what arrived (since the last read) ends with `ending`; what
  // came, also when it did not (closed or limit passed).
  std::string ReadUntil(const std::string& ending, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // The same with several endings: reads until what arrived ends with one.
  std::string ReadUntilOneOf(const std::vector<std::string>& endings,
                             std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Sends `text` and reads the answer up to `ending`.
  std::string Ask(const std::string& text, const std::string& ending);
  // True when the server closed the connection (what it still sent is kept
  // for the next read); false when it stayed open for `limit`.
  bool ClosedByServer(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // What has arrived so far, without waiting (for a check that nothing came
  // before a later event; never for timing).
  std::string Pending();

 private:
  // One read after waiting up to `waitMs`: the bytes read (kept in
  // buffered_), 0 when the server closed, -1 when nothing came.
  int Receive(int waitMs);

  int fd_ = -1;
  std::string buffered_;
};

}  // namespace tavrin_test
