// SMTP load generator for tvrsmtp.
//
//   tvrbench_smtp send --port P --home H --connections N --messages M
//                      [--mailboxes 1000] [--domain mail.test] [--size 5120]
//     N connections send M messages in all (5 KB each by default), to
//     user0001 .. user1000 in turn, one message after the other on each
//     connection. The clock runs from the first connect until every message
//     is a mailbox file below H/mail/<domain>/ - delivery, not the 250 reply,
//     is what is counted. Prints messages per second.
//
//   tvrbench_smtp idle --port P --pid PID [--connections 1000]
//     Opens that many connections, waits for each greeting, and prints the
//     server's resident memory before and after, and per connection.
//
// Plain blocking sockets and one thread per connection: the generator must
// be simpler than what it measures.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> g_args;

std::string Arg(const std::string& name, const std::string& dflt) {
  auto it = g_args.find(name);
  return it == g_args.end() ? dflt : it->second;
}
long ArgNum(const std::string& name, long dflt) { return atol(Arg(name, std::to_string(dflt)).c_str()); }

int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return fd;
    }
    close(fd);
    usleep(20000);
    fd = socket(AF_INET, SOCK_STREAM, 0);
  }
  close(fd);
  return -1;
}

bool SendAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one whole reply (all its lines); returns its code, 0 on failure.
int Reply(int fd, std::string& pending) {
  for (;;) {
    size_t eol;
    while ((eol = pending.find("\r\n")) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 2);
      if (line.size() >= 4 && line[3] == '-') continue;
      return atoi(line.c_str());
    }
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return 0;
    pending.append(buf, static_cast<size_t>(n));
  }
}

size_t CountFiles(const std::string& dir) {
  size_t n = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    size_t len = strlen(e->d_name);
    if (len > 3 && strcmp(e->d_name + len - 3, ".in") == 0) ++n;
  }
  closedir(d);
  return n;
}

size_t CountMailboxFiles(const std::string& domainDir, int mailboxes) {
  size_t n = 0;
  char name[32];
  for (int i = 1; i <= mailboxes; ++i) {
    snprintf(name, sizeof name, "/user%04d", i);
    n += CountFiles(domainDir + name);
  }
  return n;
}

int RunSend() {
  const int port = static_cast<int>(ArgNum("port", 25));
  const int conns = static_cast<int>(ArgNum("connections", 1));
  const long total = ArgNum("messages", 1000);
  const int mailboxes = static_cast<int>(ArgNum("mailboxes", 1000));
  const long size = ArgNum("size", 5120);
  const std::string domain = Arg("domain", "mail.test");
  const std::string domainDir = Arg("home", ".") + "/mail/" + domain;

  std::string body;
  while (static_cast<long>(body.size()) < size) body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit sed do 0123456789\r\n";
  body.resize(static_cast<size_t>(size - 2));
  body += "\r\n";

  const size_t before = CountMailboxFiles(domainDir, mailboxes);
  std::atomic<long> next{0};
  std::atomic<long> accepted{0}, failed{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < conns; ++t) {
    threads.emplace_back([&] {
      int fd = Connect(port);
      if (fd < 0) {
        failed.fetch_add(1);
        return;
      }
      std::string pending;
      bool ok = Reply(fd, pending) == 220 && SendAll(fd, "EHLO bench.test\r\n") && Reply(fd, pending) == 250;
      for (long i; ok && (i = next.fetch_add(1)) < total;) {
        char rcpt[64];
        snprintf(rcpt, sizeof rcpt, "user%04ld@", i % mailboxes + 1);
        std::string to = rcpt + domain;
        ok = SendAll(fd, "MAIL FROM:<bench@else.test>\r\n") && Reply(fd, pending) == 250 &&
             SendAll(fd, "RCPT TO:<" + to + ">\r\n") && Reply(fd, pending) == 250 &&
             SendAll(fd, "DATA\r\n") && Reply(fd, pending) == 354;
        if (ok) {
          std::string msg = "From: bench@else.test\r\nTo: " + to + "\r\nSubject: load " +
                            std::to_string(i) + "\r\n\r\n" + body + ".\r\n";
          ok = SendAll(fd, msg) && Reply(fd, pending) == 250;
        }
        if (ok) accepted.fetch_add(1);
        else failed.fetch_add(1);
      }
      if (ok) {
        SendAll(fd, "QUIT\r\n");
        Reply(fd, pending);
      }
      close(fd);
    });
  }
  for (auto& t : threads) t.join();
  auto sent = Clock::now();
  const size_t want = before + static_cast<size_t>(accepted.load());
  size_t have = 0;
  auto limit = sent + std::chrono::seconds(120);
  while ((have = CountMailboxFiles(domainDir, mailboxes)) < want && Clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto done = Clock::now();
  double secs = std::chrono::duration<double>(done - start).count();
  double sendSecs = std::chrono::duration<double>(sent - start).count();
  printf("connections %d: %ld messages of %ld bytes accepted (%ld failed), %zu delivered in %.2f s "
         "(all 250 replies after %.2f s): %.0f messages/s\n",
         conns, accepted.load(), size, failed.load(), have - before, secs, sendSecs,
         static_cast<double>(have - before) / secs);
  return have >= want && failed.load() == 0 ? 0 : 1;
}

long RssKb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

int RunIdle() {
  const int port = static_cast<int>(ArgNum("port", 25));
  const int pid = static_cast<int>(ArgNum("pid", 0));
  const int conns = static_cast<int>(ArgNum("connections", 1000));
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  if (rl.rlim_cur < static_cast<rlim_t>(conns + 64)) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, static_cast<rlim_t>(conns + 64));
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  const long before = RssKb(pid);
  std::vector<int> fds;
  for (int i = 0; i < conns; ++i) {
    int fd = Connect(port);
    std::string pending;
    if (fd < 0 || Reply(fd, pending) != 220) {
      fprintf(stderr, "connection %d failed\n", i);
      if (fd >= 0) close(fd);
      break;
    }
    fds.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const long after = RssKb(pid);
  printf("idle connections %zu: server RSS %ld KiB before, %ld KiB after, %.1f KiB per connection\n",
         fds.size(), before, after,
         fds.empty() ? 0.0 : static_cast<double>(after - before) / static_cast<double>(fds.size()));
  for (int fd : fds) close(fd);
  return fds.size() == static_cast<size_t>(conns) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: tvrbench_smtp send|idle --port P [--home H] [--pid PID] [--connections N] "
                    "[--messages M] [--mailboxes 1000] [--domain mail.test] [--size 5120]\n");
    return 2;
  }
  for (int i = 2; i + 1 < argc; i += 2)
    if (strncmp(argv[i], "--", 2) == 0) g_args[argv[i] + 2] = argv[i + 1];
  std::string mode = argv[1];
  if (mode == "send") return RunSend();
  if (mode == "idle") return RunIdle();
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
