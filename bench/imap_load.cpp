// IMAP4 load client for the side-by-side benchmark (bench/run_imap_bench.sh):
// fills folders, times commands over a real connection, and holds idle
// logged-in sessions open. It speaks to any IMAP4 server.
//
//   tvrbench_imap generate --tavrin DIR --maildir DIR [--messages N]
//       the same N messages as a TAVRIN folder (flags in the file names) and
//       as a Maildir folder (flags in the ":2," info)
//   tvrbench_imap run --port P --user U --password W [--folder F] [--runs R] [--quick-runs Q] [--label L]
//                     [--ops select,sync,fetch,one,from,body] [--cold 1]
//       over one connection, minimum, median, 90th percentile and maximum
//       of R runs of: SELECT; FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE), what
//       a client's first sync of a folder asks; FETCH 1:* (FLAGS
//       RFC822.SIZE BODY.PEEK[HEADER]);
//       UID FETCH of one whole message from the middle of the folder;
//       SEARCH FROM and SEARCH BODY (SELECT and UID FETCH Q runs, default R).
//       With --cold: after logging in, the system's caches are dropped
//       (needs root) before one SELECT and again before one SEARCH FROM, for
//       a server just started
//   tvrbench_imap idle --port P --user U --password W [--sessions N] [--select F]
//       N logged-in sessions (each with F selected); prints "ready" and holds
//       them until a line arrives on standard input
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_messages.h"
#include "common/packed_time.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/program_switches.h"

namespace {

std::map<std::string, std::string> Options(int argc, char** argv) {
  std::map<std::string, std::string> o;
  for (int i = 2; i + 1 < argc; i += 2) o[argv[i]] = argv[i + 1];
  return o;
}

std::string Get(const std::map<std::string, std::string>& o, const std::string& k, const std::string& d) {
  auto it = o.find(k);
  return it == o.end() ? d : it->second;
}

// ---- generate ----

int Generate(const std::map<std::string, std::string>& o) {
  const std::string tavrin = Get(o, "--tavrin", ""), maildir = Get(o, "--maildir", "");
  const int count = std::atoi(Get(o, "--messages", "10000").c_str());
  if (tavrin.empty() || maildir.empty() || count <= 0) return 2;
  for (const char* sub : {"cur", "new", "tmp"})
    if (!platform::MakeDirs(maildir + "/" + sub)) return 1;
  if (!platform::MakeDirs(tavrin)) return 1;
  int64_t start = platform::Now() - 86400LL * 400;
  for (int i = 0; i < count; ++i) {
    int64_t when = start + i / 4;
    uint32_t uid = PackedTimeWord(platform::ToLocalTime(when), i % 4);
    int32_t mask = i % 10 < 7 ? 8 : (i % 10 == 7 ? 0 : (i % 10 == 8 ? 9 : 2));
    std::string info;
    if (mask & 2) info += "F";
    if (mask & 1) info += "R";
    if (mask & 8) info += "S";
    std::string text = bench::MakeMessage(i, when);
    const std::string paths[] = {
        tavrin + "/" + std::to_string(static_cast<int32_t>(uid)) + (mask ? ".i" + std::to_string(mask) : ".in"),
        maildir + "/cur/" + std::to_string(when) + ".M" + std::to_string(i) + ".bench:2," + info};
    for (const std::string& path : paths) {
      platform::UniqueFd fd = platform::OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (!fd || !platform::WriteAll(fd.get(), text)) return 1;
      fd.reset();
      struct timeval tv[2] = {{static_cast<time_t>(when), 0}, {static_cast<time_t>(when), 0}};
      utimes(path.c_str(), tv);
    }
  }
  std::printf("generated %d messages\n", count);
  return 0;
}

// ---- a small blocking IMAP4 client ----

class Client {
 public:
  bool Connect(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return false;
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string greeting;
    return Line(greeting) && greeting.rfind("* OK", 0) == 0;
  }
  ~Client() {
    if (fd_ >= 0) close(fd_);
  }

