// Test support (header only): a scripted mail host on a loopback port for
// the ETRN client and route-queue tests. It answers each command by its verb
// from a table (ETRN included), refuses the recipients it is told to, takes
// message data, and records every command line and message it got.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace smtp_test {

// What the peer says on one connection. The defaults carry a whole dialogue through, so a test
// changes only the answers it is about.
struct EtrnPeerScript {
  std::string greeting = "220 peer.test ready\r\n";
  // Replies by upper-case verb; a verb missing here gets "500 unknown".
  // An empty reply leaves the command unanswered (a peer gone silent).
  std::map<std::string, std::string> replies = {
      {"EHLO", "250-peer.test\r\n250 ETRN\r\n"}, {"HELO", "250 peer.test\r\n"},
      {"ETRN", "250 Queuing started\r\n"},      {"MAIL", "250 ok\r\n"},
      {"RCPT", "250 ok\r\n"},                   {"DATA", "354 go on\r\n"},
      {"QUIT", "221 bye\r\n"},                  {"RSET", "250 ok\r\n"},
      {"NOOP", "250 ok\r\n"}};
  // Matched as a case-sensitive part of the whole line; empty refuses nobody.
  std::string refuseRecipient;  // RCPT lines holding this text get refuseReply
  std::string refuseReply = "451 try later\r\n";
};

// One thread accepts and each connection gets its own worker. Scripts and records are shared under
// mutex_, and lines from all connections go into one list in the order they are recorded.
class EtrnTestPeer {
 public:
  // Binds to port 0, so the system picks a free port, which is read back for port(). If binding or
  // listening fails, no thread starts and ok() is false.
  EtrnTestPeer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listen_, 16) != 0) {
      ::close(listen_);
      listen_ = -1;
      return;
    }
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  // The order matters: the acceptor is joined first because it appends to workers_, and the
  // listening socket is closed only once nobody polls it.
  ~EtrnTestPeer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : workers_) t.join();
    if (listen_ >= 0) ::close(listen_);
  }
  EtrnTestPeer(const EtrnTestPeer&) = delete;
  EtrnTestPeer& operator=(const EtrnTestPeer&) = delete;

  bool ok() const { return listen_ >= 0; }
  int32_t port() const { return port_; }
  int Connections() const { return connections_.load(); }

  // Reaches connections served from now on; one already being served keeps the copy it took.
  void SetScript(const EtrnPeerScript& s) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = s;
  }
  std::vector<std::string> Commands() {
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      // The short wait lets the loop notice stop_ within about 20 ms instead of blocking in
      // accept.
      if (::poll(&p, 1, 20) != 1) continue;
      int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      connections_.fetch_add(1);
      workers_.emplace_back([this, c] { Serve(c); });  // only this thread touches workers_
    }
  }
  // Appends whatever has arrived, which may be part of a line or several lines. False when the
  // client closed, the read failed or the peer is stopping.
  bool Fill(int c, std::string& buffer) {
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      if (::poll(&p, 1, 20) == 0) continue;
      char piece[4096];
      ssize_t n = ::recv(c, piece, sizeof piece, 0);
      if (n <= 0) return false;
      buffer.append(piece, static_cast<size_t>(n));
      return true;
    }
    return false;
  }
  void Say(int c, const std::string& text) {
    // MSG_NOSIGNAL keeps a client that has already hung up from ending the test process with
    // SIGPIPE.
    if (!text.empty()) ::send(c, text.data(), text.size(), MSG_NOSIGNAL);
  }
  void Serve(int c) {
    EtrnPeerScript s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s = script_;
    }
    Say(c, s.greeting);
    std::string buffer;
    for (;;) {
      size_t e;
      // Reads only while no complete line is buffered, so commands sent together are answered one
      // by one.
      while ((e = buffer.find("\r\n")) == std::string::npos)
        if (!Fill(c, buffer)) {
          ::close(c);
          return;
        }
      std::string line = buffer.substr(0, e);
      buffer.erase(0, e + 2);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Recorded before the reply goes out, so a client that has its answer can rely on the line
        // being in Commands().
        commands_.push_back(line);
      }
      // Without a space find gives npos and the whole line is the verb, as with "QUIT".
      std::string verb = line.substr(0, line.find(' '));
      for (char& ch : verb) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      auto it = s.replies.find(verb);
      std::string reply = it == s.replies.end() ? "500 unknown\r\n" : it->second;
      if (verb == "RCPT" && !s.refuseRecipient.empty() && line.find(s.refuseRecipient) != std::string::npos)
        reply = s.refuseReply;
      Say(c, reply);
      if (verb == "QUIT") break;
      // Message data is expected only after a 354; with any other scripted reply the next lines
      // are read as commands.
      if (verb == "DATA" && reply.rfind("354", 0) == 0) {
        size_t end;
        while ((end = buffer.find("\r\n.\r\n")) == std::string::npos)
          if (!Fill(c, buffer)) break;
        // The break above leaves only the waiting loop; end is still npos then, and the connection
        // is given up without recording a message.
        if (end == std::string::npos) break;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          // Kept without the closing line break and dot: "Subject: x\r\n\r\nhi\r\n.\r\n" is stored
          // as "Subject: x\r\n\r\nhi". Doubled leading dots stay as sent.
          messages_.push_back(buffer.substr(0, end));
        }
        // Drops the text and the five bytes of the end mark; a command sent right behind them
        // stays for the next round.
        buffer.erase(0, end + 5);
        Say(c, "250 queued\r\n");
      }
    }
    ::close(c);
  }

  int listen_ = -1;
  int32_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
  // Guards script_, commands_ and messages_, which the test's thread and the workers share.
  std::mutex mutex_;
  EtrnPeerScript script_;
  std::vector<std::string> commands_;
  std::vector<std::string> messages_;
};

}  // namespace smtp_test
