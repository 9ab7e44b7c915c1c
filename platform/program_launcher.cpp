// The keeper launcher: the one process that forks the keepers of a
// service's program runs (platform/program_run.cpp).
//
// A keeper forked from the service itself is a copy of it, and holds every
// descriptor the service has - its listening sockets among them - from the
// fork until it closes them. A kill -9 of the service in that moment
// leaves the keeper holding the port; on a loaded machine the moment is
// long enough that a start right after the kill finds its own port in use
// and stays down. So the keepers are forked by a process that never holds
// a listening socket: the launcher, forked from the service at the start
// of its program, before it opens any socket (StartProgramLauncher), and
// left with nothing but the standard descriptors and its end of a socket
// pair. Every program a service starts - a program alias, a dial command,
// systemctl, a service it starts, a program it leaves running - has a
// keeper (platform/program_run.cpp, platform/spawn.cpp). A start sends the
// launcher the program's path, words, environment and job (the account,
// how the program is kept) with the keeper's descriptors: the ends of its
// two pipes, and the program's standard output, error and gate where it
// has them (SCM_RIGHTS); the launcher forks the keeper with them and lets
// its own copies go. Everything else - the reports, the end of the run,
// the end of the service - goes over those pipes as before, and the
// launcher never waits for a keeper (SIGCHLD ignored: the system reaps
// them).
//
// The launcher is a copy of a process that may have threads: it calls only
// what is safe after a fork, and allocates nothing (its buffers are
// static). It ends when the service's end of the pair closes: when the
// service ends, however.
//
// A launcher can be killed on its own (by an administrator, by the
// system short of memory). The service keeps two, each the other's
// reserve: a start goes to the first that takes it, and one found gone is
// replaced at once by a new launcher that the other forks - a copy of a
// process that never held a listening socket, so the replacement never
// holds one either. Only when both are gone does the service have no
// process to fork from but itself, whose copy would hold its listening
// sockets for a moment: it forks none, and the runs are kept for later
// (Launch::NoneLeft) until the service starts again. Each of these is
// said through the notice (SetProgramLauncherNotice): the service logs it.
//
// A launcher can also stand still without ending (a SIGSTOP, or stuck
// otherwise): it takes no request, or takes one and starts no keeper.
// Every wait on a launcher therefore has a limit (LauncherAnswerLimit): a
// request it does not take, a new launcher it does not fork, and a keeper
// it does not start within it make it gone like one that ended, and its
// reserve serves. No run it held can start later: a keeper waits for its
// starter's go before anything of the program (program_keeper_internal.h).
//
// Request: a LaunchHead, then `size` bytes: the path, each word and each
// environment entry, each ending in a NUL; the descriptors (those of
// `present`, in the order of KeeperFds) ride on its first byte. A request
// for a new launcher (`newLauncher`) has no text and one descriptor, in
// the place of `report`: the new launcher's end of its pair, on which it
// first tells its process id.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/program_keeper_internal.h"

