// The service back end. A service is started on its own (StartOnItsOwn):
// it must not stay a child of whoever started it (a tool, the control
// service, a test), or it would become a zombie there when it ends and look
// alive to kill(pid, 0).
//
// The starter writes "start pending" for the new pid before it lets the
// program exec (the program waits at a gate), so the state the program
// reports itself can never be overwritten by the starter.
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
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/proc.h"
#include "platform/registry.h"
#include "platform/spawn.h"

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

  // Started on its own through a keeper (platform/spawn.h): no process on
  // the way to the program holds the starter's descriptors (a control
  // service's listening sockets), and the program is nobody's child here.
  // "Start pending" is noted for its id before it may exec.
  OwnStart how;
  how.quiet = true;
  how.beforeExec = [&](int pid) { WriteStateFor(name, kServiceStartPending, pid, 0, 0); };
  int svc = 0;
  const int rc = StartOnItsOwn(cfg.imagePath, {kServiceDispatchSwitch}, how, &svc);
  if (rc == 0) return true;
  if (svc <= 0) return fail(std::string("cannot start: ") + strerror(rc));
  WriteStateFor(name, kServiceStopped, svc, static_cast<uint32_t>(rc), 0);
  return fail(cfg.imagePath + ": " + strerror(rc));
}

bool ServiceSendStop(const std::string& name) {
  int pid = LivePid(name);
  return pid > 0 && KillProcess(pid, SIGTERM);
}

bool ServiceSendReload(const std::string& name) {
  int pid = LivePid(name);
  return pid > 0 && KillProcess(pid, SIGHUP);
}

int ServiceWaitAfter(const std::string& name, ServiceControlSent sent, int limitSeconds,
                     const std::function<void()>& eachFurtherSecond) {
  int state = kServiceStopped;
  auto onTheWay = [&] {
    int pid = 0;
    state = ServiceQueryState(name, &pid);
    if (sent == ServiceControlSent::Start) return state == kServiceStartPending;
    // A process still there at the limit has not stopped, whatever it said.
    if (pid != 0) state = kServiceStopPending;
    return pid != 0;
  };
  SleepMs(1000);
  for (int waited = 1; onTheWay() && waited < limitSeconds; ++waited) {
    if (eachFurtherSecond) eachFurtherSecond();
    SleepMs(1000);
  }
  return state;
}

}  // namespace platform
