// The far end of a socket pair, answering on a thread of its own: the
// scripted remote server a client's dialogue is tested against, with no
// port and no network.
//
//   Start(serve)   runs `serve` on the peer's thread; it talks through
//                  ReadLine, Send, SendBytewise and CloseServer
//   client()       the end the code under test reads and writes
//   Join()         closes the client's end, so that a `serve` still
//                  reading sees the end, and waits for `serve` to return;
//                  again: nothing (the destructor joins too)
//
// Owns both ends. The object that `serve` uses must join before it goes:
// call Join() from its destructor.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace tavrin_test {

class SocketPairPeer {
 public:
  SocketPairPeer();
  ~SocketPairPeer();
  SocketPairPeer(const SocketPairPeer&) = delete;
  SocketPairPeer& operator=(const SocketPairPeer&) = delete;

  void Start(std::function<void()> serve);
  int client() const { return client_; }
  void Join();

  // On the peer's thread: one line without its CRLF (false at the end of
  // the stream); bytes written whole, or one byte per write so that the
  // client sees them split over many reads; the server's end closed, as a
  // server that breaks off.
  bool ReadLine(std::string& line);
  void Send(std::string_view bytes);
  void SendBytewise(std::string_view bytes);
  void CloseServer();

 private:
  int client_ = -1;
  int server_ = -1;
  std::thread thread_;
};

}  // namespace tavrin_test
