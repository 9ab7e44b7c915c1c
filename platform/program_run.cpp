// posix_spawn cannot change the account of the new process, so the program
// is started with fork. The starter is a service with many threads: between
// fork and exec the child calls only what is safe there (no allocation, no
// lock), so everything it needs (the path, the words, the environment) is
// made beforehand. A pipe that closes on exec tells the starter whether the
// exec happened, or which step failed with which error. The same keeper
// starts the commands and the programs on their own of platform/spawn.h,
// with a job that says what it keeps of them (KeeperJob).
//
// Between the service and the program stands a keeper: a process forked
// by the service's keeper launcher (platform/program_launcher.cpp; from
// the service itself where none runs) that never execs (so it too calls
// only what is safe after a fork, and allocates nothing), started the
// program, and is the subreaper of everything the program starts. A
// process that leaves the program's group or session (setsid, a double
// fork) is still one of the keeper's descendants, and comes to the keeper
// when its parent ends.
// While the program runs the keeper reaps whatever comes to it and ends,
// so nothing the program left behind stays a zombie holding a process
// slot of its account; the program's own status is kept when it is among
// them.
//
// The keeper runs as root, so it signals only processes that are
// certainly its own: its children, and the program's group while the
// program is not reaped. A child's id cannot pass to another process
// before its parent has reaped it, and the keeper reaps nothing between
// finding a child in /proc and signalling it; the program's group id is
// its id, which stays its own while it is unreaped. A deeper process is
// not signalled by id: between a look at /proc and the signal its parent
// may reap it and its id go to any other process of the machine. It gets
// its signal when it comes to the keeper, that is once its parent has
// ended. At the end of the run - the program ended, its limit passed, or
// the service stops (or dies: the keeper's pipe from it closes) - the
// program's group (when unreaped) and every child get SIGTERM, and every
// process that comes to the keeper during the grace gets it in turn; what
// is left after the grace gets SIGKILL, child by child, until the keeper
// has no child left: a process it kills hands its own children to it, so
// the loop ends only when every process the program started has ended.
// Whether a cgroup of its own could be had depends on the system's
// delegation; the keeper needs nothing of the system.
#include "platform/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string_view>

#include "platform/files.h"
#include "platform/program_keeper_internal.h"

extern char** environ;

