/*
 * Answers whether the folders for temporary files and mail have room, and keeps count of the bytes
 * promised to clients' writes. Arriving mail is checked against a recent look at the free space
 * and takes no promise. A client's write goes through ClaimClientRoom, which checks and promises
 * under one lock; its RoomClaim lowers the promise again as bytes are spent or released. One mutex
 * guards the probe, the remembered looks and the promises, and it is not recursive, so code
 * holding it must not call functions here that lock it.
 */
#include "common/disk_room.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "common/settings.h"
#include "common/thread_annotations.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace {

struct Seen {
  int64_t free = -1;
  int64_t atMs = 0;
};

// What the free space is read through, the last look at each folder
// (MailStoreHasRoom), and the room this process promised to clients'
// writes, by file system.
struct Room {
  std::mutex mutex;
  std::function<int64_t(const std::string&)> probe TVR_GUARDED_BY(mutex);
  std::map<std::string, Seen> seen TVR_GUARDED_BY(mutex);
  // Sum of what live claims still hold, by device and not by folder, as both folders may draw on
  // the same free space.
  std::map<dev_t, int64_t> promised TVR_GUARDED_BY(mutex);
};

Room& TheRoom() {
  static auto* room = new Room;  // sessions may run during exit
  return *room;
}

// Hands out a copy, so the caller runs the probe without the lock even if another thread replaces
// it meanwhile.
std::function<int64_t(const std::string&)> Probe() {
  Room& r = TheRoom();
  std::lock_guard<std::mutex> lock(r.mutex);
  return r.probe;
}

int64_t RecentFree(const std::string& path) {
  if (auto probe = Probe()) return probe(path);
  Room& r = TheRoom();
  const int64_t now = platform::NowMs();
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.seen.find(path);
    // An age of 999 ms is served from memory, 1000 ms is read again. A negative age means the
    // clock went back, and such a look is not used.
    if (it != r.seen.end() && now - it->second.atMs >= 0 && now - it->second.atMs < kRoomRecheckMs)
      return it->second.free;
  }
  // Read without the lock so a slow disk does not hold up other sessions; two threads may both
  // read, and the later store wins.
  const int64_t free = platform::FreeDiskBytes(path);
  std::lock_guard<std::mutex> lock(r.mutex);
  r.seen[path] = Seen{free, now};
  return free;
}

// `b` must not be negative, or INT64_MAX - b would itself overflow; callers clamp it to 0 first.
int64_t SaturatingAdd(int64_t a, int64_t b) { return a > INT64_MAX - b ? INT64_MAX : a + b; }

// The file system a folder lies on; false when it cannot be told.
bool DeviceOf(const std::string& path, dev_t& device) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  device = st.st_dev;
  return true;
}

// The reference points into `server`, so the caller must keep that settings block alive while
// using it.
const std::string& FolderPath(const ServerSettingsBlock& server, RoomFolder folder) {
  return folder == RoomFolder::Temp ? server.TempPath : server.MailPath;
}

}  // namespace

void SetFreeSpaceProbe(std::function<int64_t(const std::string& path)> probe) {
  Room& r = TheRoom();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.probe = std::move(probe);
}

int64_t FreeBytesAt(const std::string& path) {
  if (auto probe = Probe()) return probe(path);
  return platform::FreeDiskBytes(path);
}

bool MailStoreHasRoom(int64_t announcedSize) {
  auto server = GetServerSettings();
  // A client's SIZE is read with strtol, which answers LONG_MAX for any
  // longer number: the sum saturates instead of wrapping to a small need.
  const int64_t need = SaturatingAdd(kMinRoomForMail, announcedSize > 0 ? announcedSize : 0);
  // Each folder must hold the whole need by itself: an announced 1 MiB asks for 3 MiB free in
  // both. Clients' promises are not subtracted here.
  for (const std::string* path : {&server->TempPath, &server->MailPath}) {
    if (path->empty()) continue;
    const int64_t free = RecentFree(*path);
    if (free >= 0 && free < need) return false;
  }
  return true;
}

int64_t MessageSizeLimit() {
  auto smtp = GetSmtpSettings();
  return (smtp->Flags & SmtpFlagMaxSize) != 0 && smtp->ESMTPMaxMsgSize > 0 ? smtp->ESMTPMaxMsgSize : 0;
}

