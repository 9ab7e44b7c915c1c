// tavrin_test_launcher: runs one test program the way CTest should find the
// machine, and leaves the machine as it found it.
//
//   tavrin_test_launcher ROOT [NAME=VALUE...] -- PROGRAM [ARGS...]
//
// - The test gets a folder of its own below ROOT, and HOME and every XDG
//   folder point into it (the search paths XDG_CONFIG_DIRS and XDG_DATA_DIRS
//   too): what the person running the tests set up on their desktop (a
//   default mail program, settings of the tools) is not seen, and nothing
//   the test writes lands in their home. The variables that lead a program
//   to the running desktop session (display, session bus, desktop name) are
//   removed. TAVRIN_HOME and the folder where an installed service's
//   systemd unit goes (TAVRIN_SYSTEMD_UNIT_DIR) point into it too, so a
//   test that forgets to make a home of its own works on an empty one and
//   never on this machine's installation (/var/lib/tavrin, where the
//   services of the run command may be running) nor on its systemd units.
//   NAME=VALUE pairs are set after that.
// - The test runs in a process group of its own, and this launcher adopts
//   every process the test leaves orphaned (a child subreaper). Once the
//   test has ended - passed, failed or crashed - whatever it started and
//   did not stop is killed: no name server, mail server or database stays
//   behind holding a port. SIGTERM, SIGINT and SIGHUP are passed on to the
//   test's group.
// - The folder is removed afterwards (kept when TAVRIN_KEEP_TEST_HOME is
//   set, for a look at what a failed test left).
// The exit status is the test's; a test killed by a signal ends the
// launcher with the same signal.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_group = 0;

void PassOn(int sig) {
  if (g_group > 0) kill(-g_group, sig);
}

// Variables through which a program reaches the desktop session it was
// started from (xdg-mime and xdg-open ask the session and its bus).
constexpr const char* kDesktopVariables[] = {
    "DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER",
    "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "XDG_SESSION_TYPE", "XDG_SESSION_ID", "XDG_SEAT",
    "XDG_VTNR", "XDG_MENU_PREFIX", "DESKTOP_SESSION", "GDMSESSION", "KDE_FULL_SESSION", "KDE_SESSION_VERSION",
    "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID", "LXQT_SESSION_CONFIG", "DESKTOP", "BROWSER"};

bool MakeDir(const std::string& path, mode_t mode) {
  return mkdir(path.c_str(), mode) == 0 || errno == EEXIST;
}

// The test's folders below `dir`, set in the environment.
bool PrepareEnvironment(const std::string& dir) {
  struct Folder {
    const char* variable;
    const char* name;
    mode_t mode;
  };
  static const Folder kFolders[] = {
      {"HOME", "home", 0700},           {"XDG_CONFIG_HOME", "config", 0700},
      {"XDG_DATA_HOME", "data", 0700},  {"XDG_CACHE_HOME", "cache", 0700},
      {"XDG_STATE_HOME", "state", 0700}, {"XDG_RUNTIME_DIR", "runtime", 0700},
      {"XDG_CONFIG_DIRS", "config-dirs", 0755}, {"XDG_DATA_DIRS", "data-dirs", 0755},
  };
  for (const Folder& f : kFolders) {
    std::string path = dir + "/" + f.name;
    if (!MakeDir(path, f.mode)) {
      fprintf(stderr, "tavrin_test_launcher: cannot make %s: %s\n", path.c_str(), strerror(errno));
      return false;
    }
    setenv(f.variable, path.c_str(), 1);
  }
  for (const char* name : kDesktopVariables) unsetenv(name);
  // Named, not made: a program that needs them makes them as it would on a
  // fresh machine.
  setenv("TAVRIN_HOME", (dir + "/tavrin").c_str(), 1);
  setenv("TAVRIN_SYSTEMD_UNIT_DIR", (dir + "/systemd").c_str(), 1);
  return true;
}