namespace platform {

using program_run_internal::KeeperFds;
using program_run_internal::KeeperJob;
using program_run_internal::KeeperReport;
using program_run_internal::Launch;

namespace {

struct LaunchHead {
  uint32_t size;     // bytes of text that follow
  int32_t words;     // the program's words (argv)
  int32_t entries;   // environment entries
  uint32_t present;  // bit i: descriptor i of KeeperFds comes with the request
  KeeperJob job;
  int32_t newLauncher;  // 1: fork a launcher on the descriptor that comes, and nothing else
};

// The descriptors of KeeperFds, in its order.
constexpr int kFdCount = 5;
int* FdSlot(KeeperFds& f, int i) {
  int* slots[kFdCount] = {&f.report, &f.command, &f.out, &f.err, &f.gate};
  return slots[i];
}

// The largest text and number of strings one request may hold.
constexpr size_t kMaxText = 1 << 20;
constexpr int kMaxStrings = 16384;

// The launcher's own state, in its own copy of the process (static: it
// allocates nothing).
char g_text[kMaxText];
char* g_strings[kMaxStrings + 2];

// The starter's side: its launchers, each the other's reserve.
struct LauncherEnd {
  int fd = -1;       // the service's end of the pair; -1 when none runs in this place
  pid_t pid = -1;
  bool child = false;  // forked by the service itself (reaped here), not by the other launcher
  uint64_t serial = 0;  // which launcher this is (LauncherTicket)
};
constexpr int kLaunchers = 2;
std::mutex g_mutex;
LauncherEnd g_launchers[kLaunchers];  // guarded by g_mutex
bool g_started = false;               // guarded by g_mutex: StartProgramLauncher made launchers
bool g_noneLeftSaid = false;          // guarded by g_mutex
uint64_t g_serials = 0;               // guarded by g_mutex: the last serial given
std::function<void(const std::string&)> g_notice;  // guarded by g_mutex

// How long a launcher may take to answer (LauncherAnswerLimit).
std::atomic<int64_t> g_answerLimitMs{10000};

using Clock = std::chrono::steady_clock;

// What is said of a launcher that did not do `what` in time.
std::string NotInTime(const char* what) {
  const long long seconds = (g_answerLimitMs.load() + 999) / 1000;
  return std::string(what) + " within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
         ": it is taken for gone";
}

Clock::time_point AnswerDeadline() { return Clock::now() + std::chrono::milliseconds(g_answerLimitMs.load()); }

// Waits until `fd` is ready for `events` or `deadline` has come; false then.
bool ReadyBy(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    struct pollfd p = {fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30))));
    if (ready > 0) return true;
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || left <= 0) return false;
  }
}