  // Sends one command and reads its whole response (literals included).
  // True for a tagged OK; `bytes` is the response's size; `lines` (when
  // given) receives the untagged lines without their literals.
  bool Command(const std::string& command, int64_t* bytes = nullptr, std::string* lines = nullptr) {
    std::string tag = "t" + std::to_string(++tags_);
    std::string line = tag + " " + command + "\r\n";
    if (!platform::WriteAll(fd_, line)) return false;
    int64_t total = 0;
    for (;;) {
      std::string l;
      if (!Line(l)) return false;
      total += static_cast<int64_t>(l.size());
      // A line that announces a literal continues after its bytes.
      while (l.size() > 3 && l.back() == '\n' && l[l.size() - 3] == '}') {
        size_t open = l.rfind('{');
        size_t n = std::strtoul(l.c_str() + open + 1, nullptr, 10);
        if (!Skip(n)) return false;
        total += static_cast<int64_t>(n);
        if (!Line(l)) return false;
        total += static_cast<int64_t>(l.size());
      }
      if (l.rfind(tag + " ", 0) == 0) {
        if (bytes) *bytes = total;
        last_ = l;
        return l.compare(tag.size() + 1, 2, "OK") == 0;
      }
      if (lines) *lines += l;
    }
  }
  const std::string& last() const { return last_; }

 private:
  bool Fill() {
    if (pos_ < buf_.size()) return true;
    buf_.resize(65536);
    ssize_t n = read(fd_, buf_.data(), buf_.size());
    if (n <= 0) return false;
    buf_.resize(static_cast<size_t>(n));
    pos_ = 0;
    return true;
  }
  bool Line(std::string& out) {
    out.clear();
    for (;;) {
      if (!Fill()) return false;
      size_t nl = buf_.find('\n', pos_);
      if (nl != std::string::npos) {
        out.append(buf_, pos_, nl + 1 - pos_);
        pos_ = nl + 1;
        return true;
      }
      out.append(buf_, pos_, std::string::npos);
      pos_ = buf_.size();
    }
  }
  bool Skip(size_t n) {
    while (n > 0) {
      if (!Fill()) return false;
      size_t take = std::min(n, buf_.size() - pos_);
      pos_ += take;
      n -= take;
    }
    return true;
  }