namespace platform {

using program_run_internal::KeeperAccount;
using program_run_internal::KeeperFds;
using program_run_internal::KeeperJob;
using program_run_internal::KeeperReport;
using program_run_internal::Launch;
using program_run_internal::LaunchKeeper;
using program_run_internal::StartedKeeper;
using program_run_internal::Tell;

namespace {

using Clock = std::chrono::steady_clock;

// Raised by EndRunningPrograms. The event descriptor stays readable while
// it is raised, so a waiting run wakes whenever the stop comes (also just
// before it began to wait); -1 where none could be made (runs then look at
// the flag between short waits).
std::atomic<bool> g_stopping{false};

int StopEvent() {
  static const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// The starter's environment; for another account with its own HOME, USER
// and LOGNAME (the starter's would point the program at root's files).
std::vector<std::string> Environment(const RunAccount* account) {
  if (!account) return program_run_internal::EnvironmentWith({});
  return program_run_internal::EnvironmentWith({"HOME=" + (account->home.empty() ? std::string("/") : account->home),
                                                "USER=" + account->name, "LOGNAME=" + account->name});
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

// Closes every descriptor from 3 on but the `count` of `keep` (each of
// them 3 or above); one by one up to `maxFd` where close_range is
// missing. With `cloexec`, marks them close-on-exec instead. Only
// async-signal-safe calls.
void CloseAllBut(const int* keep, int count, int maxFd, bool cloexec) {
  unsigned from = 3;
  bool ranges = true;
  for (;;) {
    // The lowest kept descriptor at or above `from`.
    unsigned next = ~0U;
    for (int i = 0; i < count; ++i)
      if (keep[i] >= 0 && static_cast<unsigned>(keep[i]) >= from && static_cast<unsigned>(keep[i]) < next)
        next = static_cast<unsigned>(keep[i]);
    const unsigned last = next == ~0U ? ~0U : next - 1;
    if (from <= last && ::close_range(from, last, cloexec ? CLOSE_RANGE_CLOEXEC : 0) != 0) ranges = false;
    if (next == ~0U) break;
    from = next + 1;
  }
  if (ranges) return;
  for (int fd = 3; fd < maxFd; ++fd) {
    bool kept = false;
    for (int i = 0; i < count; ++i) kept = kept || keep[i] == fd;
    if (kept) continue;
    if (cloexec)
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    else
      ::close(fd);
  }
}

// Tells the starter which error stopped the new process, and ends it.
[[noreturn]] void Fail(int report, int err) {
  ssize_t written = ::write(report, &err, sizeof err);
  (void)written;
  ::_exit(127);
}

// `fd` as `target` (0, 1 or 2) of the new process; /dev/null opened with
// `flags` where it is -1. False with errno set when it failed.
bool Standard(int fd, int target, int flags) {
  const int from = fd >= 0 ? fd : ::open("/dev/null", flags | O_CLOEXEC);
  if (from < 0) return false;
  if (from == target) return ::fcntl(target, F_SETFD, 0) == 0;
  return ::dup2(from, target) == target;
}

// The new process, up to its exec. Only async-signal-safe calls.
[[noreturn]] void Child(const char* path, char* const* argv, char* const* envp, const KeeperJob& job,
                        const KeeperFds& fds, int report) {
  if (job.ownSession)
    ::setsid();
  else
    ::setpgid(0, 0);
  // Handled signals go back to their default by exec anyway; ignored ones
  // would stay ignored without this.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);

  // The standard descriptors the job names, moved above 2 first so that
  // none overwrites another before it is taken.
  int out = fds.out, err = fds.err;
  for (int* fd : {&out, &err})
    if (*fd >= 0 && *fd <= 2 && (*fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 3)) < 0) Fail(report, errno);
  if (!Standard(-1, 0, O_RDONLY) || !Standard(out, 1, O_WRONLY) || !Standard(err, 2, O_WRONLY))
    Fail(report, errno);
  if (job.gated) {
    // Until the starter has noted the id (or is gone).
    char go;
    while (::read(fds.gate, &go, 1) < 0 && errno == EINTR) {
    }
  }
  CloseAllBut(&report, 1, job.maxFd, true);
  if (job.hasAccount) {
    // Groups first: once the user is no longer root they cannot change.
    if (::setgroups(0, nullptr) != 0) Fail(report, errno);
    if (::setgid(job.account.gid) != 0) Fail(report, errno);
    if (::setuid(job.account.uid) != 0) Fail(report, errno);
    if (::chdir("/") != 0) Fail(report, errno);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, envp);
  Fail(report, errno);
}

// The processes of the machine with their parents, found in /proc with
// plain system calls. The keeper is a copy of a process with many threads:
// it may not allocate, so the tables are static (each keeper has its own
// copy).
constexpr int kMaxProcesses = 32768;
struct Process {
  pid_t pid;
  pid_t parent;
  bool ended;  // a zombie
  bool below;  // below the keeper
};
Process g_processes[kMaxProcesses];

// The children the keeper has sent SIGTERM (each gets one), until reaped.
pid_t g_termed[kMaxProcesses];
int g_termedCount = 0;

bool Termed(pid_t pid) {
  for (int i = 0; i < g_termedCount; ++i)
    if (g_termed[i] == pid) return true;
  return false;
}

void ForgetTermed(pid_t pid) {
  for (int i = 0; i < g_termedCount; ++i) {
    if (g_termed[i] == pid) {
      g_termed[i] = g_termed[--g_termedCount];
      return;
    }
  }
}

// Appends the decimal digits of `n` at `out`; returns the end.
char* Digits(char* out, long n) {
  char tmp[24];
  int len = 0;
  do {
    tmp[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) *out++ = tmp[--len];
  return out;
}

// The parent of `pid` and whether it has ended; false when it is gone.
bool ReadProcess(pid_t pid, Process& out) {
  char path[48] = "/proc/";
  char* end = Digits(path + 6, pid);
  const char tail[] = "/stat";
  for (char c : tail) *end++ = c;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[512];
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return false;
  buf[n] = '\0';
  // "pid (name) S ppid ...": the name may hold anything, so from its last ")".
  char* close = nullptr;
  for (char* p = buf; *p; ++p)
    if (*p == ')') close = p;
  if (!close || close[1] != ' ' || close[2] == '\0' || close[3] != ' ') return false;
  long ppid = 0;
  for (char* p = close + 4; *p >= '0' && *p <= '9'; ++p) ppid = ppid * 10 + (*p - '0');
  out.pid = pid;
  out.parent = static_cast<pid_t>(ppid);
  out.ended = close[2] == 'Z';
  out.below = false;
  return true;
}

// Every process of the machine into g_processes[0 .. n); with `tree`,
// `below` is set on those below the keeper.
int Processes(pid_t keeper, bool tree) {
  int fd = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  int n = 0;
  alignas(8) char buf[8192];
  for (;;) {
    long got = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (got <= 0) break;
    for (long at = 0; at < got;) {
      struct Dirent {
        uint64_t ino;
        int64_t off;
        unsigned short reclen;
        unsigned char type;
        char name[1];
      };
      const Dirent* d = reinterpret_cast<const Dirent*>(buf + at);
      at += d->reclen;
      long pid = 0;
      const char* c = d->name;
      for (; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      if (*c != '\0' || pid <= 0 || n >= kMaxProcesses) continue;
      if (ReadProcess(static_cast<pid_t>(pid), g_processes[n])) ++n;
    }
  }
  ::close(fd);
  if (!tree) return n;
  for (int i = 0; i < n; ++i) g_processes[i].below = g_processes[i].parent == keeper;
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < n; ++i) {
      if (g_processes[i].below) continue;
      for (int j = 0; j < n; ++j) {
        if (g_processes[j].below && !g_processes[j].ended && g_processes[j].pid == g_processes[i].parent) {
          g_processes[i].below = grew = true;
          break;
        }
      }
    }
  }
  return n;
}

// The processes below the keeper that still run, the program aside: what
// the end of the run ends with it. Only counted: an id found here may be
// another process's by the time it is signalled.
int32_t CountOthers(pid_t keeper, pid_t program) {
  const int n = Processes(keeper, true);
  int32_t others = 0;
  for (int i = 0; i < n; ++i)
    if (g_processes[i].below && !g_processes[i].ended && g_processes[i].pid != program) ++others;
  return others;
}

// Sends `sig` to each child of the keeper; SIGTERM only once to each.
// Nothing may be reaped between the look at /proc and the signals: an
// unreaped child's id is certainly its own. Zombies get it too (harmless,
// and a process whose first thread has ended looks like one).
void SignalChildren(pid_t keeper, int sig, KeeperReport& r) {
  const int n = Processes(keeper, false);
  for (int i = 0; i < n; ++i) {
    const Process& p = g_processes[i];
    if (p.parent != keeper) continue;
    if (sig == SIGTERM) {
      if (Termed(p.pid)) continue;
      if (g_termedCount < kMaxProcesses) g_termed[g_termedCount++] = p.pid;
    } else if (!p.ended) {
      r.forced = 1;
    }
    ::kill(p.pid, sig);
  }
}

// Reaps what has ended, without waiting; the program's status goes to
// `r` (and `programReaped` is set). False when the keeper has no child
// left.
bool ReapEnded(pid_t program, KeeperReport& r, bool& programReaped) {
  for (;;) {
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, WNOHANG);
    if (pid < 0 && errno == EINTR) continue;
    if (pid < 0) return false;  // ECHILD: nobody left
    if (pid == 0) return true;
    ForgetTermed(pid);
    if (pid == program) {
      programReaped = true;
      if (!r.exited) r.code = status;
    }
  }
}

// Waits at most `ms` for a child to end (a SIGCHLD, blocked in the keeper).
void AwaitChild(long ms) {
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  struct timespec wait = {ms / 1000, (ms % 1000) * 1000000};
  ::sigtimedwait(&child, nullptr, &wait);
}

long MillisecondsSince(const struct timespec& start) {
  struct timespec now {};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Ends everything below the keeper: SIGTERM to the unreaped program's
// group and to each child, also to each that comes to the keeper during
// the grace (a process whose parent ends is not announced: it is looked
// for every 100 ms); then SIGKILL to each child until none is left.
void EndEverything(pid_t program, bool programReaped, KeeperReport& r, long graceMs) {
  const pid_t keeper = ::getpid();
  r.others = CountOthers(keeper, program);
  if (!programReaped) {
    ::kill(-program, SIGTERM);
    if (g_termedCount < kMaxProcesses) g_termed[g_termedCount++] = program;
  }
  struct timespec start {};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    if (!ReapEnded(program, r, programReaped)) return;
    const long left = graceMs - MillisecondsSince(start);
    if (left <= 0) break;
    SignalChildren(keeper, SIGTERM, r);
    AwaitChild(left < 100 ? left : 100);
  }
  // What is left gets SIGKILL, the keeper's children first: each one's own
  // children come to the keeper as it ends, and get theirs in the next
  // round. Over when the keeper has no child left. The program's group
  // too while the program is unreaped: a keeper that is no subreaper sees
  // nothing of it but the program.
  while (ReapEnded(program, r, programReaped)) {
    if (!programReaped) ::kill(-program, SIGKILL);
    SignalChildren(keeper, SIGKILL, r);
    AwaitChild(100);
  }
}

}  // namespace

namespace program_run_internal {

bool Tell(int fd, const KeeperReport& r) {
  ssize_t n;
  do {
    n = ::write(fd, &r, sizeof r);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof r);
}

// The keeper: starts the program below itself and ends what its job ends
// when the run ends. Only async-signal-safe calls.
[[noreturn]] void Keeper(const char* path, char* const* argv, char* const* envp, const KeeperJob& job,
                         const KeeperFds& fds) {
  // Before anything else: from here on the starter cannot tell whether
  // the program was begun, so a run whose keeper did not get this far is
  // the only one it may keep for later.
  // A starter that has given up on this keeper (SIGPIPE is blocked here:
  // the write fails) is not there to hear it.
  KeeperReport keeping = {};
  keeping.phase = program_run_internal::kKeeping;
  if (!Tell(fds.report, keeping)) ::_exit(0);
  ::setpgid(0, 0);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(SIGCHLD, &dfl, nullptr);
  // The starter's descriptors (a service's listening sockets among them)
  // are not the keeper's to hold.
  const int kept[] = {fds.report, fds.command, fds.out, fds.err, fds.gate};
  CloseAllBut(kept, 5, job.maxFd, false);
  // Nothing of the program before the starter's go: one that gave up
  // meanwhile closed the pipe, and the run is not begun.
  char go = 0;
  ssize_t heard;
  do {
    heard = ::read(fds.command, &go, 1);
  } while (heard < 0 && errno == EINTR);
  if (heard != 1 || go != program_run_internal::kGo) ::_exit(0);
  const int report = fds.report;
  KeeperReport r = {};
  r.phase = program_run_internal::kStarted;
  if (job.endsLeftovers && ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    r.code = errno;
    Tell(report, r);
    ::_exit(0);
  }
  int exec[2];
  if (::pipe2(exec, O_CLOEXEC) != 0) {
    r.code = errno;
    Tell(report, r);
    ::_exit(0);
  }
  const pid_t program = ::fork();
  if (program == 0) Child(path, argv, envp, job, fds, exec[1]);
  ::close(exec[1]);
  if (program < 0) {
    r.code = errno;
    Tell(report, r);
    ::_exit(0);
  }
  if (!job.ownSession) ::setpgid(program, program);
  // What the program needs no more: the keeper keeps only its pipes.
  for (int fd : {fds.out, fds.err, fds.gate})
    if (fd > STDERR_FILENO) ::close(fd);
  r.pid = program;
  if (job.gated) {
    KeeperReport forked = r;
    forked.phase = program_run_internal::kForked;
    Tell(report, forked);
  }
  int childError = 0;
  ssize_t got;
  do {
    got = ::read(exec[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  ::close(exec[0]);
  if (got == static_cast<ssize_t>(sizeof childError)) {
    int status;
    while (::waitpid(program, &status, 0) < 0 && errno == EINTR) {
    }
    r.code = childError;
    Tell(report, r);
    ::_exit(0);
  }
  r.started = 1;
  Tell(report, r);
  // Left to run on its own: it is adopted once the keeper has ended.
  if (job.detach) ::_exit(0);

  // Children that end wake the keeper (SIGCHLD is blocked in it, so it
  // waits as a pending signal); without the descriptor it looks every
  // 50 ms.
  sigset_t child;
  sigemptyset(&child);
  sigaddset(&child, SIGCHLD);
  const int childEnded = ::signalfd(-1, &child, SFD_CLOEXEC | SFD_NONBLOCK);
  bool programReaped = false;
  for (;;) {
    if (!ReapEnded(program, r, programReaped) || programReaped) break;
    struct pollfd p[2] = {{fds.command, POLLIN, 0}, {childEnded, POLLIN, 0}};
    int ready = ::poll(p, childEnded >= 0 ? 2 : 1, childEnded >= 0 ? -1 : 50);
    if (ready < 0 && errno != EINTR) break;
    // The starter asks for the end, or is gone.
    if (ready > 0 && p[0].revents != 0) break;
    struct signalfd_siginfo info;
    while (childEnded >= 0 && ::read(childEnded, &info, sizeof info) > 0) {
    }
  }
  r.phase = program_run_internal::kEnded;
  r.exited = programReaped ? 1 : 0;
  // A program that ended by itself leaves running what it started, unless
  // the job ends that too.
  if (job.endsLeftovers || !programReaped) EndEverything(program, programReaped, r, static_cast<long>(job.graceMs));
  Tell(report, r);
  ::_exit(0);
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
      const size_t eq = x.find('=');
      return eq != std::string::npos && entry.substr(0, eq + 1) == std::string_view(x).substr(0, eq + 1);
    });
    if (!replaced) env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

std::string ProgramPath(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (name.front() == '/') return name;
    char here[PATH_MAX];
    return ::getcwd(here, sizeof here) ? std::string(here) + "/" + name : name;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return ProgramPath(candidate);
    if (colon == std::string_view::npos) return std::string();
    dirs.remove_prefix(colon + 1);
  }
}

namespace {

enum class FirstWord { Heard, Closed, TimeUp, Stopped };

// The keeper's first word into `r`: Closed when its pipe closed without
// one (the launcher, or the keeper, ended first); TimeUp when `bounded` and
// none came within LauncherAnswerLimit; Stopped when `stoppable` and
// EndRunningPrograms came first (a word that came meanwhile is let go too:
// its keeper gets no go, and the run is for later).
FirstWord AwaitFirstWord(const StartedKeeper& k, bool bounded, bool stoppable, KeeperReport& r) {
  const Clock::time_point until = Clock::now() + LauncherAnswerLimit();
  const int stopFd = stoppable ? StopEvent() : -1;
  for (;;) {
    if (stoppable && g_stopping.load()) return FirstWord::Stopped;
    struct pollfd p[2] = {{k.fromKeeper.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(p, 1, 0) > 0) return Hear(k, r) ? FirstWord::Heard : FirstWord::Closed;
    long long wait = -1;
    if (bounded) {
      wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (wait <= 0) return FirstWord::TimeUp;
    }
    if (stoppable && stopFd < 0) wait = wait < 0 ? 50 : std::min<long long>(wait, 50);
    ::poll(p, stopFd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(wait, INT_MAX)));
  }
}

// One start of a keeper (StartKeeper): Started, or Failed for good, or
// Again when the launcher that took it started no keeper (it ended or was
// given up) and nothing of the run began.
enum class Start { Started, Failed, Again };

Start StartOnce(const std::string& path, const std::vector<std::string>& words, const std::vector<std::string>& env,
                const KeeperJob& job, int out, int err, int gate, StartedKeeper& k, bool stoppable) {
  int report[2], command[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    k.error = errno;
    return Start::Failed;
  }
  if (::pipe2(command, O_CLOEXEC) != 0) {
    k.error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Start::Failed;
  }
  const KeeperFds fds{report[1], command[0], out, err, gate};
  // The launcher forks the keeper where one runs: a keeper forked here
  // would hold this process's listening sockets for a moment.
  int launchError = 0;
  LauncherTicket taker;
  const Launch launch = LaunchKeeper(path, words, env, job, fds, launchError, taker);
  int forkError = launchError;
  if (launch == Launch::NoLauncher) {
    std::vector<std::string> w(words), e(env);
    std::vector<char*> argv = Pointers(w);
    std::vector<char*> envp = Pointers(e);
    // No handler of the starter may run in the keeper, nor in the program
    // before it has put every signal back to its default.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    k.keeper = ::fork();
    if (k.keeper == 0) Keeper(path.c_str(), argv.data(), envp.data(), job, fds);
    forkError = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ::close(report[1]);
  ::close(command[0]);
  k.fromKeeper = UniqueFd(report[0]);
  k.toKeeper = UniqueFd(command[1]);
  if (launch == Launch::Refused || launch == Launch::NoneLeft || (launch == Launch::NoLauncher && k.keeper < 0)) {
    k.error = forkError;
    k.later = launch == Launch::NoneLeft;
    return Start::Failed;
  }
  // The keeper's first word. A launcher that ended with the request
  // unread, or before it forked the keeper, or a keeper ended before it
  // could say it runs or take its go: nothing of the run was started. So
  // it is with a launcher that started no keeper in time: it is given up.
  // Either way the start is asked of the launchers left; with none left
  // the run is kept for later, as when none is left at all - never taken
  // for a program that cannot start. A launcher that could not fork the
  // keeper (or read the request) says why, as a keeper's start would.
  KeeperReport first = {};
  const FirstWord word = AwaitFirstWord(k, launch == Launch::Launched, stoppable, first);
  if (word == FirstWord::Heard && first.phase != kKeeping) {
    AwaitKeeper(k);
    k.error = first.code != 0 ? first.code : ECHILD;
    return Start::Failed;
  }
  if (word == FirstWord::Heard && TellKeeper(k, kGo)) return Start::Started;
  // No go: the keeper, if it comes at all, ends at the pipe's end. One
  // forked here is reaped; one a launcher holds back is not waited for.
  k.toKeeper.reset();
  if (word == FirstWord::TimeUp)
    GiveUpLauncher(taker);
  else if (word != FirstWord::Stopped || k.keeper > 0)
    AwaitKeeper(k);
  k.error = EAGAIN;
  k.later = true;
  return word == FirstWord::Stopped || launch != Launch::Launched ? Start::Failed : Start::Again;
}

// Starts asked per run: each launcher given up is replaced from its
// reserve, so a few cover a frozen one and its reserve.
constexpr int kMostStarts = 3;

}  // namespace

bool StartKeeper(const std::string& path, const std::vector<std::string>& words, const std::vector<std::string>& env,
                 KeeperJob job, int out, int err, int gate, StartedKeeper& k, bool stoppable) {
  long openMax = ::sysconf(_SC_OPEN_MAX);
  job.maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;
  for (int attempt = 1;; ++attempt) {
    k = StartedKeeper{};
    const Start start = StartOnce(path, words, env, job, out, err, gate, k, stoppable);
    if (start != Start::Again || attempt == kMostStarts) return start == Start::Started;
  }
}

bool TellKeeper(const StartedKeeper& k, char word) { return WriteToKeeper(k.toKeeper.get(), word); }

bool WriteToKeeper(int fd, char word) {
  // SIGPIPE held for the write, and taken back when the write raised it.
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe, &old);
  ssize_t n;
  do {
    n = ::write(fd, &word, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && errno == EPIPE && !sigismember(&old, SIGPIPE)) {
    const struct timespec now = {0, 0};
    ::sigtimedwait(&pipe, nullptr, &now);
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return n == 1;
}

bool Hear(const StartedKeeper& k, KeeperReport& r) {
  ssize_t n;
  do {
    n = ::read(k.fromKeeper.get(), &r, sizeof r);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof r);
}

int HearStart(const StartedKeeper& k, KeeperReport& r) {
  r = {};
  if (Hear(k, r) && r.started) return 0;
  AwaitKeeper(k);
  return r.code != 0 ? r.code : ECHILD;
}

ProgramEnd EndOf(const KeeperReport& r, ProgramEnd::Kind cut) {
  ProgramEnd end;
  end.others = r.others;
  end.forced = r.forced != 0;
  if (!r.exited) {
    end.kind = cut;
    return end;
  }
  end.kind = ProgramEnd::Kind::Exited;
  end.code = WIFEXITED(r.code) ? WEXITSTATUS(r.code) : WIFSIGNALED(r.code) ? 128 + WTERMSIG(r.code) : -1;
  return end;
}

// Reaped here when it is this process's child, else (the launcher's)
// awaited until it has closed its end of the report pipe.
void AwaitKeeper(const StartedKeeper& k) {
  if (k.keeper > 0) {
    int status = 0;
    while (::waitpid(k.keeper, &status, 0) < 0 && errno == EINTR) {
    }
    return;
  }
  char rest[sizeof(KeeperReport)];
  for (;;) {
    const ssize_t n = ::read(k.fromKeeper.get(), rest, sizeof rest);
    if (n == 0 || (n < 0 && errno != EINTR)) return;
  }
}

}  // namespace program_run_internal

namespace {

enum class Wait { Ended, TimeUp, Stopped };

// Waits until `fd` is readable (the keeper's word that the run has
// ended), `until` has come, or - when `stoppable` - EndRunningPrograms has
// been called.
Wait WaitFor(int fd, Clock::time_point until, bool stoppable) {
  const int stopFd = stoppable ? StopEvent() : -1;
  for (;;) {
    struct pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
    if (::poll(p, 1, 0) > 0) return Wait::Ended;
    if (stoppable && g_stopping.load()) return Wait::Stopped;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return Wait::TimeUp;
    int wait = static_cast<int>(std::min<long long>(left, INT_MAX));
    ::poll(p, stopFd >= 0 ? 2 : 1, stoppable && stopFd < 0 ? std::min(wait, 50) : wait);
  }
}

}  // namespace

ProgramEnd RunProgram(const std::vector<std::string>& args, const RunAccount* account,
                      std::chrono::milliseconds limit, std::chrono::milliseconds grace) {
  ProgramEnd end;
  if (args.empty() || args[0].empty()) {
    end.code = EINVAL;
    return end;
  }
  if (g_stopping.load()) {
    end.kind = ProgramEnd::Kind::Stopped;
    return end;
  }
  std::string path = program_run_internal::ProgramPath(args[0]);
  if (path.empty()) {
    end.code = ENOENT;
    return end;
  }
  KeeperJob job;
  if (account) {
    job.hasAccount = 1;
    job.account = KeeperAccount{account->uid, account->gid};
  }
  job.endsLeftovers = 1;
  job.graceMs = static_cast<int64_t>(grace.count());
  const Clock::time_point started = Clock::now();
  StartedKeeper k;
  if (!program_run_internal::StartKeeper(path, args, Environment(account), job, STDOUT_FILENO, STDERR_FILENO, -1,
                                         k, true)) {
    end.code = k.error;
    if (k.later) end.kind = ProgramEnd::Kind::Stopped;
    return end;
  }
  KeeperReport r;
  if ((end.code = program_run_internal::HearStart(k, r)) != 0) return end;
  const Wait w = WaitFor(k.fromKeeper.get(), started + limit, true);
  // Past the limit, or the service stops: the keeper ends the run. The
  // keeper is not reaped before it has ended it.
  if (w != Wait::Ended) program_run_internal::TellKeeper(k, 'E');
  const bool told = program_run_internal::Hear(k, r);
  program_run_internal::AwaitKeeper(k);
  if (!told) {
    end.code = ECHILD;  // the keeper itself was ended
    return end;
  }
  return program_run_internal::EndOf(r, w == Wait::Stopped ? ProgramEnd::Kind::Stopped : ProgramEnd::Kind::TimedOut);
}

void EndRunningPrograms() {
  g_stopping.store(true);
  if (const int fd = StopEvent(); fd >= 0) {
    const uint64_t one = 1;
    ssize_t written = ::write(fd, &one, sizeof one);
    (void)written;
  }
}

bool ServiceStopCame() { return g_stopping.load(); }

void AllowPrograms() {
  if (const int fd = StopEvent(); fd >= 0) {
    uint64_t count;
    ssize_t drained = ::read(fd, &count, sizeof count);
    (void)drained;
  }
  g_stopping.store(false);
}

}  // namespace platform