int64_t RoomKeptForMail() {
  // Widened before the shift, since 4096 megabytes in bytes no longer fits an int. With 10 MB as
  // the minimum and a 30 MB message limit, 2 + 30 = 32 MB is kept.
  const int64_t warnAt = static_cast<int64_t>(std::max(GetServerSettings()->MinDiskSpace, 0)) << 20;
  return kMinRoomForMail + std::max(warnAt, MessageSizeLimit());
}

RoomClaim::RoomClaim(RoomClaim&& other) noexcept { *this = std::move(other); }

RoomClaim& RoomClaim::operator=(RoomClaim&& other) noexcept {
  if (this != &other) {
    // Without this the room held so far would stay promised for the life of the process. The
    // exchange then empties `other`, so its destructor gives nothing back.
    Release();
    for (int i = 0; i < 2; ++i) parts_[i] = std::exchange(other.parts_[i], Part{});
  }
  return *this;
}

void RoomClaim::Spent(RoomFolder folder, int64_t bytes) {
  Part& part = parts_[static_cast<int>(folder)];
  // Clamped to what the claim holds: with 400 bytes left, 1000 gives back 400 and a negative count
  // nothing, so other claims' promises are never touched.
  const int64_t given = std::min(std::max<int64_t>(bytes, 0), part.bytes);
  if (given == 0) return;
  Room& r = TheRoom();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.promised[part.device] -= given;
  part.bytes -= given;
}

void RoomClaim::Release() {
  for (RoomFolder folder : {RoomFolder::Temp, RoomFolder::Mail}) Spent(folder, INT64_MAX);
}

bool ClaimClientRoom(int64_t tempBytes, int64_t mailBytes, RoomClaim& claim) {
  // Must come before the lock, because Release takes the same mutex; it also keeps the old claim
  // from counting against the new one.
  claim.Release();
  auto server = GetServerSettings();
  const int64_t keep = RoomKeptForMail();
  const int64_t want[2] = {std::max<int64_t>(tempBytes, 0), std::max<int64_t>(mailBytes, 0)};
  dev_t device[2] = {0, 0};
  bool known[2] = {false, false};
  for (int i = 0; i < 2; ++i)
    known[i] = DeviceOf(FolderPath(*server, static_cast<RoomFolder>(i)), device[i]);
  Room& r = TheRoom();
  std::unique_lock<std::mutex> lock(r.mutex);
  // Read directly, as Probe() would lock the mutex a second time. The probe runs under the lock
  // below, so it must not call back into these functions.
  auto probe = r.probe;
  for (int i = 0; i < 2; ++i) {
    if (!known[i]) continue;
    // What this write needs on the file system, with the other folder's
    // share when both lie on it.
    int64_t need = want[i];
    // With both folders on one device, 400 and 400 bytes need 800 in either pass.
    if (known[1 - i] && device[1 - i] == device[i]) need = SaturatingAdd(need, want[1 - i]);
    const std::string& path = FolderPath(*server, static_cast<RoomFolder>(i));
    const int64_t free = probe ? probe(path) : platform::FreeDiskBytes(path);
    if (free < 0) continue;
    // Goes negative once the file system is below the kept room, so a folder for which 0 bytes are
    // wanted can refuse the claim too.
    const int64_t left = free - r.promised[device[i]] - keep;
    if (left < need) return false;
  }
  // Promises are made only after both folders passed, so a refusal has nothing to undo.
  for (int i = 0; i < 2; ++i) {
    if (!known[i] || want[i] == 0) continue;
    r.promised[device[i]] += want[i];
    claim.parts_[i] = RoomClaim::Part{device[i], want[i]};
  }
  return true;
}

int64_t ClientRoomLeft(RoomFolder folder) {
  auto server = GetServerSettings();
  const std::string& path = FolderPath(*server, folder);
  dev_t device = 0;
  if (!DeviceOf(path, device)) return INT64_MAX;
  // Comes before the lock because FreeBytesAt takes it too. The result is only a snapshot; another
  // session may claim the room before the caller does.
  const int64_t free = FreeBytesAt(path);
  if (free < 0) return INT64_MAX;
  Room& r = TheRoom();
  std::lock_guard<std::mutex> lock(r.mutex);
  const int64_t left = free - r.promised[device] - RoomKeptForMail();
  return left > 0 ? left : 0;
}