  int fd_ = -1;
  std::string buf_;
  size_t pos_ = 0;
  int tags_ = 0;
  std::string last_;
};

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

bool Login(Client& c, const std::map<std::string, std::string>& o) {
  // No default port: a forgotten --port must not reach the machine's own IMAP4 service.
  return c.Connect(std::atoi(Get(o, "--port", "0").c_str())) &&
         c.Command("LOGIN " + Quoted(Get(o, "--user", "")) + " " + Quoted(Get(o, "--password", "")));
}

struct Figure {
  double min = 0, median = 0, p90 = 0, max = 0;
};

// One line of figures, as bench/run_imap_bench.sh reads them back.
void PrintFigure(const std::string& label, const std::string& what, const Figure& f, int64_t bytes) {
  std::printf("%-10s %-58s min %8.2f ms  median %8.2f ms  p90 %8.2f ms  max %8.2f ms  %8.1f ops/s  %6lld KB\n",
              label.c_str(), what.c_str(), f.min, f.median, f.p90, f.max, 1000.0 / f.median,
              static_cast<long long>(bytes / 1024));
}

// ---- run ----

// Drops the page, dentry and inode caches (root only): false otherwise.
bool DropCaches() {
  sync();
  platform::UniqueFd fd = platform::OpenFile("/proc/sys/vm/drop_caches", O_WRONLY, 0);
  return fd && platform::WriteAll(fd.get(), "3\n");
}

int Run(const std::map<std::string, std::string>& o) {
  const int runs = std::max(1, std::atoi(Get(o, "--runs", "7").c_str()));
  const std::string folder = Get(o, "--folder", "INBOX"), label = Get(o, "--label", "server");
  const std::string ops = "," + Get(o, "--ops", "select,sync,fetch,one,from,body") + ",";
  const bool cold = Get(o, "--cold", "0") == "1";
  auto wanted = [&](const char* op) { return ops.find("," + std::string(op) + ",") != std::string::npos; };
  Client c;
  if (!Login(c, o)) {
    std::fprintf(stderr, "%s: cannot log in\n", label.c_str());
    return 1;
  }
  bool ok = true;
  const std::string where = " [" + folder + "]";
  if (cold) {
    auto once = [&](const std::string& what, const std::string& command) {
      if (!DropCaches()) {
        std::fprintf(stderr, "cannot drop the system's caches (root only)\n");
        ok = false;
        return;
      }
      auto t0 = std::chrono::steady_clock::now();
      int64_t bytes = 0;
      ok = c.Command(command, &bytes) && ok;
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
      PrintFigure(label, what, Figure{ms, ms, ms, ms}, bytes);
    };
    once("cold SELECT" + where, "SELECT " + Quoted(folder));
    once("cold SEARCH FROM user42@" + where, "SEARCH FROM user42@");
    c.Command("LOGOUT");
    return ok ? 0 : 1;
  }
  // SELECT and UID FETCH of one message take well under a millisecond:
  // many runs of them show how their times spread.
  const int quickRuns = std::max(1, std::atoi(Get(o, "--quick-runs", std::to_string(runs)).c_str()));
  auto time = [&](const std::string& what, const std::string& command, int count) {
    std::vector<double> ms;
    int64_t bytes = 0;
    // One untimed round first: both servers start from the same warm state
    // (the page cache, and whatever a server keeps of a folder it opened).
    ok = c.Command(command, &bytes) && ok;
    for (int r = 0; r < count; ++r) {
      auto t0 = std::chrono::steady_clock::now();
      ok = c.Command(command, &bytes) && ok;
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    Figure f{ms.front(), ms[ms.size() / 2], ms[(ms.size() * 9) / 10], ms.back()};
    PrintFigure(label, what, f, bytes);
    if (!ok) std::fprintf(stderr, "%s: %s failed: %s", label.c_str(), what.c_str(), c.last().c_str());
    return f;
  };
  // SELECT first even when it is not timed: the others need a folder.
  std::string selected;
  if (wanted("select")) time("SELECT" + where, "SELECT " + Quoted(folder), quickRuns);
  ok = c.Command("SELECT " + Quoted(folder), nullptr, &selected) && ok;
  if (wanted("sync"))
    time("FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)" + where, "FETCH 1:* (FLAGS RFC822.SIZE ENVELOPE)", runs);
  if (wanted("one")) {
    // The message in the middle of the folder, by its UID.
    const size_t exists = selected.find(" EXISTS");
    const long count = exists == std::string::npos ? 0 : std::atol(selected.c_str() + selected.rfind("* ", exists) + 2);
    std::string answer;
    ok = count > 0 && c.Command("FETCH " + std::to_string(count / 2 + 1) + " (UID)", nullptr, &answer) && ok;
    const size_t at = answer.find("UID ");
    const std::string uid = at == std::string::npos ? "1" : std::to_string(std::atoll(answer.c_str() + at + 4));
    time("UID FETCH one message BODY.PEEK[]" + where, "UID FETCH " + uid + " BODY.PEEK[]", quickRuns);
  }
  if (wanted("fetch"))
    time("FETCH 1:* (FLAGS RFC822.SIZE BODY.PEEK[HEADER])" + where, "FETCH 1:* (FLAGS RFC822.SIZE BODY.PEEK[HEADER])",
         runs);
  if (wanted("from")) time("SEARCH FROM user42@ (a header)" + where, "SEARCH FROM user42@", runs);
  if (wanted("body")) time("SEARCH BODY needle (whole messages)" + where, "SEARCH BODY needle", runs);
  c.Command("LOGOUT");
  return ok ? 0 : 1;
}

// ---- idle ----

int Idle(const std::map<std::string, std::string>& o) {
  const int sessions = std::atoi(Get(o, "--sessions", "1000").c_str());
  const std::string select = Get(o, "--select", "");
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < sessions; ++i) {
    auto c = std::make_unique<Client>();
    if (!Login(*c, o) || (!select.empty() && !c->Command("SELECT " + Quoted(select)))) {
      std::fprintf(stderr, "session %d: cannot log in: %s", i + 1, c->last().c_str());
      return 1;
    }
    clients.push_back(std::move(c));
  }
  std::printf("ready %d\n", sessions);
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  static const char kUsage[] =
      "usage: tvrbench_imap generate --tavrin DIR --maildir DIR [--messages N]\n"
      "       tvrbench_imap run --port P --user U --password W [--folder F] [--runs R] [--quick-runs Q]\n"
      "                         [--label L]\n"
      "                         [--ops select,sync,fetch,one,from,body] [--cold 1]\n"
      "       tvrbench_imap idle --port P --user U --password W [--sessions N] [--select F]\n";
  if (int code = platform::AnswerProgramSwitch("tvrbench_imap", argc, argv, kUsage); code >= 0) return code;
  std::string mode = argc > 1 ? argv[1] : "";
  auto o = Options(argc, argv);
  int rc = 2;
  if (mode == "generate") rc = Generate(o);
  else if (mode == "run") rc = Run(o);
  else if (mode == "idle") rc = Idle(o);
  if (rc == 2) std::fputs(kUsage, stderr);
  return rc;
}
