// The service back end. Why a double fork for the start: the service must
// not stay a child of whoever started it (a tool, the control service, a
// test), or it would become a zombie there when it ends and look alive to
// kill(pid, 0). The middle process exits at once, the service is adopted by
// init, and its pid comes back through a pipe.
//
// The starter writes "start pending" for the new pid before it lets the
// program exec (a second pipe holds the program at the gate), so the state
// the program reports itself can never be overwritten by the starter.
#include "platform/service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/ascii_internal.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/registry.h"

namespace platform {

namespace {

bool ValidName(const std::string& name) {
  return IsPlainFileName(name) && name.find('\\') == std::string::npos;
}

std::string StatePath(const std::string& name) { return JoinPath(TavrinRunDir(), name + ".state"); }

struct StateRecord {
  int state = kServiceStopped;
  int pid = 0;
  int64_t startTime = -1;
  uint32_t exitCode = 0;
  std::string reason;
};

bool ReadState(const std::string& name, StateRecord& rec) {
  std::string data;
  if (!ReadFile(StatePath(name), data)) return false;
  rec = StateRecord{};
  size_t pos = 0;
  while (pos < data.size()) {
    size_t nl = data.find('\n', pos);
    if (nl == std::string::npos) nl = data.size();
    std::string line = data.substr(pos, nl - pos);
    pos = nl + 1;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    const char* v = line.c_str() + eq + 1;
    if (k == "State") rec.state = atoi(v);
    else if (k == "Pid") rec.pid = atoi(v);
    else if (k == "StartTime") rec.startTime = strtoll(v, nullptr, 10);
    else if (k == "ExitCode") rec.exitCode = static_cast<uint32_t>(strtoul(v, nullptr, 10));
    else if (k == "Reason") rec.reason = v;
  }
  return rec.pid > 0;
}

bool WriteStateFor(const std::string& name, int state, int pid, uint32_t win32Exit, uint32_t serviceExit,
                   const std::string& reason = "") {
  if (!MakeDirs(TavrinRunDir(), 0755)) return false;
  std::string data = "State=" + std::to_string(state) + "\nPid=" + std::to_string(pid) +
                     "\nStartTime=" + std::to_string(ProcessStartTime(pid)) +
                     "\nExitCode=" + std::to_string(win32Exit) + "\nServiceExitCode=" + std::to_string(serviceExit) +
                     "\n";
  // One line: a line end in the text would start another field.
  if (!reason.empty()) data += "Reason=" + reason.substr(0, reason.find_first_of("\r\n")) + "\n";
  return WriteFileAtomic(StatePath(name), data, 0644);
}

// The live pid of a service, or 0 when its state file names no live process
// (none, ended, or a pid reused by a later process).
int LivePid(const std::string& name, StateRecord* recOut = nullptr) {
  StateRecord rec;
  if (!ValidName(name) || !ReadState(name, rec)) return 0;
  if (!ProcessAlive(rec.pid)) return 0;
  if (rec.startTime >= 0 && ProcessStartTime(rec.pid) != rec.startTime) return 0;
  if (recOut) *recOut = rec;
  return rec.pid;
}

// Serialises starts of one service across processes.
class StartLock {
 public:
  explicit StartLock(const std::string& name) {
    if (!MakeDirs(TavrinRunDir(), 0755)) return;
    fd_ = open(JoinPath(TavrinRunDir(), name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~StartLock() {
    if (fd_ >= 0) close(fd_);
  }
  StartLock(const StartLock&) = delete;
  StartLock& operator=(const StartLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool ReadAll(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Runs in the forked service process before exec: only async-signal-safe calls.
[[noreturn]] void ExecService(const char* path, char* const argv[], int gateFd, int errFd) {
  char go;
  while (read(gateFd, &go, 1) < 0 && errno == EINTR) {
  }
  close(gateFd);
  int devnull = open("/dev/null", O_RDWR);
  if (devnull >= 0) {
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    if (devnull > 2) close(devnull);
  }
  // Descriptors of the starter (a control service's listening sockets, its
  // log files) are none of the service's business, and an inherited listening
  // socket would keep the starter's port open after it ended. Only the error
  // pipe stays, until exec closes it.
  if (errFd > 3) close_range(3, static_cast<unsigned>(errFd) - 1, 0);
  close_range(static_cast<unsigned>(errFd) + 1, ~0U, 0);
  // The starter may block or ignore signals (a service host blocks SIGTERM and
  // SIGHUP for its sigwait thread); the new program starts clean.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  execv(path, argv);
  int e = errno;
  ssize_t ignored = write(errFd, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

}  // namespace

std::string ServiceKey(const std::string& name) { return "System\\CurrentControlSet\\Services\\" + name; }

bool ServiceRegister(const std::string& name, const ServiceConfig& config) {
  if (!ValidName(name) || ServiceIsRegistered(name)) return false;
  std::vector<RegValue> v(6);
  v[0] = RegValue{"Type", RegType::Dword, "", 0x10, {}};  // own process
  v[1] = RegValue{"Start", RegType::Dword, "", config.startType, {}};
  v[2] = RegValue{"ErrorControl", RegType::Dword, "", 1, {}};
  v[3] = RegValue{"ImagePath", RegType::String, config.imagePath, 0, {}};
  v[4] = RegValue{"DisplayName", RegType::String, config.displayName, 0, {}};
  v[5] = RegValue{"ObjectName", RegType::String, "LocalSystem", 0, {}};
  return RegWriteValues(Hive::LocalMachine, ServiceKey(name), v);
}

bool ServiceSetStartType(const std::string& name, uint32_t startType) {
  if (!ValidName(name) || !ServiceIsRegistered(name)) return false;
  return RegWriteValues(Hive::LocalMachine, ServiceKey(name), {RegValue{"Start", RegType::Dword, "", startType, {}}});
}

bool ServiceReadConfig(const std::string& name, ServiceConfig& out) {
  if (!ValidName(name)) return false;
  std::vector<RegValue> vals;
  if (!RegReadKey(Hive::LocalMachine, ServiceKey(name), vals)) return false;
  ServiceConfig c;
  bool haveImage = false;
  for (const auto& v : vals) {
    if (v.type == RegType::String && v.name == "ImagePath") {
      c.imagePath = v.text;
      haveImage = true;
    } else if (v.type == RegType::String && v.name == "DisplayName") {
      c.displayName = v.text;
    } else if (v.type == RegType::Dword && v.name == "Start") {
      c.startType = v.dword;
    }
  }
  if (!haveImage) return false;
  out = c;
  return true;
}

bool ServiceIsRegistered(const std::string& name) {
  ServiceConfig c;
  return ServiceReadConfig(name, c);
}

bool ServiceUnregister(const std::string& name) {
  if (!ServiceIsRegistered(name)) return false;
  const std::string key = ServiceKey(name);
  // The settings live in the Parameters key below the registration; an
  // administrator who removes and installs the service again keeps them.
  for (const std::string& sub : RegEnumSubKeys(Hive::LocalMachine, key))
    if (!internal::EqualNoCase(sub, "Parameters") && !RegDeleteKey(Hive::LocalMachine, key + "\\" + sub))
      return false;
  if (!RegKeyExists(Hive::LocalMachine, key + "\\Parameters")) return RegDeleteKey(Hive::LocalMachine, key);
  for (const std::string& value : RegEnumValues(Hive::LocalMachine, key))
    if (!RegDeleteValue(Hive::LocalMachine, key, value)) return false;
  return true;
}

int ServiceQueryState(const std::string& name, int* pid) {
  StateRecord rec;
  int live = LivePid(name, &rec);
  if (pid) *pid = live;
  if (!live) return kServiceStopped;
  return rec.state >= kServiceStopped && rec.state <= 7 ? rec.state : kServiceStopped;
}

bool ServiceLastExitCode(const std::string& name, uint32_t& win32Exit) {
  std::string reason;
  return ServiceLastExitCode(name, win32Exit, reason);
}

bool ServiceLastExitCode(const std::string& name, uint32_t& win32Exit, std::string& reason) {
  StateRecord rec;
  if (!ValidName(name) || !ReadState(name, rec)) return false;
  win32Exit = rec.exitCode;
  reason = rec.reason;
  return true;
}

bool ServiceWriteState(const std::string& name, int state, uint32_t win32Exit, uint32_t serviceExit,
                       const std::string& reason) {
  if (!ValidName(name)) return false;
  return WriteStateFor(name, state, static_cast<int>(getpid()), win32Exit, serviceExit, reason);
}

bool ServiceClaim(const std::string& name, int* holder) {
  if (holder) *holder = 0;
  if (!ValidName(name)) return false;
  StartLock lock(name);
  if (!lock.ok()) return false;
  // The starter wrote start pending for this very process before it let it
  // run: that one is ours to take over.
  const int self = static_cast<int>(getpid());
  StateRecord rec;
  const int live = LivePid(name, &rec);
  if (live != 0 && live != self && rec.state != kServiceStopped) {
    if (holder) *holder = live;
    return false;
  }
  return WriteStateFor(name, kServiceStartPending, self, 0, 0);
}

bool ServiceStartProcess(const std::string& name, std::string* err) {
  auto fail = [&](const std::string& why) {
    if (err) *err = why;
    return false;
  };
  ServiceConfig cfg;
  if (!ServiceReadConfig(name, cfg)) return fail("service not registered");
  StartLock lock(name);
  if (!lock.ok()) return fail("cannot lock " + TavrinRunDir());
  if (ServiceQueryState(name) != kServiceStopped) return fail("service already running");
  if (access(cfg.imagePath.c_str(), X_OK) != 0) return fail(cfg.imagePath + ": " + strerror(errno));

  // Everything the forked processes need is made before fork: after fork in
  // a threaded program only async-signal-safe calls are allowed.
  std::string path = cfg.imagePath;
  std::string sw = kServiceDispatchSwitch;
  char* argv[] = {path.data(), sw.data(), nullptr};
  int pidPipe[2], gatePipe[2], errPipe[2];
  if (pipe2(pidPipe, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + strerror(errno));
  if (pipe2(gatePipe, O_CLOEXEC) != 0) {
    close(pidPipe[0]);
    close(pidPipe[1]);
    return fail(std::string("pipe: ") + strerror(errno));
  }
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    for (int fd : {pidPipe[0], pidPipe[1], gatePipe[0], gatePipe[1]}) close(fd);
    return fail(std::string("pipe: ") + strerror(errno));
  }
  pid_t middle = fork();
  if (middle == 0) {
    setsid();
    pid_t svc = fork();
    if (svc == 0) {
      close(pidPipe[1]);
      close(gatePipe[1]);
      close(errPipe[0]);
      ExecService(path.c_str(), argv, gatePipe[0], errPipe[1]);
    }
    ssize_t ignored = write(pidPipe[1], &svc, sizeof svc);
    (void)ignored;
    _exit(svc > 0 ? 0 : 1);
  }
  close(pidPipe[1]);
  close(gatePipe[0]);
  close(errPipe[1]);
  pid_t svc = -1;
  bool gotPid = middle > 0 && ReadAll(pidPipe[0], &svc, sizeof svc) && svc > 0;
  if (middle > 0) {
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close(pidPipe[0]);
  if (!gotPid) {
    close(gatePipe[1]);
    close(errPipe[0]);
    return fail("fork failed");
  }
  WriteStateFor(name, kServiceStartPending, svc, 0, 0);
  char go = 1;
  ssize_t ignored = write(gatePipe[1], &go, 1);
  (void)ignored;
  close(gatePipe[1]);
  int childErr = 0;
  bool execFailed = ReadAll(errPipe[0], &childErr, sizeof childErr);
  close(errPipe[0]);
  if (execFailed) {
    WriteStateFor(name, kServiceStopped, svc, static_cast<uint32_t>(childErr), 0);
    return fail(cfg.imagePath + ": " + strerror(childErr));
  }
  return true;
}

bool ServiceSendStop(const std::string& name) {
  int pid = LivePid(name);
  return pid > 0 && KillProcess(pid, SIGTERM);
}

bool ServiceSendReload(const std::string& name) {
  int pid = LivePid(name);
  return pid > 0 && KillProcess(pid, SIGHUP);
}

}  // namespace platform
