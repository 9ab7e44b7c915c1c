#include "common/folder_sync.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "platform/files.h"

namespace {

// One folder's syncs: callers take numbers in order; a sync covers every
// number taken before it started.
struct Folder {
  uint64_t taken = 0;
  uint64_t covered = 0;
  // The numbers (first, last) that syncs which failed were to cover.
  std::vector<std::pair<uint64_t, uint64_t>> failed;
  bool running = false;
  int users = 0;
};

struct Syncs {
  std::mutex mutex;
  std::condition_variable done;
  std::map<std::string, Folder> folders TVR_GUARDED_BY(mutex);
};

Syncs& State() {
  static auto* syncs = new Syncs;  // writers may outlive static destruction
  return *syncs;
}

}  // namespace

bool SyncFolderShared(const std::string& dir) {
  Syncs& s = State();
  std::unique_lock<std::mutex> lock(s.mutex);
  Folder& f = s.folders[dir];
  ++f.users;
  const uint64_t mine = ++f.taken;
  while (f.covered < mine) {
    if (f.running) {
      s.done.wait(lock);
      continue;
    }
    f.running = true;
    const uint64_t from = f.covered, upTo = f.taken;
    lock.unlock();
    const bool ok = platform::SyncPath(dir);
    lock.lock();
    f.running = false;
    f.covered = upTo;
    if (!ok) f.failed.emplace_back(from + 1, upTo);
    s.done.notify_all();
  }
  bool ok = true;
  for (const auto& [first, last] : f.failed) ok = ok && (mine < first || mine > last);
  if (--f.users == 0) s.folders.erase(dir);
  return ok;
}
