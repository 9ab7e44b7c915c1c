// Sharing one dial-up line between processes through m$con.sem.
//
// The file keeps the Windows profile-file form (sections and keys without
// regard to case, order kept), so an administrator can still read it. Unlike
// a profile file written key by key, every change here is one locked
// read-modify-write: the "nobody is dialling, so I dial" decision and the
// "[OPENING]" mark it leads to are taken together, so two users that open at
// the same moment no longer both dial.
//
// Where the historical close rule hung up too early it was mended: a user
// that joined a connection whose dialler had already released it used to
// hang up as soon as it closed, even when a third user had joined too. A
// close now hangs up only when no other key still holds the line (any value
// other than "[CLOSED]" and "[OPENING]").
#include "common/dialup.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/ras.h"

namespace {

std::mutex g_timingsMutex;
DialUpTimings g_timings;  // guarded by g_timingsMutex

struct IniSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> keys;
};

struct IniFile {
  std::vector<IniSection> sections;

  IniSection* Find(const std::string& name) {
    for (auto& s : sections)
      if (AsciiEqualNoCase(s.name, name)) return &s;
    return nullptr;
  }
  IniSection& Get(const std::string& name) {
    if (IniSection* s = Find(name)) return *s;
    sections.push_back({name, {}});
    return sections.back();
  }
};

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return s.substr(b, e - b);
}

IniFile ParseIni(const std::string& text) {
  IniFile ini;
  IniSection* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = Trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      std::string name = Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      current = &ini.Get(name);
      continue;
    }
    if (current == nullptr) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Trim(line.substr(eq + 1));
    bool replaced = false;
    for (auto& kv : current->keys)
      if (AsciiEqualNoCase(kv.first, key)) {
        kv.second = value;
        replaced = true;
        break;
      }
    if (!replaced) current->keys.emplace_back(key, value);
  }
  return ini;
}

std::string FormatIni(const IniFile& ini) {
  std::string out;
  for (const auto& s : ini.sections) {
    if (s.keys.empty()) continue;  // a section whose last key went is removed
    out += "[" + s.name + "]\r\n";
    for (const auto& kv : s.keys) out += kv.first + "=" + kv.second + "\r\n";
    out += "\r\n";
  }
  return out;
}

const std::string* GetKey(IniFile& ini, const std::string& section, const std::string& key) {
  IniSection* s = ini.Find(section);
  if (s == nullptr) return nullptr;
  for (auto& kv : s->keys)
    if (AsciiEqualNoCase(kv.first, key)) return &kv.second;
  return nullptr;
}

void SetKey(IniFile& ini, const std::string& section, const std::string& key, const std::string& value) {
  IniSection& s = ini.Get(section);
  for (auto& kv : s.keys)
    if (AsciiEqualNoCase(kv.first, key)) {
      kv.second = value;
      return;
    }
  s.keys.emplace_back(key, value);
}

bool DeleteKey(IniFile& ini, const std::string& section, const std::string& key) {
  IniSection* s = ini.Find(section);
  if (s == nullptr) return false;
  for (auto it = s->keys.begin(); it != s->keys.end(); ++it)
    if (AsciiEqualNoCase(it->first, key)) {
      s->keys.erase(it);
      return true;
    }
  return false;
}

std::string FirstOwnerByState(IniFile& ini, const std::string& section, const std::string& state) {
  IniSection* s = ini.Find(section);
  if (s == nullptr) return "";
  for (const auto& kv : s->keys)
    if (AsciiEqualNoCase(kv.second, state)) return kv.first;
  return "";
}

// True when a key other than `owner` still uses the line.
bool OthersHoldLine(IniFile& ini, const std::string& section, const std::string& owner) {
  IniSection* s = ini.Find(section);
  if (s == nullptr) return false;
  for (const auto& kv : s->keys) {
    if (AsciiEqualNoCase(kv.first, owner)) continue;
    if (AsciiEqualNoCase(kv.second, kRasStateClosed) || AsciiEqualNoCase(kv.second, kRasStateOpening))
      continue;
    return true;
  }
  return false;
}

