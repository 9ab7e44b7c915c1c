// posix_spawn cannot change the account of the new process, so the program
// is started with fork. The starter is a service with many threads: between
// fork and exec the child calls only what is safe there (no allocation, no
// lock), so everything it needs (the path, the words, the environment) is
// made beforehand. A pipe that closes on exec tells the starter whether the
// exec happened, or which step failed with which error.
#include "platform/program_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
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

extern char** environ;

namespace platform {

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

// args[0] when it holds a "/", else the first executable file of that name
// in PATH's folders, as a shell finds it; made absolute, as a program run
// as another account starts in "/". Empty when there is none.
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

// The starter's environment; for another account with its own HOME, USER
// and LOGNAME (the starter's would point the program at root's files).
std::vector<std::string> Environment(const RunAccount* account) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    if (account && (v.starts_with("HOME=") || v.starts_with("USER=") || v.starts_with("LOGNAME="))) continue;
    env.emplace_back(v);
  }
  if (account) {
    env.push_back("HOME=" + (account->home.empty() ? std::string("/") : account->home));
    env.push_back("USER=" + account->name);
    env.push_back("LOGNAME=" + account->name);
  }
  return env;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> p;
  for (std::string& w : words) p.push_back(w.data());
  p.push_back(nullptr);
  return p;
}

// Tells the starter which error stopped the new process, and ends it.
[[noreturn]] void Fail(int report, int err) {
  ssize_t written = ::write(report, &err, sizeof err);
  (void)written;
  ::_exit(127);
}

// The new process, up to its exec. Only async-signal-safe calls.
[[noreturn]] void Child(const char* path, char* const* argv, char* const* envp, const RunAccount* account,
                        int report, int maxFd) {
  ::setpgid(0, 0);
  // Handled signals go back to their default by exec anyway; ignored ones
  // would stay ignored without this.
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int s = 1; s < NSIG; ++s)
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);

  int in = ::open("/dev/null", O_RDONLY);
  if (in < 0) Fail(report, errno);
  if (in != 0) {
    if (::dup2(in, 0) < 0) Fail(report, errno);
    ::close(in);
  }
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = 3; fd < maxFd; ++fd)
      if (fd != report) ::close(fd);
  }
  if (account) {
    // Groups first: once the user is no longer root they cannot change.
    if (::setgroups(0, nullptr) != 0) Fail(report, errno);
    if (::setgid(account->gid) != 0) Fail(report, errno);
    if (::setuid(account->uid) != 0) Fail(report, errno);
    if (::chdir("/") != 0) Fail(report, errno);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(path, argv, envp);
  Fail(report, errno);
}

enum class Wait { Ended, TimeUp, Stopped };

// Waits until `pid` has ended (it is not reaped), `until` has come, or -
// when `stoppable` - EndRunningPrograms has been called.
Wait WaitFor(pid_t pid, int pidfd, Clock::time_point until, bool stoppable) {
  const int stopFd = stoppable ? StopEvent() : -1;
  for (;;) {
    siginfo_t info = {};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return Wait::Ended;
    if (stoppable && g_stopping.load()) return Wait::Stopped;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return Wait::TimeUp;
    int wait = static_cast<int>(std::min<long long>(left, INT_MAX));
    if (pidfd >= 0) {
      struct pollfd p[2] = {{pidfd, POLLIN, 0}, {stopFd, POLLIN, 0}};
      ::poll(p, stopFd >= 0 ? 2 : 1, stoppable && stopFd < 0 ? std::min(wait, 50) : wait);
    } else {
      // A kernel without process descriptors: look again a little later.
      ::usleep(static_cast<useconds_t>(std::min(wait, 50)) * 1000);
    }
  }
}

int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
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
  std::string path = ProgramPath(args[0]);
  if (path.empty()) {
    end.code = ENOENT;
    return end;
  }
  std::vector<std::string> words(args);
  std::vector<char*> argv = Pointers(words);
  std::vector<std::string> env = Environment(account);
  std::vector<char*> envp = Pointers(env);
  long openMax = ::sysconf(_SC_OPEN_MAX);
  int maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    end.code = errno;
    return end;
  }
  // No handler of the starter may run in the child before it has put every
  // signal back to its default.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  const Clock::time_point started = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) Child(path.c_str(), argv.data(), envp.data(), account, report[1], maxFd);
  int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    end.code = forkError;
    return end;
  }
  // Both sides make the group, so that it exists whichever runs first.
  ::setpgid(pid, pid);
  int childError = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &childError, sizeof childError);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    Reap(pid);
    end.code = childError;
    return end;
  }

  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (const Wait w = WaitFor(pid, pidfd.get(), started + limit, true); w != Wait::Ended) {
    // The leader is not reaped until the group has had its SIGKILL, so its
    // id (the group's) cannot pass to another process meanwhile.
    ::kill(-pid, SIGTERM);
    WaitFor(pid, pidfd.get(), Clock::now() + grace, false);
    ::kill(-pid, SIGKILL);
    Reap(pid);
    end.kind = w == Wait::Stopped ? ProgramEnd::Kind::Stopped : ProgramEnd::Kind::TimedOut;
    return end;
  }
  int status = Reap(pid);
  end.kind = ProgramEnd::Kind::Exited;
  end.code = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return end;
}

void EndRunningPrograms() {
  g_stopping.store(true);
  if (const int fd = StopEvent(); fd >= 0) {
    const uint64_t one = 1;
    ssize_t written = ::write(fd, &one, sizeof one);
    (void)written;
  }
}

void AllowPrograms() {
  if (const int fd = StopEvent(); fd >= 0) {
    uint64_t count;
    ssize_t drained = ::read(fd, &count, sizeof count);
    (void)drained;
  }
  g_stopping.store(false);
}

}  // namespace platform
