// SMTP load generator for tvrsmtp.
//
//   tvrbench_smtp send --port P --store S --connections N --messages M
//                      [--per-connection 0|1] [--mailboxes 1000] [--user NAME]
//                      [--seconds S] [--recipients R]
//                      [--domain mail.test] [--size 5120] [--first 0]
//                      [--record FILE] [--keep-going 0|1]
//     N sessions send M messages in all (5 KB each by default), to
//     user0001 .. user1000 in turn (--recipients R: each message to R of
//     them, one RCPT after the other, each answer awaited; a message counts
//     once all R copies are mailbox files): one message after the other on one
//     connection per session, or (--per-connection 1) a connection of its
//     own for each message (greeting, EHLO, MAIL, RCPT, DATA, QUIT). The
//     clock runs from the first connect until every message is a mailbox
//     file - delivery, not the 250 reply, is what is counted (one mailbox
//     is watched for its arrivals, not listed). The store S
//     says where: "tavrin:HOME" (HOME/mail/<domain>/userNNNN/*.in) or
//     "maildir:BASE" (BASE/userNNNN/new/*). Prints messages per second.
//     --user NAME[/FOLDER] sends every message to NAME@domain instead (one
//     mailbox, HOME/mail/<domain>/NAME[/FOLDER] - "inbox" for an IMAP4
//     user - counted alone); --seconds S stops sending
//     after S seconds (the messages not sent by then are not counted).
//     --record appends the number of every message answered 250 to FILE;
//     --keep-going goes on through failures (a killed server), connecting
//     again until it answers, and does not wait for delivery; a refusal of
//     RCPT (a busy mailbox's 450) keeps the connection and resets it, and
//     the sender sends again after --refused-pause milliseconds (default
//     250, a queueing sender's moment). Message
//     numbers start at --first (so runs that record into one file differ).
//     Each failure's reason (the step and the server's answer, or what the
//     connection did) is counted and printed.
//
//   tvrbench_smtp rcpts --port P [--recipients 1000] [--mailboxes 1000]
//                       [--domain mail.test]
//     One session: EHLO, MAIL, then that many RCPTs to user0001 .. in turn,
//     each sent when the one before was answered (no pipelining), then
//     RSET and QUIT. Prints the time the RCPTs took: what a command costs
//     a client that waits for each answer, with nothing delivered.
//
//   tvrbench_smtp verify --store S --record FILE [--mailboxes 1000]
//     Every message number in FILE must be the subject of a mailbox file;
//     prints what is missing and fails when anything is.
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
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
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

int Connect(int port, int attempts = 50) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int attempt = 0; attempt < attempts; ++attempt) {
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
// `last` is its last line, or why there is none.
int Reply(int fd, std::string& pending, std::string* last = nullptr) {
  for (;;) {
    size_t eol;
    while ((eol = pending.find("\r\n")) != std::string::npos) {
      std::string line = pending.substr(0, eol);
      pending.erase(0, eol + 2);
      if (line.size() >= 4 && line[3] == '-') continue;
      if (last) *last = line;
      return atoi(line.c_str());
    }
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      if (last) *last = n == 0 ? "connection closed without a reply" : std::string("recv: ") + strerror(errno);
      return 0;
    }
    pending.append(buf, static_cast<size_t>(n));
  }
}

// Why messages were not sent: each reason with how often it came.
std::mutex g_failureMutex;
std::map<std::string, long> g_failures;

void CountFailure(const std::string& reason) {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  ++g_failures[reason];
}

void PrintFailures() {
  std::lock_guard<std::mutex> lock(g_failureMutex);
  for (const auto& [reason, count] : g_failures) printf("  failed %ld times: %s\n", count, reason.c_str());
}

// A finished message file's name: "*.in" in a tavrin mailbox, anything
// not hidden in a Maildir's new/.
bool IsMessageFile(const char* name, bool maildir) {
  size_t len = strlen(name);
  return maildir ? name[0] != '.' : len > 3 && strcmp(name + len - 3, ".in") == 0;
}

// Names of the finished message files in `dir`.
std::vector<std::string> MessageFiles(const std::string& dir, bool maildir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    if (IsMessageFile(e->d_name, maildir)) names.push_back(dir + "/" + e->d_name);
  }
  closedir(d);
  return names;
}

