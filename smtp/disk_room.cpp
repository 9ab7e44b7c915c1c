/*
 * Decides whether the disks behind the temp and mail folders can take a message of the announced
 * size. That check reuses recent measurements, cached per path under one mutex, while a direct
 * query measures anew. An installed probe replaces both, cache included.
 */
#include "smtp/disk_room.h"

#include <sys/statvfs.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "common/settings.h"
#include "platform/clock.h"
#include "smtp/service_state.h"

namespace {

struct Seen {
  int64_t free = -1;
  int64_t atMs = 0;
};

std::mutex g_seenMutex;
std::map<std::string, Seen>& SeenFree() {
  static auto* seen = new std::map<std::string, Seen>;  // sessions may run during exit
  return *seen;
}

// Returns a copy, so the probe runs after the hooks mutex is released.
std::function<int64_t(const std::string&)> InstalledProbe() {
  SmtpServiceState::Hooks& h = SmtpState().hooks;
  std::lock_guard<std::mutex> lock(h.mutex);
  return h.freeSpaceProbe;
}

int64_t StatFree(const std::string& path) {
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return -1;
  return static_cast<int64_t>(vfs.f_bavail) * static_cast<int64_t>(vfs.f_frsize);
}

int64_t RecentFree(const std::string& path) {
  if (auto probe = InstalledProbe()) return probe(path);
  const int64_t now = platform::NowMs();
  {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    auto it = SeenFree().find(path);
    // A negative age means the clock was set back; the entry is then measured again instead of
    // staying valid too long.
    if (it != SeenFree().end() && now - it->second.atMs >= 0 && now - it->second.atMs < kRoomRecheckMs)
      return it->second.free;
  }
  // Measured without the lock, so a slow file system does not hold up other sessions; two may
  // measure at once, and the later store wins.
  const int64_t free = StatFree(path);
  std::lock_guard<std::mutex> lock(g_seenMutex);
  SeenFree()[path] = Seen{free, now};
  return free;
}

}  // namespace

int64_t FreeBytesAt(const std::string& path) {
  if (auto probe = InstalledProbe()) return probe(path);
  return StatFree(path);
}

bool MailStoreHasRoom(int64_t announcedSize) {
  auto server = GetServerSettings();
  // A client's SIZE is read with strtol, which answers LONG_MAX for any
  // longer number: the sum saturates instead of wrapping to a small need.
  const int64_t declared = announcedSize > 0 ? announcedSize : 0;
  const int64_t need = declared > INT64_MAX - kMinRoomForMail ? INT64_MAX : kMinRoomForMail + declared;
  for (const std::string* path : {&server->TempPath, &server->MailPath}) {
    if (path->empty()) continue;
    const int64_t free = RecentFree(*path);
    // A negative reading means unknown, which does not refuse mail.
    if (free >= 0 && free < need) return false;
  }
  return true;
}
