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
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/profile_file.h"
#include "platform/ras.h"

namespace {

std::mutex g_timingsMutex;
DialUpTimings g_timings;  // guarded by g_timingsMutex

using platform::ProfileFile;

std::string FirstOwnerByState(const ProfileFile& ini, const std::string& section, const std::string& state) {
  for (const auto& kv : ini.Entries(section))
    if (AsciiEqualNoCase(kv.second, state)) return kv.first;
  return "";
}

// True when a key other than `owner` still uses the line.
bool OthersHoldLine(const ProfileFile& ini, const std::string& section, const std::string& owner) {
  for (const auto& kv : ini.Entries(section)) {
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
bool UpdateSem(const std::function<bool(ProfileFile&)>& change) {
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
    ProfileFile ini = ProfileFile::Parse(text);
    if (change(ini)) {
      ini.DropEmptySections();  // an entry nobody holds any more goes
      ok = platform::WriteFileAtomic(path, ini.Format(), 0644);
    }
  }
  return ok;
}

ProfileFile ReadSem() {
  return platform::ReadProfile(DialUpSemPath());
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
  UpdateSem([&](ProfileFile& ini) {
    ini.DeleteKey(entry, owner);
    if (!formerValue.empty()) {
      std::string v;
      if (ini.Get(entry, formerValue, v) && AsciiEqualNoCase(v, kRasStateClosed)) ini.DeleteKey(entry, formerValue);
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
  ProfileFile ini = ReadSem();
  owner = FirstOwnerByState(ini, entry, state);
  return !owner.empty();
}

bool GetRasOwnerState(const char* entry, const char* owner, std::string& state) {
  state.clear();
  if (entry == nullptr || owner == nullptr) return false;
  ProfileFile ini = ReadSem();
  return ini.Get(entry, owner, state);
}

int64_t OpenSharedRasConnection(const char* entryArg, const char* user, const char* password,
                                std::string& errorText, const char* ownerTag) {
  const DialUpTimings t = GetDialUpTimings();
  const std::string entry = entryArg ? entryArg : "";
  const std::string owner = ownerTag ? ownerTag : "";
  errorText.clear();
  if (!ProfileFile::IsValidSectionName(entry) || !ProfileFile::IsValidKeyName(owner)) {
    SetError(errorText, "Invalid dial-up entry or owner name");
    return 0;
  }

  // Wait while someone else dials; then mark ourselves as dialling in the
  // same locked step, so nobody else starts between the test and the mark.
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    bool marked = false;
    bool waitedOut = std::chrono::steady_clock::now() - start > std::chrono::milliseconds(t.openingLimitMs);
    bool ok = UpdateSem([&](ProfileFile& ini) {
      bool changed = ini.DeleteKey(entry, owner);
      if (waitedOut || FirstOwnerByState(ini, entry, kRasStateOpening).empty()) {
        ini.Set(entry, owner, kRasStateOpening);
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
  auto dropKey = [&] { UpdateSem([&](ProfileFile& ini) { return ini.DeleteKey(entry, owner); }); };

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
    UpdateSem([&](ProfileFile& ini) {
      std::string dialler = FirstOwnerByState(ini, entry, kRasStateOpened);
      if (dialler.empty()) dialler = FirstOwnerByState(ini, entry, kRasStateClosed);
      ini.Set(entry, owner, dialler.empty() ? std::string(kRasStateUnknown) : dialler);
      return true;
    });
    return conn.handle;
  }

  for (int attempt = 1;; ++attempt) {
    int rc = platform::RasDial(entry, user ? user : "", password ? password : "", conn);
    if (rc == 0) break;
    SetError(errorText, platform::RasErrorString(rc));
    platform::RasHangUp(platform::RasConnection{0, entry, "", ""});  // whatever half of the link was made
    SleepMs(t.redialWaitMs);
    if (attempt >= t.dialAttempts) {
      dropKey();
      return 0;
    }
  }

  UpdateSem([&](ProfileFile& ini) {
    ini.Set(entry, owner, kRasStateOpened);
    // A user that gave up waiting for us and dialled itself keeps its mark
    // no longer: the line is up.
    for (const auto& kv : ini.Entries(entry))
      if (!AsciiEqualNoCase(kv.first, owner) && AsciiEqualNoCase(kv.second, kRasStateOpening))
        ini.DeleteKey(entry, kv.first);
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
  bool ok = UpdateSem([&](ProfileFile& ini) {
    if (!ini.Get(entry, owner, value)) value.clear();
    if (AsciiEqualNoCase(value, kRasStateUnknown)) {
      ini.DeleteKey(entry, owner);
      decision = Decision::Released;
      return true;
    }
    if (!AsciiEqualNoCase(value, kRasStateOpened)) {
      bool changed = ini.DeleteKey(entry, owner);
      if (OthersHoldLine(ini, entry, owner)) decision = Decision::Released;
      return changed;
    }
    if (OthersHoldLine(ini, entry, owner)) {
      ini.Set(entry, owner, kRasStateClosed);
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