// Message files arriving in one folder, told by the kernel as they are
// named: waiting for the last of a burst costs the same in a folder of a
// hundred thousand messages as in an empty one, where listing the folder
// again and again would make the measurement grow with it (and hold the
// folder against the very renames it waits for).
class Arrivals {
 public:
  Arrivals(const std::string& dir, bool maildir) : maildir_(maildir) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ >= 0 && inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CREATE) < 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Arrivals() {
    if (fd_ >= 0) close(fd_);
  }
  bool Watching() const { return fd_ >= 0; }
  // Arrivals were lost to a full event queue: the count is too low.
  bool Overflowed() const { return overflowed_; }
  // Reads what arrived, waiting at most `ms`; the count so far.
  size_t Count(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return count_;
    alignas(inotify_event) char buf[64 * 1024];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (char* at = buf; at < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(at);
        if (e->mask & IN_Q_OVERFLOW) overflowed_ = true;
        if (e->len > 0 && IsMessageFile(e->name, maildir_)) ++count_;
        at += sizeof(inotify_event) + e->len;
      }
    }
    return count_;
  }

 private:
  int fd_ = -1;
  bool maildir_;
  size_t count_ = 0;
  bool overflowed_ = false;
};

struct Store {
  bool maildir = false;
  std::string base;  // the folder that holds userNNNN
  std::string user;  // --user: the one mailbox
  std::string Mailbox(int i) const {
    char name[32];
    snprintf(name, sizeof name, "/user%04d", i);
    return base + (user.empty() ? std::string(name) : "/" + user) + (maildir ? "/new" : "");
  }
};

Store ParseStore(const std::string& domain) {
  std::string s = Arg("store", "tavrin:.");
  Store st;
  if (s.rfind("maildir:", 0) == 0) {
    st.maildir = true;
    st.base = s.substr(8);
  } else {
    st.base = (s.rfind("tavrin:", 0) == 0 ? s.substr(7) : s) + "/mail/" + domain;
  }
  st.user = Arg("user", "");
  return st;
}

size_t CountMailboxFiles(const Store& st, int mailboxes) {
  if (!st.user.empty()) return MessageFiles(st.Mailbox(1), st.maildir).size();
  size_t n = 0;
  for (int i = 1; i <= mailboxes; ++i) n += MessageFiles(st.Mailbox(i), st.maildir).size();
  return n;
}

// One SMTP session's client side; false when anything was not answered as
// expected.
// Failures are counted by their reason (PrintFailures).
struct Client {
  int fd = -1;
  std::string pending;
  bool Open(int port, int attempts) {
    fd = Connect(port, attempts);
    if (fd < 0) {
      CountFailure(std::string("connect: ") + strerror(errno));
      return false;
    }
    pending.clear();
    return Step("greeting", "", 220) && Step("EHLO", "EHLO bench.test\r\n", 250);
  }
  bool Send(const std::vector<std::string>& to, const std::string& msg) {
    refused = false;
    if (!Step("MAIL", "MAIL FROM:<bench@else.test>\r\n", 250)) return false;
    for (const std::string& rcpt : to) {
      if (!Step("RCPT", "RCPT TO:<" + rcpt + ">\r\n", 250)) {
        refused = lastCode >= 400 && lastCode < 600;
        return false;
      }
    }
    return Step("DATA", "DATA\r\n", 354) && Step("message", msg, 250);
  }
  // The last RCPT was refused by a reply: the connection is still good.
  bool refused = false;
  int lastCode = 0;
  // Sends `command` (if any) and wants `code`.
  bool Step(const char* what, const std::string& command, int code) {
    if (!command.empty() && !SendAll(fd, command)) {
      CountFailure(std::string(what) + ": send: " + strerror(errno));
      return false;
    }
    std::string last;
    lastCode = Reply(fd, pending, &last);
    if (lastCode == code) return true;
    CountFailure(std::string(what) + ": " + last);
    return false;
  }
  void Close(bool quit) {
    if (fd < 0) return;
    if (quit && SendAll(fd, "QUIT\r\n")) Reply(fd, pending);
    close(fd);
    fd = -1;
  }
};