void CloseAll(KeeperFds& fds) {
  for (int i = 0; i < kFdCount; ++i) {
    int* fd = FdSlot(fds, i);
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Reads exactly `size` bytes into `into` (nullptr: read and drop). False at
// the end of the stream or an error.
bool ReadExactly(int sock, char* into, size_t size) {
  char drop[4096];
  while (size > 0) {
    const size_t want = into ? size : (size < sizeof drop ? size : sizeof drop);
    const ssize_t n = ::read(sock, into ? into : drop, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (into) into += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// One request's head and descriptors (in the order they came; the head
// says whose they are). False at the end of the stream.
bool ReceiveHead(int sock, LaunchHead& head, int got[kFdCount], int& count) {
  count = 0;
  char* at = reinterpret_cast<char*>(&head);
  size_t left = sizeof head;
  while (left > 0) {
    alignas(struct cmsghdr) char control[CMSG_SPACE(kFdCount * sizeof(int))];
    struct iovec io = {at, left};
    struct msghdr msg = {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      for (int i = 0; i < count; ++i) ::close(got[i]);
      count = 0;
      return false;
    }
    for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t came = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      int fds[kFdCount];
      std::memcpy(fds, CMSG_DATA(c), (came < kFdCount ? came : kFdCount) * sizeof(int));
      for (size_t i = 0; i < came && i < kFdCount; ++i) got[count++] = fds[i];
    }
    at += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

[[noreturn]] void Launcher(int sock, int maxFd) {
  // Nothing of the service (or of the launcher it was forked from) but the
  // standard descriptors stays here.
  auto closeRange = [](unsigned first, unsigned last) { return first > last || ::close_range(first, last, 0) == 0; };
  if (!closeRange(3, static_cast<unsigned>(sock) - 1) || !closeRange(static_cast<unsigned>(sock) + 1, ~0U)) {
    for (int fd = 3; fd < maxFd; ++fd)
      if (fd != sock) ::close(fd);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGCHLD, &ignore, nullptr);
  const pid_t self = ::getpid();
  if (::write(sock, &self, sizeof self) != static_cast<ssize_t>(sizeof self)) ::_exit(0);
  for (;;) {
    LaunchHead head;
    int got[kFdCount];
    int came = 0;
    if (!ReceiveHead(sock, head, got, came)) ::_exit(0);
    // Each descriptor the head names, in order.
    KeeperFds fds;
    int taken = 0;
    for (int i = 0; i < kFdCount; ++i)
      if ((head.present >> i) & 1) *FdSlot(fds, i) = taken < came ? got[taken++] : -1;
    while (taken < came) ::close(got[taken++]);
    if (head.newLauncher) {
      // Forked from here, it holds nothing but its own end (Launcher
      // closes the rest first, this launcher's end among them).
      if (fds.report >= 0 && ::fork() == 0) Launcher(fds.report, maxFd);
      CloseAll(fds);
      if (!ReadExactly(sock, nullptr, head.size)) ::_exit(0);
      continue;
    }
    const bool fits = head.size <= kMaxText && head.words >= 1 && head.entries >= 0 &&
                      head.words + static_cast<int64_t>(head.entries) <= kMaxStrings - 1;
    if (!ReadExactly(sock, fits ? g_text : nullptr, head.size)) ::_exit(0);
    const int report = fds.report;
    if (report < 0 || fds.command < 0) {
      CloseAll(fds);
      continue;
    }
    KeeperReport r = {};
    // The strings, each ended by a NUL: the path, the words, the entries.
    int count = 0;
    const int wanted = fits ? 1 + head.words + head.entries : 0;
    for (size_t at = 0; fits && at < head.size && count < wanted;) {
      g_strings[count++] = g_text + at;
      const void* nul = std::memchr(g_text + at, '\0', head.size - at);
      if (!nul) {
        count = -1;
        break;
      }
      at = static_cast<size_t>(static_cast<const char*>(nul) - g_text) + 1;
    }
    if (!fits || count != wanted) {
      r.phase = program_run_internal::kStarted;
      r.code = E2BIG;
      program_run_internal::Tell(report, r);
      CloseAll(fds);
      continue;
    }
    // The words and the entries each end in a null pointer: the entries
    // move one place up to make room for the words' end.
    char** argv = g_strings + 1;
    for (int i = wanted; i > 1 + head.words; --i) g_strings[i] = g_strings[i - 1];
    g_strings[1 + head.words] = nullptr;
    char** envp = g_strings + 2 + head.words;
    g_strings[wanted + 1] = nullptr;
    const pid_t keeper = ::fork();
    if (keeper == 0) program_run_internal::Keeper(g_strings[0], argv, envp, head.job, fds);
    if (keeper < 0) {
      r.phase = program_run_internal::kStarted;
      r.code = errno;
      program_run_internal::Tell(report, r);
    }
    CloseAll(fds);
  }
}

// Sends all of `data`, the `count` descriptors `fds` with its first byte,
// by `deadline`. The bytes sent in `sent`. False when the launcher ended
// or took the bytes no longer (it stands still): part of a request may
// then be in its socket, and it is given up.
bool SendRequest(int sock, const std::string& data, const int* fds, int count, size_t& sent,
                 Clock::time_point deadline) {
  sent = 0;
  while (sent < data.size()) {
    struct iovec io = {const_cast<char*>(data.data() + sent), data.size() - sent};
    struct msghdr msg = {};
    msg.msg_iov = &io;
    msg.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(kFdCount * sizeof(int))] = {};
    if (sent == 0) {
      msg.msg_control = control;
      msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
      struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(count * sizeof(int));
      std::memcpy(CMSG_DATA(c), fds, count * sizeof(int));
    }
    const ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!ReadyBy(sock, POLLOUT, deadline)) return false;
      continue;
    }
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// A launcher forked here, before any socket is open.
bool ForkLauncher(LauncherEnd& made) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  long openMax = ::sysconf(_SC_OPEN_MAX);
  const int maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;
  // No handler of the service may run in the launcher, nor in the keepers
  // it forks: every signal stays blocked there.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t pid = ::fork();
  if (pid == 0) Launcher(pair[1], maxFd);
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(pair[1]);
  pid_t told = -1;
  if (pid < 0 || !ReadExactly(pair[0], reinterpret_cast<char*>(&told), sizeof told)) {
    ::close(pair[0]);
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return false;
  }
  made = LauncherEnd{pair[0], pid, true, ++g_serials};
  return true;
}

// What became of a request for a new launcher.
enum class Forked { Made, NotNow, FromLost };

// A new launcher forked by the launcher `from`. NotNow when none could be
// made at the moment while `from` goes on (no socket pair here, or its
// fork failed: it closes the end it was sent and takes the next request);
// FromLost when the request could not be handed to it whole, or it did not
// answer within the limit (it stands still).
Forked LauncherFrom(const LauncherEnd& from, LauncherEnd& made) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return Forked::NotNow;
  LaunchHead head = {};
  head.newLauncher = 1;
  head.present = 1U;  // the report's place
  size_t sent = 0;
  const Clock::time_point deadline = AnswerDeadline();
  const bool asked = SendRequest(from.fd, std::string(reinterpret_cast<const char*>(&head), sizeof head), &pair[1],
                                 1, sent, deadline);
  ::close(pair[1]);
  if (!asked) {
    ::close(pair[0]);
    return Forked::FromLost;
  }
  pid_t told = -1;
  if (!ReadyBy(pair[0], POLLIN, deadline)) {
    ::close(pair[0]);
    return Forked::FromLost;
  }
  // The end comes closed when `from` ends before it forked, or its fork
  // failed.
  if (!ReadExactly(pair[0], reinterpret_cast<char*>(&told), sizeof told)) {
    ::close(pair[0]);
    return Forked::NotNow;
  }
  made = LauncherEnd{pair[0], told, false, ++g_serials};
  return Forked::Made;
}

// The launcher in place `i` is gone (`why` says how): its end closed, and
// ended and reaped where the service forked it - an unreaped child's id is
// certainly its own, and one that stands still would never be reaped
// otherwise. One its reserve forked is reaped there, and ends once it
// reads its closed end.
void Gone(int i, std::vector<std::string>& notices, const std::string& why = "is gone") {
  LauncherEnd& l = g_launchers[i];
  ::close(l.fd);
  if (l.child) {
    ::kill(l.pid, SIGKILL);
    while (::waitpid(l.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  notices.push_back("The program launcher (process " + std::to_string(l.pid) + ") " + why);
  l = LauncherEnd{};
}

// Whether the launcher has closed its end: it ended (it writes nothing
// after its process id, so anything to read is the end).
bool Ended(const LauncherEnd& l) {
  struct pollfd p = {l.fd, POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && p.revents != 0;
}

// Each place without a launcher gets a new one, forked by a launcher that
// runs.
void Replace(std::vector<std::string>& notices) {
  for (int i = 0; i < kLaunchers; ++i) {
    if (g_launchers[i].fd >= 0) continue;
    for (int j = 0; j < kLaunchers && g_launchers[i].fd < 0; ++j) {
      if (j == i || g_launchers[j].fd < 0) continue;
      LauncherEnd made;
      const Forked forked = LauncherFrom(g_launchers[j], made);
      if (forked == Forked::Made) {
        g_launchers[i] = made;
        notices.push_back("A new program launcher (process " + std::to_string(made.pid) +
                          ") was started by the program launcher (process " + std::to_string(g_launchers[j].pid) +
                          "): programs are started from it");
      } else if (forked == Forked::FromLost || Ended(g_launchers[j])) {
        // A launcher that could not fork now still serves: the place
        // stays empty until the next run asks again.
        Gone(j, notices, Ended(g_launchers[j]) ? "is gone" : NotInTime("forked no launcher"));
      }
    }
  }
}

void SayNotices(const std::vector<std::string>& notices) {
  std::function<void(const std::string&)> notice;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    notice = g_notice;
  }
  if (notice)
    for (const std::string& n : notices) notice(n);
}

}  // namespace

void StartProgramLauncher() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_started) return;
  for (LauncherEnd& l : g_launchers) ForkLauncher(l);
  g_started = g_launchers[0].fd >= 0 || g_launchers[1].fd >= 0;
}

void SetProgramLauncherNotice(std::function<void(const std::string& text)> notice) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_notice = std::move(notice);
}

namespace program_run_internal {

Launch LaunchKeeper(const std::string& path, const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const KeeperJob& job, const KeeperFds& fds, int& error, LauncherTicket& taker) {
  taker = LauncherTicket{};
  LaunchHead head = {};
  head.words = static_cast<int32_t>(args.size());
  head.entries = static_cast<int32_t>(env.size());
  head.job = job;
  KeeperFds given = fds;
  int sending[kFdCount];
  int count = 0;
  for (int i = 0; i < kFdCount; ++i) {
    if (*FdSlot(given, i) < 0) continue;
    head.present |= 1U << i;
    sending[count++] = *FdSlot(given, i);
  }
  std::string text;
  text.append(path).push_back('\0');
  for (const std::string& s : args) text.append(s).push_back('\0');
  for (const std::string& s : env) text.append(s).push_back('\0');
  if (text.size() > kMaxText || args.size() + env.size() > static_cast<size_t>(kMaxStrings - 1)) {
    error = E2BIG;
    return Launch::Refused;
  }
  head.size = static_cast<uint32_t>(text.size());
  const std::string request = std::string(reinterpret_cast<const char*>(&head), sizeof head) + text;

  std::vector<std::string> notices;
  Launch launch = Launch::NoneLeft;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_started) return Launch::NoLauncher;
    // A launcher that has ended, or takes no request, is gone (it ends
    // only with the service otherwise); the next takes the request, and
    // the gone one is replaced - a reserve that ended while the other
    // served is replaced too, before the other is needed.
    for (int i = 0; i < kLaunchers; ++i)
      if (g_launchers[i].fd >= 0 && Ended(g_launchers[i])) Gone(i, notices);
    for (int round = 0; round < 2 && launch != Launch::Launched; ++round) {
      for (int i = 0; i < kLaunchers && launch != Launch::Launched; ++i) {
        if (g_launchers[i].fd < 0) continue;
        size_t sent = 0;
        if (SendRequest(g_launchers[i].fd, request, sending, count, sent, AnswerDeadline())) {
          launch = Launch::Launched;
          taker = LauncherTicket{i, g_launchers[i].serial};
        } else {
          Gone(i, notices, Ended(g_launchers[i]) ? "is gone" : NotInTime("took no request"));
        }
      }
      Replace(notices);
    }
    if (launch != Launch::Launched) {
      error = EAGAIN;
      if (!g_noneLeftSaid)
        notices.push_back("No program launcher is left: programs are not started (their runs are kept for "
                          "later) until the service starts again");
      g_noneLeftSaid = true;
    }
  }
  SayNotices(notices);
  return launch;
}

void GiveUpLauncher(const LauncherTicket& taker) {
  std::vector<std::string> notices;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (taker.place < 0 || taker.place >= kLaunchers) return;
    const LauncherEnd& l = g_launchers[taker.place];
    if (l.fd < 0 || l.serial != taker.serial) return;
    Gone(taker.place, notices, NotInTime("started no keeper"));
    Replace(notices);
  }
  SayNotices(notices);
}

std::chrono::milliseconds LauncherAnswerLimit() { return std::chrono::milliseconds(g_answerLimitMs.load()); }

void SetLauncherAnswerLimit(std::chrono::milliseconds limit) { g_answerLimitMs.store(limit.count()); }

}  // namespace program_run_internal

}  // namespace platform
