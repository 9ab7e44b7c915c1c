/*
 * Stands in for a program's window with a locked pid file and a signalfd. The creator keeps its
 * locked descriptor in a map until it destroys the window, while finders in other processes test
 * the lock and then trust the pid in the file. Messages are plain signals to that pid, which the
 * owner reads back as ShellMessage values.
 */
#include "platform/shell_window.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/files.h"
#include "platform/home.h"
#include "platform/proc.h"

namespace platform {

namespace {

std::mutex g_mutex;
std::map<std::string, int> g_lockFds;  // class -> descriptor holding the lock; guarded by g_mutex

// The class becomes a file name in the run folder, so separators and dot names, which would lead
// elsewhere, are refused.
bool ValidClass(const std::string& c) {
  return !c.empty() && c.find_first_of("/\\") == std::string::npos && c != "." && c != "..";
}

// An existing file of the class in any case spelling is the same window.
std::string WindowPath(const std::string& c) { return FindNoCase(TavrinRunDir(), c + ".wnd"); }

}  // namespace

int CreateShellWindow(const std::string& className) {
  if (!ValidClass(className) || !MakeDirs(TavrinRunDir(), 0755)) return -1;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_lockFds.count(className)) return -1;
  int fd = open(WindowPath(className).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {  // a live program has this window
    close(fd);
    return -1;
  }
  std::string pid = std::to_string(getpid()) + "\n";
  // Written only once the lock is held, so a second program that loses the race cannot wipe the
  // owner's pid.
  if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
    close(fd);
    return -1;
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  // The signals must be blocked for signalfd to deliver them; unblocked, their default action
  // would end the program.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sfd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (sfd < 0) {
    close(fd);
    return -1;
  }
  g_lockFds[className] = fd;
  return sfd;
}

ShellMessage ReadShellMessage(int fd) {
  struct signalfd_siginfo si;
  ssize_t n;
  do {
    n = read(fd, &si, sizeof si);
  } while (n < 0 && errno == EINTR);
  // The descriptor is non-blocking, so with nothing pending read fails with EAGAIN and this gives
  // None.
  if (n != static_cast<ssize_t>(sizeof si)) return ShellMessage::None;
  if (si.ssi_signo == SIGTERM || si.ssi_signo == SIGINT) return ShellMessage::Destroy;
  if (si.ssi_signo == SIGHUP) return ShellMessage::WinIniChange;
  return ShellMessage::None;
}

void DestroyShellWindow(const std::string& className, int fd) {
  if (fd >= 0) close(fd);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_lockFds.find(className);
  if (it == g_lockFds.end()) return;
  unlink(WindowPath(className).c_str());  // while still locked: no one else's file goes
  // Closing the descriptor releases the lock, which is why it was kept open in the map.
  close(it->second);
  g_lockFds.erase(it);
}

int FindShellWindow(const std::string& className) {
  if (!ValidClass(className)) return 0;
  // Opened without O_CREAT, so looking for a window never leaves a file behind. The shared lock
  // lets several finders test at once without taking each other for the owner.
  int fd = open(WindowPath(className).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // A lock we can take is nobody's: the program that wrote the file is gone.
  bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  // One byte is left unread and zero, so atoi finds an end to the text.
  char buf[32] = {0};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  close(fd);
  if (!held || n <= 0) return 0;
  int pid = atoi(buf);
  return ProcessAlive(pid) ? pid : 0;
}

bool SendShellDestroy(const std::string& className) {
  int pid = FindShellWindow(className);
  return pid > 0 && KillProcess(pid, SIGTERM);
}

bool SendShellWinIniChange(const std::string& className) {
  int pid = FindShellWindow(className);
  return pid > 0 && KillProcess(pid, SIGHUP);
}

}  // namespace platform