int RunSend() {
  const int port = static_cast<int>(ArgNum("port", 0));
  const int conns = static_cast<int>(ArgNum("connections", 1));
  const long total = ArgNum("messages", 1000);
  const long first = ArgNum("first", 0);
  const int mailboxes = static_cast<int>(ArgNum("mailboxes", 1000));
  const long size = ArgNum("size", 5120);
  const bool perConnection = ArgNum("per-connection", 0) != 0;
  const bool keepGoing = ArgNum("keep-going", 0) != 0;
  const std::string domain = Arg("domain", "mail.test");
  const Store store = ParseStore(domain);
  const double seconds = atof(Arg("seconds", "0").c_str());
  const long refusedPause = ArgNum("refused-pause", 250);
  const long recipients = std::max(1L, ArgNum("recipients", 1));
  if (recipients > 1 && (!store.user.empty() || recipients > mailboxes)) {
    fprintf(stderr, "--recipients: more than one needs as many mailboxes, and no --user\n");
    return 2;
  }
  FILE* record = nullptr;
  if (!Arg("record", "").empty() && !(record = fopen(Arg("record", "").c_str(), "a"))) {
    perror("record");
    return 2;
  }
  std::mutex recordMutex;

  std::string body;
  while (static_cast<long>(body.size()) < size) body += "Lorem ipsum dolor sit amet, consectetur adipiscing elit sed do 0123456789\r\n";
  body.resize(static_cast<size_t>(size - 2));
  body += "\r\n";

  // One mailbox is watched rather than listed (Arrivals); many small ones
  // are listed.
  Arrivals arrivals(store.user.empty() || keepGoing ? std::string() : store.Mailbox(1), store.maildir);
  const bool watched = arrivals.Watching();
  const size_t before = keepGoing || watched ? 0 : CountMailboxFiles(store, mailboxes);
  std::atomic<long> next{0};
  std::atomic<long> accepted{0}, failed{0};
  auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < conns; ++t) {
    threads.emplace_back([&] {
      Client c;
      // A killed server takes a while to be back: keep-going waits for it.
      const int attempts = keepGoing ? 3000 : 50;
      bool ok = perConnection || c.Open(port, attempts);
      if (!ok) failed.fetch_add(1);
      for (long i; (ok || keepGoing) && (i = next.fetch_add(1)) < total;) {
        if (seconds > 0 && std::chrono::duration<double>(Clock::now() - start).count() >= seconds) break;
        const long number = first + i;
        std::vector<std::string> to;
        for (long k = 0; k < recipients; ++k) {
          char rcpt[64];
          snprintf(rcpt, sizeof rcpt, "user%04ld@", (number * recipients + k) % mailboxes + 1);
          to.push_back(store.user.empty() ? rcpt + domain : store.user.substr(0, store.user.find('/')) + "@" + domain);
        }
        std::string msg = "From: bench@else.test\r\nTo: " + to.front() + "\r\nSubject: load " +
                          std::to_string(number) + "\r\n\r\n" + body + ".\r\n";
        if (c.fd < 0) ok = c.Open(port, attempts);
        ok = ok && c.Send(to, msg);
        if (ok) {
          accepted.fetch_add(1);
          if (record) {
            std::lock_guard<std::mutex> lock(recordMutex);
            fprintf(record, "%ld\n", number);
            fflush(record);
          }
        } else {
          failed.fetch_add(1);
          // A busy mailbox's refusal: the sender resets and goes on.
          if (keepGoing && c.refused && c.Step("RSET", "RSET\r\n", 250)) {
            ok = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(refusedPause));
            continue;
          }
        }
        if (perConnection || !ok) c.Close(ok);
      }
      c.Close(ok);
    });
  }
  for (auto& t : threads) t.join();
  if (record) fclose(record);
  auto sent = Clock::now();
  double sendSecs = std::chrono::duration<double>(sent - start).count();
  if (keepGoing) {
    printf("%ld messages answered 250, %ld failed, in %.2f s\n", accepted.load(), failed.load(), sendSecs);
    PrintFailures();
    return 0;
  }
  const size_t want = before + static_cast<size_t>(accepted.load() * recipients);
  size_t have = 0;
  auto limit = sent + std::chrono::seconds(120);
  if (watched) {
    while ((have = arrivals.Count(100)) < want && Clock::now() < limit && !arrivals.Overflowed()) {
    }
    if (arrivals.Overflowed()) CountFailure("arrivals: the folder's event queue overflowed");
  } else {
    while ((have = CountMailboxFiles(store, mailboxes)) < want && Clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto done = Clock::now();
  double secs = std::chrono::duration<double>(done - start).count();
  const double delivered = static_cast<double>(have - before) / static_cast<double>(recipients);
  printf("sessions %d%s: %ld messages of %ld bytes to %ld recipient%s accepted (%ld failed), %zu copies "
         "delivered in %.2f s (all 250 replies after %.2f s, %.2f ms a message): %.0f messages/s\n",
         conns, perConnection ? ", a connection per message" : ", connections reused", accepted.load(), size,
         recipients, recipients == 1 ? "" : "s", failed.load(), have - before, secs, sendSecs,
         accepted.load() > 0 ? 1000.0 * sendSecs / static_cast<double>(accepted.load()) : 0.0, delivered / secs);
  PrintFailures();
  return have >= want && failed.load() == 0 ? 0 : 1;
}

int RunRcpts() {
  const int port = static_cast<int>(ArgNum("port", 0));
  const long count = ArgNum("recipients", 1000);
  const int mailboxes = static_cast<int>(ArgNum("mailboxes", 1000));
  const std::string domain = Arg("domain", "mail.test");
  Client c;
  if (!c.Open(port, 50) || !c.Step("MAIL", "MAIL FROM:<bench@else.test>\r\n", 250)) {
    PrintFailures();
    return 1;
  }
  const auto start = Clock::now();
  long answered = 0;
  for (long i = 0; i < count; ++i) {
    char rcpt[64];
    snprintf(rcpt, sizeof rcpt, "RCPT TO:<user%04ld@%s>\r\n", i % mailboxes + 1, domain.c_str());
    if (!c.Step("RCPT", rcpt, 250)) break;
    ++answered;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - start).count();
  const bool reset = c.Step("RSET", "RSET\r\n", 250);
  c.Close(reset);
  printf("one session: %ld RCPTs answered 250 in %.1f ms (%.1f us each)\n", answered, secs * 1000.0,
         answered > 0 ? secs * 1e6 / static_cast<double>(answered) : 0.0);
  PrintFailures();
  return answered == count ? 0 : 1;
}

int RunVerify() {
  const int mailboxes = static_cast<int>(ArgNum("mailboxes", 1000));
  const Store store = ParseStore(Arg("domain", "mail.test"));
  std::set<long> wanted;
  FILE* f = fopen(Arg("record", "").c_str(), "r");
  if (!f) {
    perror("record");
    return 2;
  }
  for (long n; fscanf(f, "%ld", &n) == 1;) wanted.insert(n);
  fclose(f);
  std::map<long, int> seen;
  for (int i = 1; i <= mailboxes; ++i) {
    for (const std::string& path : MessageFiles(store.Mailbox(i), store.maildir)) {
      std::ifstream in(path, std::ios::binary);
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("Subject: load ", 0) == 0) {
          ++seen[atol(line.c_str() + 14)];
          break;
        }
        if (line == "\r" || line.empty()) break;
      }
    }
  }
  long missing = 0, twice = 0;
  for (long n : wanted) {
    auto it = seen.find(n);
    if (it == seen.end()) {
      if (++missing <= 20) printf("message %ld was answered 250 and is in no mailbox\n", n);
    } else if (it->second > 1) {
      ++twice;
    }
  }
  printf("%zu messages answered 250: %ld missing, %ld delivered more than once; %zu mailbox files\n",
         wanted.size(), missing, twice, [&] {
           size_t n = 0;
           for (auto& e : seen) n += static_cast<size_t>(e.second);
           return n;
         }());
  return missing == 0 ? 0 : 1;
}