// Runs `change` on the file's contents under the lock and writes the result
// back when it reports a change. False when the file cannot be locked, read
// or written (the file is then as it was).
bool UpdateSem(const std::function<bool(IniFile&)>& change) {
  std::string etc = platform::TavrinEtcDir();
  platform::MakeDirs(etc);
  platform::ExclusiveFileLock lock(platform::JoinPath(etc, ".m$con.lock"));
  if (!lock.ok()) return false;
  std::string path = DialUpSemPath();
  std::string text;
  bool ok = true;
  if (!platform::ReadFile(path, text)) {
    text.clear();
    if (access(path.c_str(), F_OK) == 0) ok = false;  // there, but unreadable: do not overwrite it
  }
  if (ok) {
    IniFile ini = ParseIni(text);
    if (change(ini)) ok = platform::WriteFileAtomic(path, FormatIni(ini), 0644);
  }
  return ok;
}

IniFile ReadSem() {
  std::string text;
  platform::ReadFile(DialUpSemPath(), text);
  return ParseIni(text);
}

// Entry and owner names become section and key names of the file: a line
// break, a "=" in a key or a "]" in a section would rewrite its structure.
bool ProfileName(const std::string& name, const char* forbidden) {
  if (name.empty() || name[0] == ';' || name[0] == '[') return false;
  for (char c : name)
    if (c == '\r' || c == '\n' || c == '\0' || std::strchr(forbidden, c) != nullptr) return false;
  return name.front() != ' ' && name.back() != ' ';
}

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SetError(std::string& errorText, const std::string& text) {
  errorText = text.substr(0, 127);
}

// Releases the claim after the line went (or was found gone): the owner's
// key and the released key of the dialler it had joined.
void ForgetClaim(const std::string& entry, const std::string& owner, const std::string& formerValue) {
  UpdateSem([&](IniFile& ini) {
    DeleteKey(ini, entry, owner);
    if (!formerValue.empty()) {
      const std::string* v = GetKey(ini, entry, formerValue);
      if (v && AsciiEqualNoCase(*v, kRasStateClosed)) DeleteKey(ini, entry, formerValue);
    }
    return true;
  });
}

}  // namespace

DialUpTimings GetDialUpTimings() {
  std::lock_guard<std::mutex> lock(g_timingsMutex);
  return g_timings;
}

void SetDialUpTimings(const DialUpTimings& timings) {
  std::lock_guard<std::mutex> lock(g_timingsMutex);
  g_timings = timings;
}

std::string DialUpSemPath() { return platform::FindNoCase(platform::TavrinEtcDir(), "m$con.sem"); }

bool FindRasOwnerByState(const char* entry, const char* state, std::string& owner) {
  owner.clear();
  if (entry == nullptr || state == nullptr) return false;
  IniFile ini = ReadSem();
  owner = FirstOwnerByState(ini, entry, state);
  return !owner.empty();
}

bool GetRasOwnerState(const char* entry, const char* owner, std::string& state) {
  state.clear();
  if (entry == nullptr || owner == nullptr) return false;
  IniFile ini = ReadSem();
  const std::string* v = GetKey(ini, entry, owner);
  if (v == nullptr) return false;
  state = *v;
  return true;
}

