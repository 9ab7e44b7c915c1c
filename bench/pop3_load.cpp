// POP3 load generator: sessions that log in, read every message of a
// mailbox with RETR and quit without deleting, as fast as the server
// answers. bench/pop3_retr.py runs it against tvrpop3 and Dovecot.
//
//   tvrbench_pop3 --port P --users NAME[,NAME...] --password PW
//                 --messages M [--batch B]
//     One session per name given (a name may be given more than once:
//     sessions on one mailbox), all at once. Each logs in with USER and
//     PASS, sends RETR 1 .. M (B at a time before reading the answers;
//     1: the next is sent when the answer is in) and QUIT. Every session
//     has logged in before the clock starts: it runs from the first RETR
//     to the last answer to a RETR, so what is timed is reading, the same
//     for every server whatever its login costs. Prints the messages read
//     and messages per second; exits 1 (naming what went wrong) when a
//     session could not read all of its messages.
//
// Plain blocking sockets and one thread per session: the generator must be
// simpler than what it measures, and faster than both servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/program_switches.h"

namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> g_args;

std::string Arg(const std::string& name, const std::string& dflt) {
  auto it = g_args.find(name);
  return it == g_args.end() ? dflt : it->second;
}
long ArgNum(const std::string& name, long dflt) { return atol(Arg(name, std::to_string(dflt)).c_str()); }

std::mutex g_errorMutex;
std::string g_firstError;

void Failed(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_errorMutex);
  if (g_firstError.empty()) g_firstError = what;
}

class Session {
 public:
  ~Session() {
    if (fd_ >= 0) close(fd_);
  }

  bool Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return Fail("socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return Fail("connect");
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }

  bool Send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return Fail("send");
      off += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads up to and including `end`; the answer must start with "+OK". An
  // "-ERR" is a single line whatever was asked, so it ends the wait at its
  // own line end rather than at a multi-line answer's end that never comes.
  bool Answer(const char* end, const char* what) {
    const size_t endLength = strlen(end);
    size_t searched = 0;
    for (;;) {
      if (buf_.size() - start_ >= 4 && buf_.compare(start_, 4, "-ERR") == 0) {
        size_t eol = buf_.find("\r\n", start_);
        if (eol != std::string::npos) return Fail(std::string(what) + ": " + buf_.substr(start_, eol - start_));
      }
      if (buf_.size() - start_ >= endLength) {
        const char* base = buf_.data() + start_;
        size_t from = searched > endLength ? searched - endLength : 0;
        const void* hit = memmem(base + from, buf_.size() - start_ - from, end, endLength);
        if (hit != nullptr) {
          const bool ok = buf_.compare(start_, 3, "+OK") == 0;
          if (!ok) {
            size_t eol = buf_.find("\r\n", start_);
            return Fail(std::string(what) + ": " + buf_.substr(start_, eol == std::string::npos ? 80 : eol - start_));
          }
          start_ = static_cast<size_t>(static_cast<const char*>(hit) - buf_.data()) + endLength;
          if (start_ == buf_.size()) {
            buf_.clear();
            start_ = 0;
          }
          return true;
        }
        searched = buf_.size() - start_;
      }
      if (start_ > (1u << 20)) {  // `searched` counts from start_: it stays
        buf_.erase(0, start_);
        start_ = 0;
      }
      char chunk[262144];
      ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return Fail(std::string(what) + ": connection closed");
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  bool Fail(const std::string& what) {
    Failed(what);
    return false;
  }

  int fd_ = -1;
  std::string buf_;
  size_t start_ = 0;  // where the next answer begins in buf_
};

// Where the sessions meet: all logged in (or failed), then released at
// once; each notes when its last RETR was answered.
struct Start {
  explicit Start(std::ptrdiff_t sessions) : loggedIn(sessions) {}
  std::latch loggedIn;
  std::latch go{1};
  std::mutex endMutex;
  Clock::time_point end{};
  void Ended() {
    const auto now = Clock::now();
    std::lock_guard<std::mutex> lock(endMutex);
    end = std::max(end, now);
  }
};

bool LogIn(Session& s, int port, const std::string& user, const std::string& password) {
  return s.Connect(port) && s.Answer("\r\n", "greeting") && s.Send("USER " + user + "\r\n") &&
         s.Answer("\r\n", "USER") && s.Send("PASS " + password + "\r\n") && s.Answer("\r\n", "PASS");
}

// One session's whole run; the messages it read.
long RunSession(int port, const std::string& user, const std::string& password, long messages, long batch,
                Start& start) {
  Session s;
  const bool in = LogIn(s, port, user, password);
  start.loggedIn.count_down();
  start.go.wait();
  if (!in) return 0;
  long got = 0;
  for (long first = 1; first <= messages; first += batch) {
    const long last = std::min(first + batch - 1, messages);
    std::string commands;
    for (long n = first; n <= last; ++n) commands += "RETR " + std::to_string(n) + "\r\n";
    if (!s.Send(commands)) return got;
    for (long n = first; n <= last; ++n) {
      if (!s.Answer("\r\n.\r\n", "RETR")) return got;
      ++got;
    }
  }
  start.Ended();
  if (s.Send("QUIT\r\n")) s.Answer("\r\n", "QUIT");
  return got;
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = platform::AnswerProgramSwitch(
          "tvrbench_pop3", argc, argv,
          "usage: tvrbench_pop3 --port P --users NAME[,NAME...] --password PW --messages M [--batch B]\n",
          {"--port", "--users", "--password", "--messages", "--batch"});
      code >= 0)
    return code;
  for (int i = 1; i + 1 < argc; i += 2)
    if (strncmp(argv[i], "--", 2) == 0) g_args[argv[i] + 2] = argv[i + 1];
  // No default port: a forgotten --port must not load the machine's own
  // POP3 service.
  const int port = static_cast<int>(ArgNum("port", 0));
  const std::string password = Arg("password", "");
  const long messages = ArgNum("messages", 1000);
  const long batch = std::max(1L, ArgNum("batch", 1));
  std::vector<std::string> users;
  const std::string list = Arg("users", "");
  for (size_t at = 0; at < list.size();) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    if (comma > at) users.push_back(list.substr(at, comma - at));
    at = comma + 1;
  }
  if (users.empty() || port <= 0 || port > 65535) {
    fprintf(stderr, "usage: tvrbench_pop3 --port P --users NAME[,NAME...] --password PW --messages M [--batch B]\n");
    return 2;
  }
  std::atomic<long> read{0};
  Start start(static_cast<std::ptrdiff_t>(users.size()));
  std::vector<std::thread> threads;
  for (const std::string& user : users)
    threads.emplace_back([&, user] { read.fetch_add(RunSession(port, user, password, messages, batch, start)); });
  start.loggedIn.wait();
  const auto begin = Clock::now();
  start.go.count_down();
  for (auto& t : threads) t.join();
  const double secs = std::chrono::duration<double>(std::max(start.end, begin) - begin).count();
  const long want = messages * static_cast<long>(users.size());
  printf("sessions %zu, batch %ld: %ld of %ld messages read in %.3f s: %.0f messages/s\n", users.size(), batch,
         read.load(), want, secs, static_cast<double>(read.load()) / secs);
  if (read.load() != want) {
    fprintf(stderr, "not every message was read; first failure: %s\n", g_firstError.c_str());
    return 1;
  }
  return 0;
}
