#include "imapstore/scan_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace {

// A directory changed less than this before a scan began is not trusted to
// show a later change in its time.
constexpr int64_t kSettledNs = 2'000'000'000;
// Table entries kept in all (about 100 bytes each).
constexpr size_t kMaxEntries = 400'000;

struct Kept {
  FolderStamp stamp;
  std::shared_ptr<const CachedFolderScan> scan;
  uint64_t lastUse = 0;
};

std::mutex g_mutex;
std::unordered_map<std::string, Kept> g_kept;  // guarded by g_mutex
size_t g_entries = 0;                          // guarded by g_mutex
uint64_t g_uses = 0;                           // guarded by g_mutex

void DropOldest() {
  auto oldest = g_kept.end();
  for (auto it = g_kept.begin(); it != g_kept.end(); ++it)
    if (oldest == g_kept.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
  if (oldest == g_kept.end()) return;
  g_entries -= oldest->second.scan->table.size();
  g_kept.erase(oldest);
}

}  // namespace

bool ReadFolderStamp(const std::string& folderPath, FolderStamp& stamp) {
  struct stat st;
  if (stat(folderPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  return true;
}

int64_t FolderStampClockNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool FindCachedScan(const std::string& folderPath, const FolderStamp& stamp, CachedFolderScan& scan) {
  std::shared_ptr<const CachedFolderScan> found;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_kept.find(folderPath);
    if (it == g_kept.end()) return false;
    if (!(it->second.stamp == stamp)) {
      g_entries -= it->second.scan->table.size();
      g_kept.erase(it);
      return false;
    }
    it->second.lastUse = ++g_uses;
    found = it->second.scan;
  }
  scan = *found;  // copied outside the lock
  return true;
}

void KeepCachedScan(const std::string& folderPath, const FolderStamp& stamp, int64_t startedNs,
                    const CachedFolderScan& scan) {
  FolderStamp now;
  if (!ReadFolderStamp(folderPath, now) || !(now == stamp)) return;
  const int64_t changedNs = stamp.seconds * 1'000'000'000 + stamp.nanoseconds;
  if (changedNs > startedNs - kSettledNs) return;
  if (scan.table.size() > kMaxEntries / 4) return;
  auto kept = std::make_shared<const CachedFolderScan>(scan);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_kept.find(folderPath);
  if (it != g_kept.end()) {
    g_entries -= it->second.scan->table.size();
    g_kept.erase(it);
  }
  while (!g_kept.empty() && g_entries + scan.table.size() > kMaxEntries) DropOldest();
  g_entries += scan.table.size();
  g_kept[folderPath] = Kept{stamp, std::move(kept), ++g_uses};
}

void ClearCachedScans() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_kept.clear();
  g_entries = 0;
}