int64_t OpenSharedRasConnection(const char* entryArg, const char* user, const char* password,
                                std::string& errorText, const char* ownerTag) {
  const DialUpTimings t = GetDialUpTimings();
  const std::string entry = entryArg ? entryArg : "";
  const std::string owner = ownerTag ? ownerTag : "";
  errorText.clear();
  if (!ProfileName(entry, "]") || !ProfileName(owner, "=")) {
    SetError(errorText, "Invalid dial-up entry or owner name");
    return 0;
  }

  // Wait while someone else dials; then mark ourselves as dialling in the
  // same locked step, so nobody else starts between the test and the mark.
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    bool marked = false;
    bool waitedOut = std::chrono::steady_clock::now() - start > std::chrono::milliseconds(t.openingLimitMs);
    bool ok = UpdateSem([&](IniFile& ini) {
      bool changed = DeleteKey(ini, entry, owner);
      if (waitedOut || FirstOwnerByState(ini, entry, kRasStateOpening).empty()) {
        SetKey(ini, entry, owner, kRasStateOpening);
        marked = true;
        return true;
      }
      return changed;
    });
    if (!ok) {
      SetError(errorText, "Cannot update " + DialUpSemPath());
      return 0;
    }
    if (marked) break;
    SleepMs(t.openingPollMs);
  }
  auto dropKey = [&] { UpdateSem([&](IniFile& ini) { return DeleteKey(ini, entry, owner); }); };

  int load = platform::RasLoad();
  if (load == platform::RasLoadNoLibrary) {
    SetError(errorText, "Could not load 'rasapi32.dll'");
    dropKey();
    return 0;
  }
  if (load != platform::RasLoadOk) {
    SetError(errorText, "Error loading 'rasapi32.dll'");
    dropKey();
    return 0;
  }

  platform::RasConnection conn;
  if (platform::RasFindConnection(entry, conn)) {
    UpdateSem([&](IniFile& ini) {
      std::string dialler = FirstOwnerByState(ini, entry, kRasStateOpened);
      if (dialler.empty()) dialler = FirstOwnerByState(ini, entry, kRasStateClosed);
      SetKey(ini, entry, owner, dialler.empty() ? std::string(kRasStateUnknown) : dialler);
      return true;
    });
    return conn.handle;
  }

  for (int attempt = 1;; ++attempt) {
    int rc = platform::RasDial(entry, user ? user : "", password ? password : "", conn);
    if (rc == 0) break;
    SetError(errorText, platform::RasErrorString(rc));
    platform::RasHangUp(platform::RasConnection{0, entry});  // whatever half of the link was made
    SleepMs(t.redialWaitMs);
    if (attempt >= t.dialAttempts) {
      dropKey();
      return 0;
    }
  }

  UpdateSem([&](IniFile& ini) {
    SetKey(ini, entry, owner, kRasStateOpened);
    // A user that gave up waiting for us and dialled itself keeps its mark
    // no longer: the line is up.
    IniSection* s = ini.Find(entry);
    for (auto it = s->keys.begin(); it != s->keys.end();) {
      if (!AsciiEqualNoCase(it->first, owner) && AsciiEqualNoCase(it->second, kRasStateOpening))
        it = s->keys.erase(it);
      else
        ++it;
    }
    return true;
  });
  return conn.handle;
}

int CloseSharedRasConnection(const char* entryArg, const char* ownerTag) {
  const DialUpTimings t = GetDialUpTimings();
  const std::string entry = entryArg ? entryArg : "";
  const std::string owner = ownerTag ? ownerTag : "";

  enum class Decision { Released, HangUp, Failed };
  Decision decision = Decision::HangUp;
  std::string value;
  bool ok = UpdateSem([&](IniFile& ini) {
    const std::string* v = GetKey(ini, entry, owner);
    value = v ? *v : "";
    if (AsciiEqualNoCase(value, kRasStateUnknown)) {
      DeleteKey(ini, entry, owner);
      decision = Decision::Released;
      return true;
    }
    if (!AsciiEqualNoCase(value, kRasStateOpened)) {
      bool changed = DeleteKey(ini, entry, owner);
      if (OthersHoldLine(ini, entry, owner)) decision = Decision::Released;
      return changed;
    }
    if (OthersHoldLine(ini, entry, owner)) {
      SetKey(ini, entry, owner, kRasStateClosed);
      decision = Decision::Released;
      return true;
    }
    return false;  // the last user: hang up, then forget the keys
  });
  if (!ok) decision = Decision::Failed;
  if (decision == Decision::Released) return 1;
  if (decision == Decision::Failed) return 0;

  if (platform::RasLoad() != platform::RasLoadOk) return 0;
  platform::RasConnection conn;
  if (!platform::RasFindConnection(entry, conn)) {
    // The line is already gone: a claim on it would only block the next
    // user's close from ever hanging up.
    ForgetClaim(entry, owner, value);
    return 0;
  }
  int rc = platform::RasHangUp(conn);
  auto start = std::chrono::steady_clock::now();
  platform::RasConnection still;
  while (platform::RasFindConnection(entry, still)) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(t.hangUpLimitMs)) break;
    SleepMs(t.hangUpPollMs);
  }
  ForgetClaim(entry, owner, value);
  return rc == 0 ? 1 : 0;
}