long RssKb(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

int RunIdle() {
  const int port = static_cast<int>(ArgNum("port", 0));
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
  static const char kUsage[] =
      "usage: tvrbench_smtp send --port P --store S --connections N --messages M [--per-connection 0|1]\n"
      "                          [--mailboxes 1000] [--domain mail.test] [--size 5120] [--first 0]\n"
      "                          [--record FILE] [--keep-going 0|1] [--recipients R]\n"
      "       tvrbench_smtp rcpts --port P [--recipients 1000] [--mailboxes 1000] [--domain mail.test]\n"
      "       tvrbench_smtp verify --store S --record FILE [--mailboxes 1000]\n"
      "       tvrbench_smtp idle --port P --pid PID [--connections 1000]\n"
      "  S: tavrin:HOME or maildir:BASE (see the head of bench/smtp_load.cpp)\n";
  if (int code = platform::AnswerProgramSwitch("tvrbench_smtp", argc, argv, kUsage); code >= 0) return code;
  if (argc < 2) {
    fputs(kUsage, stderr);
    return 2;
  }
  for (int i = 2; i + 1 < argc; i += 2)
    if (strncmp(argv[i], "--", 2) == 0) g_args[argv[i] + 2] = argv[i + 1];
  std::string mode = argv[1];
  // No default port: a forgotten --port must not load the machine's own
  // SMTP service.
  if ((mode == "send" || mode == "idle" || mode == "rcpts") && (ArgNum("port", 0) <= 0 || ArgNum("port", 0) > 65535)) {
    fprintf(stderr, "tvrbench_smtp %s: --port P is required\n", mode.c_str());
    return 2;
  }
  if (mode == "send") return RunSend();
  if (mode == "rcpts") return RunRcpts();
  if (mode == "verify") return RunVerify();
  if (mode == "idle") return RunIdle();
  fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