// Direct children of this process, as /proc lists them.
std::vector<pid_t> Children() {
  std::vector<pid_t> out;
  const pid_t self = getpid();
  DIR* d = opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    // A plain read: a process that ends while it is read makes the read
    // fail (ESRCH), which must only skip it, never end the launcher.
    std::string text;
    int fd = open((std::string("/proc/") + e->d_name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) continue;
    text.assign(buf, static_cast<size_t>(n));
    // "pid (comm) state ppid ...": comm may hold blanks and parentheses.
    size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    long ppid = 0;
    if (sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      out.push_back(static_cast<pid_t>(pid));
  }
  closedir(d);
  return out;
}

// Kills and reaps everything below this process. Orphans are re-parented
// to this process (the subreaper) before their parent can be reaped, so
// once no child is left, nothing the test started is left either.
void EndEveryDescendant(pid_t group) {
  kill(-group, SIGKILL);
  for (;;) {
    for (pid_t child : Children()) kill(child, SIGKILL);
    int status = 0;
    pid_t r = waitpid(-1, &status, 0);
    if (r < 0 && errno == ECHILD) return;
  }
}

void RemoveTree(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A test may have left folders it made read-only.
  for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(dir, ec);
}

int Usage() {
  fprintf(stderr, "usage: tavrin_test_launcher ROOT [NAME=VALUE...] -- PROGRAM [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string root = argv[1];
  int at = 2;
  std::vector<std::string> assignments;
  for (; at < argc && strcmp(argv[at], "--") != 0; ++at) {
    if (strchr(argv[at], '=') == nullptr || argv[at][0] == '=') return Usage();
    assignments.push_back(argv[at]);
  }
  if (at + 1 >= argc) return Usage();
  char** program = argv + at + 1;

  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::string pattern = root + "/run.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    fprintf(stderr, "tavrin_test_launcher: cannot make a folder in %s: %s\n", root.c_str(), strerror(errno));
    return 1;
  }
  const std::string dir = pattern;
  if (!PrepareEnvironment(dir)) {
    RemoveTree(dir);
    return 1;
  }
  for (const std::string& a : assignments) {
    size_t eq = a.find('=');
    setenv(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str(), 1);
  }

  prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t passed, before;
  sigemptyset(&passed);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&passed, sig);
  sigprocmask(SIG_BLOCK, &passed, &before);
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    fprintf(stderr, "tavrin_test_launcher: fork: %s\n", strerror(errno));
    RemoveTree(dir);
    return 1;
  }
  if (child == 0) {
    setpgid(0, 0);
    // Should the launcher itself be killed, the test goes with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execvp(program[0], program);
    fprintf(stderr, "tavrin_test_launcher: cannot run %s: %s\n", program[0], strerror(errno));
    _exit(127);
  }
  setpgid(child, child);
  g_group = child;
  struct sigaction pass {};
  pass.sa_handler = PassOn;
  sigemptyset(&pass.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &pass, nullptr);
  sigprocmask(SIG_SETMASK, &before, nullptr);

  // Orphans the test leaves while it runs (a service started detached that
  // has since stopped) are reaped as they end, so none lingers as a zombie
  // that a test might take for a running process.
  int status = 0;
  bool ended = false;
  while (!ended) {
    int st = 0;
    pid_t r = waitpid(-1, &st, 0);
    if (r == child) {
      status = st;
      ended = true;
    } else if (r < 0 && errno != EINTR) {
      break;
    }
  }
  EndEveryDescendant(child);
  if (getenv("TAVRIN_KEEP_TEST_HOME") == nullptr) RemoveTree(dir);
  if (!ended) return 1;

  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    sigprocmask(SIG_UNBLOCK, &one, nullptr);
    prctl(PR_SET_DUMPABLE, 0);  // the test's core, if any, is the one that matters
    raise(sig);
    return 128 + sig;
  }
  return 1;
}
