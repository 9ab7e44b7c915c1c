/*
 * Answers questions about processes from the files under /proc and from kill(). The name lookup
 * walks the numeric directories, compares each candidate's image name and then checks that it is
 * alive. Liveness and start time both read the stat file through one helper that cuts off the pid
 * and the command. A process may end between two steps, so a failed read counts as "no such
 * process" or "unknown", not as an error.
 */
#include "platform/proc.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/ascii_internal.h"
#include "platform/files.h"

namespace platform {

namespace {

std::string ProcPath(int pid, const char* what) { return "/proc/" + std::to_string(pid) + "/" + what; }

std::string BaseName(const std::string& p) {
  size_t s = p.find_last_of('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// Fields of /proc/<pid>/stat after the command, which is in parentheses and
// may itself hold spaces and parentheses: everything after the last ')'.
bool StatFields(int pid, std::string& rest) {
  std::string stat;
  if (!ReadFile(ProcPath(pid, "stat"), stat)) return false;
  size_t close = stat.rfind(')');
  // The fields begin two characters after the ')', past the blank: "7 (a b) S 1" gives "S 1".
  if (close == std::string::npos || close + 2 > stat.size()) return false;
  rest = stat.substr(close + 2);
  return true;
}

std::string ImageName(int pid) {
  char buf[4096];
  ssize_t n = readlink(ProcPath(pid, "exe").c_str(), buf, sizeof(buf) - 1);
  if (n > 0) {
    // readlink does not end the text with a NUL, so its length comes from n.
    std::string exe(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";  // the program file was replaced while running
    if (exe.size() > deleted.size() && exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    return BaseName(exe);
  }
  std::string cmd;
  // Arguments in cmdline are separated by NULs; the first one ends at the first NUL.
  if (ReadFile(ProcPath(pid, "cmdline"), cmd) && !cmd.empty()) return BaseName(cmd.substr(0, cmd.find('\0')));
  return "";
}

}  // namespace

int FindProcessByImageName(const std::string& name) {
  // A process with neither a readable link nor a command line, such as a kernel thread, has the
  // image name ""; an empty `name` would match it.
  if (name.empty()) return 0;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  int best = 0;
  while (struct dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (!end || *end || pid <= 0) continue;
    // readdir promises no order, so the scan goes on after a match, but higher pids are skipped
    // before their files are read.
    if (best && pid >= best) continue;
    if (!internal::EqualNoCase(ImageName(static_cast<int>(pid)), name)) continue;
    if (!ProcessAlive(static_cast<int>(pid))) continue;
    best = static_cast<int>(pid);
  }
  closedir(d);
  return best;
}

bool ProcessAlive(int pid) {
  if (pid <= 0) return false;
  // Signal 0 only checks the target. EPERM means that the process exists but belongs to someone
  // else.
  if (kill(pid, 0) != 0 && errno != EPERM) return false;
  std::string rest;
  if (!StatFields(pid, rest)) return false;
  return !rest.empty() && rest[0] != 'Z' && rest[0] != 'X';
}

int64_t ProcessStartTime(int pid) {
  std::string rest;
  if (pid <= 0 || !StatFields(pid, rest)) return -1;
  // rest starts at field 3 (state); the start time is field 22.
  size_t pos = 0;
  // Nineteen blanks are stepped over, from field 3 to field 22; a line that ends sooner gives -1.
  for (int field = 3; field < 22; ++field) {
    pos = rest.find(' ', pos);
    if (pos == std::string::npos) return -1;
    ++pos;
  }
  return strtoll(rest.c_str() + pos, nullptr, 10);
}

bool KillProcess(int pid, int signal) {
  if (pid <= 0) return false;
  return kill(pid, signal) == 0;
}

}  // namespace platform
