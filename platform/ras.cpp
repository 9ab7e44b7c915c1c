// Dial-up through pppd peer files and configurable commands. The commands
// are started with an argument vector (platform/spawn.h): an entry name is
// one argument and can never become a second command or an option, and
// only names that exist in the phone book are ever passed.
#include "platform/ras.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/ascii_internal.h"
#include "platform/spawn.h"

namespace platform {
namespace {

std::mutex g_configMutex;
std::optional<RasConfig> g_testConfig;  // guarded by g_configMutex

std::vector<std::string> SplitWords(const char* text) {
  std::vector<std::string> words;
  std::istringstream in(text ? text : "");
  std::string w;
  while (in >> w) words.push_back(w);
  return words;
}

std::vector<std::string> EnvWords(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  if (v == nullptr) v = fallback;
  return SplitWords(v);
}

using internal::EqualNoCase;
using internal::FoldAscii;

// A name that is safe as one argument and as one file name in a directory.
bool SafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '.' || name[0] == '-') return false;
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7f) return false;
  return true;
}

bool IsExecutable(const std::string& word) {
  if (word.empty()) return false;
  if (word.find('/') != std::string::npos) return access(word.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string full = dir + "/" + word;
    struct stat st;
    if (stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(full.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

// Runs argv with the extra environment entries; returns the exit status
// (0..255, 128 + the signal that ended it), or -1 when it could not start,
// -2 when it ran too long (its group is then killed). With `output` the
// command's standard output is collected there (at most
// kMaxCommandOutput bytes); else it goes to /dev/null, as its standard
// error always does. Through a keeper (platform/spawn.h): a command that
// stays (pppd) holds no descriptor of the service, and no process ever
// held the service's listening socket on its way to the command.
int RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               int timeoutMs, std::string* output = nullptr) {
  Command command;
  command.args = argv;
  command.env = extraEnv;
  command.quiet = true;
  command.output = output;
  const ProgramEnd end = platform::RunCommand(command, std::chrono::milliseconds(timeoutMs));
  switch (end.kind) {
    case ProgramEnd::Kind::Exited:
      return end.code;
    case ProgramEnd::Kind::TimedOut:
      return -2;
    default:
      return -1;
  }
}

int CommandError(int rc) {
  if (rc == -1) return RasErrorCommandStart;
  if (rc == -2) return RasErrorCommandTimeout;
  return RasErrorExitBase + rc;
}

// Stable across processes, so two processes that find the same link get
// the same handle; never 0.
int64_t HandleOf(const std::string& entry) {
  uint64_t h = 1469598103934665603ull;
  for (char c : entry) {
    h ^= static_cast<unsigned char>(FoldAscii(c));
    h *= 1099511628211ull;
  }
  int64_t v = static_cast<int64_t>(h & 0x7fffffffffffffffull);
  return v == 0 ? 1 : v;
}

bool PppLinkUp(const RasConfig& cfg, const std::string& entry, std::string& interfaceName) {
  std::ifstream in(cfg.pidDir + "/ppp-" + entry + ".pid");
  if (!in) return false;
  long pid = 0;
  std::string ifname;
  if (!(in >> pid) || pid <= 0) return false;
  in >> ifname;
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  if (ifname.empty() || ifname.find('/') != std::string::npos || ifname[0] == '.') return false;
  std::ifstream flags("/sys/class/net/" + ifname + "/flags");
  unsigned long bits = 0;
  if (!(flags >> std::hex >> bits)) return false;
  if ((bits & 0x1) == 0) return false;  // IFF_UP
  interfaceName = ifname;
  return true;
}

// Whether the entry's link is up, and the interface it runs on (empty when
// the status command names none).
bool LinkUp(const RasConfig& cfg, const std::string& entry, std::string* interfaceName = nullptr) {
  std::string ifname;
  bool up = false;
  if (cfg.statusCommand.empty()) {
    up = PppLinkUp(cfg, entry, ifname);
  } else {
    std::vector<std::string> argv = cfg.statusCommand;
    argv.push_back(entry);
    std::string said;
    up = RunCommand(argv, {}, cfg.commandTimeoutMs, &said) == 0;
    // The first word the command prints names the interface.
    std::istringstream words(said);
    words >> ifname;
  }
  if (up && interfaceName != nullptr) *interfaceName = ifname;
  return up;
}

RasConnection ConnectionOf(const std::string& entry, const std::string& interfaceName) {
  RasConnection c;
  c.handle = HandleOf(entry);
  c.entry = entry;
  c.deviceType = kRasDeviceTypePpp;
  c.deviceName = interfaceName;
  return c;
}

}  // namespace

RasConfig GetRasConfig() {
  {
    std::lock_guard<std::mutex> lock(g_configMutex);
    if (g_testConfig) return *g_testConfig;
  }
  RasConfig cfg;
  const char* peers = std::getenv("TAVRIN_RAS_PEERS");
  cfg.peersDir = peers && *peers ? peers : "/etc/ppp/peers";
  cfg.dialCommand = EnvWords("TAVRIN_RAS_DIAL", "pon");
  cfg.hangUpCommand = EnvWords("TAVRIN_RAS_HANGUP", "poff");
  cfg.statusCommand = EnvWords("TAVRIN_RAS_STATUS", "");
  return cfg;
}

void SetRasConfig(const RasConfig& config) {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_testConfig = config;
}

void ClearRasConfig() {
  std::lock_guard<std::mutex> lock(g_configMutex);
  g_testConfig.reset();
}

int RasLoad() {
  RasConfig cfg = GetRasConfig();
  if (cfg.dialCommand.empty() || !IsExecutable(cfg.dialCommand[0])) return RasLoadNoLibrary;
  if (cfg.hangUpCommand.empty() || !IsExecutable(cfg.hangUpCommand[0])) return RasLoadNoFunction;
  return RasLoadOk;
}

std::vector<std::string> RasListEntries() {
  RasConfig cfg = GetRasConfig();
  std::vector<std::string> names;
  DIR* d = opendir(cfg.peersDir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (!SafeEntryName(name)) continue;
    struct stat st;
    std::string full = cfg.peersDir + "/" + name;
    if (stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

bool RasFindEntry(const std::string& entry, std::string& stored) {
  if (entry.empty()) return false;
  const std::vector<std::string> names = RasListEntries();
  for (const auto& name : names) {
    if (name == entry) {
      stored = name;
      return true;
    }
  }
  for (const auto& name : names) {
    if (EqualNoCase(name, entry)) {
      stored = name;
      return true;
    }
  }
  return false;
}

bool RasFindConnection(const std::string& entry, RasConnection& out) {
  std::string stored;
  if (!RasFindEntry(entry, stored)) return false;
  std::string ifname;
  if (!LinkUp(GetRasConfig(), stored, &ifname)) return false;
  out = ConnectionOf(stored, ifname);
  return true;
}

std::vector<RasConnection> RasEnumConnections() {
  RasConfig cfg = GetRasConfig();
  std::vector<RasConnection> result;
  for (const auto& name : RasListEntries()) {
    std::string ifname;
    if (LinkUp(cfg, name, &ifname)) result.push_back(ConnectionOf(name, ifname));
  }
  return result;
}

int RasGetConnectStatus(const RasConnection& conn, RasConnStatus& out) {
  out = RasConnStatus{};
  std::string stored;
  if (!RasFindEntry(conn.entry, stored)) return RasErrorUnknownEntry;
  std::string ifname;
  const bool up = LinkUp(GetRasConfig(), stored, &ifname);
  out.state = up ? RasStateConnected : RasStateDisconnected;
  out.deviceType = kRasDeviceTypePpp;
  out.deviceName = up ? ifname : conn.deviceName;
  return 0;
}

int RasDial(const std::string& entry, const std::string& user, const std::string& password,
            RasConnection& out) {
  std::string stored;
  if (!RasFindEntry(entry, stored)) return RasErrorUnknownEntry;
  RasConfig cfg = GetRasConfig();
  std::vector<std::string> argv = cfg.dialCommand;
  argv.push_back(stored);
  int rc = RunCommand(argv, {"TAVRIN_RAS_USER=" + user, "TAVRIN_RAS_PASSWORD=" + password},
                      cfg.commandTimeoutMs);
  if (rc != 0) return CommandError(rc);
  // pon returns as soon as pppd runs; the link is ours once it is up.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(cfg.dialWaitMs);
  for (;;) {
    if (LinkUp(cfg, stored)) break;
    if (std::chrono::steady_clock::now() >= deadline) return RasErrorLinkNotUp;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  out.entry = stored;
  out.handle = HandleOf(stored);
  return 0;
}

int RasHangUp(const RasConnection& conn) {
  std::string stored;
  if (!RasFindEntry(conn.entry, stored)) return RasErrorUnknownEntry;
  RasConfig cfg = GetRasConfig();
  std::vector<std::string> argv = cfg.hangUpCommand;
  argv.push_back(stored);
  int rc = RunCommand(argv, {}, cfg.commandTimeoutMs);
  return rc == 0 ? 0 : CommandError(rc);
}

std::string RasErrorString(int code) {
  switch (code) {
    case 0:
      return "";
    case RasErrorUnknownEntry:
      return "The phone book entry does not exist.";
    case RasErrorCommandStart:
      return "The dial-up command could not be started.";
    case RasErrorCommandTimeout:
      return "The dial-up command did not finish in time.";
    case RasErrorLinkNotUp:
      return "The remote computer did not answer: the link did not come up.";
    default:
      break;
  }
  if (code >= RasErrorExitBase)
    return "The dial-up command failed (exit status " + std::to_string(code - RasErrorExitBase) + ").";
  return "Dial-up error " + std::to_string(code) + ".";
}

}  // namespace platform
