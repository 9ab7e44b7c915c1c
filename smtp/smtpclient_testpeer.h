// Test support (header only): a scripted SMTP server on a loopback address
// for the client, sender and queue pass tests. Each connection is served on
// its own thread with the replies of the script; what the client sent is
// recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/dotstuff.h"
#include "tests/support/wait_until.h"

namespace smtp_test {

struct PeerScript {
  std::string greeting = "220 peer.test ready\r\n";
  std::string ehlo = "250-peer.test\r\n250-SIZE 1000000\r\n250 8BITMIME\r\n";
  std::string helo = "250 peer.test\r\n";
  std::string mail = "250 sender ok\r\n";
  std::string rcpt = "250 recipient ok\r\n";
  std::string data = "354 send it\r\n";
  std::string end = "250 queued\r\n";
  int holdMs = 0;          // wait before the greeting
  // Then, when set, hold the greeting until this holds (a minute at most),
  // so a test meets the client at a point of its own choosing.
  std::function<bool()> holdUntil;
  bool silent = false;     // accept, then never answer
};

class ScriptedSmtpPeer {
 public:
  // Listens on `address`:`port` (0: a free port).
  explicit ScriptedSmtpPeer(const char* address = "127.0.0.1", uint16_t port = 0) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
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

  ~ScriptedSmtpPeer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    if (listen_ >= 0) ::close(listen_);
  }

  bool ok() const { return listen_ >= 0; }
  uint16_t port() const { return port_; }

  void SetScript(const PeerScript& script) {
    std::lock_guard<std::mutex> lock(mutex_);
    script_ = script;
  }
  // Commands received (each with its CRLF), in order, over all connections;
  // waits until no connection is open any more.
  std::vector<std::string> Commands() {
    tavrin_test::WaitUntil([this] { return active_.load() <= 0; });
    std::lock_guard<std::mutex> lock(mutex_);
    return commands_;
  }
  // Message data received, one per DATA: everything before the "." line,
  // so the line end of the last line is part of the message.
  std::vector<std::string> Messages() {
    tavrin_test::WaitUntil([this] { return active_.load() <= 0; });
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  int Connections() const { return connections_.load(); }
  int MostAtOnce() const { return most_.load(); }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) != 1) continue;
      int c = ::accept(listen_, nullptr, nullptr);
      if (c < 0) continue;
      connections_.fetch_add(1);
      std::lock_guard<std::mutex> lock(mutex_);
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }

  // Reads one line; false at the end of the connection or the stop.
  bool ReadLine(int c, std::string& buffer, std::string& line) {
    while (true) {
      size_t e = buffer.find("\r\n");
      if (e != std::string::npos) {
        line = buffer.substr(0, e + 2);
        buffer.erase(0, e + 2);
        return true;
      }
      if (!Fill(c, buffer)) return false;
    }
  }
  bool Fill(int c, std::string& buffer) {
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      int rc = ::poll(&p, 1, 20);
      if (rc == 0) continue;
      char piece[4096];
      ssize_t n = ::recv(c, piece, sizeof piece, 0);
      if (n <= 0) return false;
      buffer.append(piece, static_cast<size_t>(n));
      return true;
    }
    return false;
  }
  void Say(int c, const std::string& text) { ::send(c, text.data(), text.size(), MSG_NOSIGNAL); }

  void Serve(int c) {
    int now = active_.fetch_add(1) + 1;
    int seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    bool counted = true;
    PeerScript s;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      s = script_;
    }
    for (int waited = 0; waited < s.holdMs && !stop_; waited += 10)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (s.holdUntil) tavrin_test::WaitUntil([&] { return stop_.load() || s.holdUntil(); });
    if (!s.silent) Say(c, s.greeting);
    std::string buffer, line;
    while (ReadLine(c, buffer, line)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back(line);
      }
      if (s.silent) continue;
      std::string verb = line.substr(0, 4);
      for (char& ch : verb) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
      if (verb == "EHLO") Say(c, s.ehlo);
      else if (verb == "HELO") Say(c, s.helo);
      else if (verb == "MAIL") Say(c, s.mail);
      else if (verb == "RCPT") Say(c, s.rcpt);
      else if (verb == "QUIT") {
        // The session ends here for the count: the client frees its sender
        // once it reads the 221, and its next connection may be served
        // before this thread gets to close the socket.
        active_.fetch_sub(1);
        counted = false;
        Say(c, "221 bye\r\n");
        break;
      } else if (verb == "DATA") {
        Say(c, s.data);
        if (s.data.compare(0, 3, "354") != 0) continue;
        // Decoded as a real server does: the message text without the
        // wire's doubled dots; what follows the marker is the next command.
        DotUnstuffer decoder;
        std::string text;
        size_t used = 0;
        bool ended = decoder.Feed(buffer.data(), buffer.size(), text, used);
        while (!ended) {
          buffer.clear();
          if (!Fill(c, buffer)) break;
          ended = decoder.Feed(buffer.data(), buffer.size(), text, used);
        }
        if (!ended) break;
        buffer.erase(0, used);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          messages_.push_back(text);
        }
        Say(c, s.end);
      } else {
        Say(c, "500 unknown\r\n");
      }
    }
    ::close(c);
    if (counted) active_.fetch_sub(1);
  }

  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0}, active_{0}, most_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  PeerScript script_;
  std::vector<std::string> commands_;
  std::vector<std::string> messages_;
};

}  // namespace smtp_test
