/*
 * Runs one program at a time by fork and exec and collects its end by pid. Start learns through a
 * pipe whether exec worked, Running polls without blocking, and Stop signals and then waits by way
 * of Running. A positive pid_ means a child not yet reaped; it goes back to -1 on reaping, so no
 * signal reaches a stranger that was given the same pid.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/wait_until.h"

namespace tavrin_test {

ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const ChildOptions& options,
                         std::string& error) {
  // A program that ended by itself still counts as started until Running or Stop has reaped it.
  if (argv.empty() || pid_ > 0) {
    error = argv.empty() ? "no program" : "already started";
    return false;
  }
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a copy of a threaded process.
  std::vector<std::string> args = argv;
  // These pointers lead into the strings of `args`, which must stay unchanged until exec; execv
  // needs the closing null.
  std::vector<char*> cargs;
  for (std::string& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);
  std::string output = options.output.empty() ? "/dev/null" : options.output;
  const int inherit = options.inheritFd;
  const pid_t parent = getpid();
  // A pipe that exec closes: a byte on it is the errno of a failed start.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, no death signal would come; the changed parent
    // pid shows that case.
    if (getppid() != parent) _exit(127);
    int in = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    int err = 0;
    if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) err = errno;
    if (err == 0 && inherit >= 0) {
      // dup2 onto the same number would leave close-on-exec set, so descriptor 3 has its flag
      // cleared instead; a copy made by dup2 starts without it.
      if (inherit == 3) {
        if (fcntl(3, F_SETFD, 0) != 0) err = errno;
      } else if (dup2(inherit, 3) < 0) {
        err = errno;
      }
    }
    if (err == 0) {
      execv(cargs[0], cargs.data());
      err = errno;
    }
    unsigned char e = static_cast<unsigned char>(err);
    (void)!write(report[1], &e, 1);
    _exit(127);
  }
  // With this end still open in the parent, the read below would never see end of file after a
  // successful exec.
  close(report[1]);
  unsigned char e = 0;
  ssize_t n;
  do {
    n = read(report[0], &e, 1);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  pid_ = pid;
  status_ = -1;
  // One byte is the errno of the failed start, none means exec closed the pipe; the failed child
  // is reaped here.
  if (n == 1) {
    Stop(SIGKILL);
    error = "cannot run " + argv[0] + ": " + std::strerror(e);
    return false;
  }
  return true;
}

bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  // ECHILD means the child was already reaped elsewhere, so its status is unknown and stays -1.
  if (r == pid_ || (r < 0 && errno == ECHILD)) {
    status_ = r == pid_ ? st : -1;
    pid_ = -1;
    return false;
  }
  return true;
}

int ChildProcess::Stop(int sig) {
  if (!Running()) return status_;
  kill(pid_, sig);
  if (!WaitUntil([this] { return !Running(); }) && pid_ > 0) {
    kill(pid_, SIGKILL);
    int st = 0;
    if (waitpid(pid_, &st, 0) == pid_) status_ = st;
    pid_ = -1;
  }
  return status_;
}

}  // namespace tavrin_test
