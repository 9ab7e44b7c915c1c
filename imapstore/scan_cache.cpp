#include "imapstore/scan_cache.h"

#include <sys/stat.h>
#include <time.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "imapstore/folder_path.h"

namespace {

// A directory changed less than this before a scan began is not trusted to
// show a later change in its time.
constexpr int64_t kSettledNs = 2'000'000'000;
// Table entries kept in all (about 60 bytes each), and in one folder.
constexpr size_t kMaxEntries = 1'000'000;
constexpr size_t kMaxFolderEntries = kMaxEntries / 2;

struct Kept {
  FolderStamp stamp;
  bool trusted = false;
  std::shared_ptr<const CachedFolderScan> scan;
  // The last trusted scan: the one whose sizes and times a new scan takes.
  // (An untrusted scan may have read a file a moment before it was
  // rewritten in place, which only a later scan can show.)
  std::shared_ptr<const CachedFolderScan> reusable;
  uint64_t lastUse = 0;
};

size_t Entries(const Kept& k) {
  size_t n = k.scan->table.size();
  if (k.reusable && k.reusable != k.scan) n += k.reusable->table.size();
  return n;
}

std::mutex g_mutex;
std::unordered_map<std::string, Kept> g_kept;  // guarded by g_mutex
size_t g_entries = 0;                          // guarded by g_mutex
uint64_t g_uses = 0;                           // guarded by g_mutex

void DropOldest() {
  auto oldest = g_kept.end();
  for (auto it = g_kept.begin(); it != g_kept.end(); ++it)
    if (oldest == g_kept.end() || it->second.lastUse < oldest->second.lastUse) oldest = it;
  if (oldest == g_kept.end()) return;
  g_entries -= Entries(oldest->second);
  g_kept.erase(oldest);
}

// The readings of one folder while any scan wants one. Readings are
// numbered in the order they begin; a scan takes the first that begins
// after it asked.
struct Readings {
  bool running = false;
  uint64_t begun = 0, ended = 0;
  std::shared_ptr<const CachedFolderScan> result;  // the last ended (null: it failed)
  size_t scans = 0;                                // scans that hold this record
  std::condition_variable ended_;                  // a reading ended
};

std::mutex g_readingMutex;
std::unordered_map<std::string, std::shared_ptr<Readings>> g_readings;  // guarded by g_readingMutex
std::function<void(const std::string&)> g_readingHook;                  // guarded by g_readingMutex

bool StampOf(const struct stat& st, FolderStamp& stamp) {
  if (!S_ISDIR(st.st_mode)) return false;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.seconds = st.st_mtim.tv_sec;
  stamp.nanoseconds = st.st_mtim.tv_nsec;
  return true;
}

}  // namespace

bool ReadFolderStamp(const std::string& folderPath, FolderStamp& stamp) {
  struct stat st;
  return stat(folderPath.c_str(), &st) == 0 && StampOf(st, stamp);
}

bool ReadFolderStamp(int dirFd, FolderStamp& stamp) {
  struct stat st;
  return fstat(dirFd, &st) == 0 && StampOf(st, stamp);
}

int64_t FolderStampClockNs() {
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

bool FolderStampSettled(const FolderStamp& stamp, int64_t startedNs) {
  return stamp.seconds * 1'000'000'000 + stamp.nanoseconds <= startedNs - kSettledNs;
}

bool FindCachedScan(const std::string& folderPath, const FolderStamp& stamp, CachedFolderScan& scan,
                    CachedFolderScan* last) {
  std::shared_ptr<const CachedFolderScan> found, reusable;
  bool current;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_kept.find(folderPath);
    if (it == g_kept.end()) return false;
    it->second.lastUse = ++g_uses;
    found = it->second.scan;
    reusable = it->second.reusable;
    current = it->second.trusted && it->second.stamp == stamp;
  }
  // Copies share the table; the strings are copied outside the lock.
  if (current) scan = *found;
  else if (last && reusable) *last = *reusable;
  return current;
}

bool FindLastScan(const std::string& folderPath, CachedFolderScan& scan) {
  std::shared_ptr<const CachedFolderScan> found;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_kept.find(folderPath);
    if (it == g_kept.end()) return false;
    found = it->second.scan;
  }
  scan = *found;
  return true;
}

bool ScanIsCurrent(const std::string& folderPath, const MessageTable& table) {
  FolderStamp stamp;
  CachedFolderScan kept;
  return table.AsScanned() && ReadFolderStamp(folderPath, stamp) && FindCachedScan(folderPath, stamp, kept) &&
         table.SharesScanWith(kept.table);
}

void KeepCachedScan(const std::string& folderPath, const FolderStamp& stamp, int64_t startedNs,
                    const CachedFolderScan& scan) {
  if (scan.table.size() > kMaxFolderEntries) return;
  FolderStamp now;
  const bool trusted = ReadFolderStamp(folderPath, now) && now == stamp && FolderStampSettled(stamp, startedNs);
  auto kept = std::make_shared<const CachedFolderScan>(scan);
  std::lock_guard<std::mutex> lock(g_mutex);
  Kept k{stamp, trusted, kept, trusted ? kept : nullptr, ++g_uses};
  auto it = g_kept.find(folderPath);
  if (it != g_kept.end()) {
    if (!trusted) k.reusable = it->second.reusable;
    g_entries -= Entries(it->second);
    g_kept.erase(it);
  }
  while (!g_kept.empty() && g_entries + Entries(k) > kMaxEntries) DropOldest();
  g_entries += Entries(k);
  g_kept.emplace(folderPath, std::move(k));
}

void ForgetCachedScans(const std::string& folderPath) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto it = g_kept.begin(); it != g_kept.end();) {
    if (!FolderPathWithin(it->first, folderPath)) {
      ++it;
      continue;
    }
    g_entries -= Entries(it->second);
    it = g_kept.erase(it);
  }
}

void ClearCachedScans() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_kept.clear();
  g_entries = 0;
}

bool ShareFolderReading(const std::string& folderPath, const std::function<bool(CachedFolderScan&)>& read,
                        CachedFolderScan& scan) {
  std::unique_lock<std::mutex> lock(g_readingMutex);
  std::shared_ptr<Readings>& slot = g_readings[folderPath];
  if (!slot) slot = std::make_shared<Readings>();
  std::shared_ptr<Readings> r = slot;
  ++r->scans;
  // A reading under way began before this scan asked: the next one.
  const uint64_t wanted = r->begun + 1;
  while (r->ended < wanted) {
    if (r->running) {
      r->ended_.wait(lock);
      continue;
    }
    // Every scan still waiting asked before this reading begins.
    r->running = true;
    ++r->begun;
    std::function<void(const std::string&)> hook = g_readingHook;
    lock.unlock();
    if (hook) hook(folderPath);
    auto made = std::make_shared<CachedFolderScan>();
    const bool ok = read(*made);
    lock.lock();
    r->running = false;
    r->ended = r->begun;
    r->result = ok ? std::move(made) : nullptr;
    r->ended_.notify_all();
  }
  std::shared_ptr<const CachedFolderScan> result = r->result;
  if (--r->scans == 0) g_readings.erase(folderPath);
  lock.unlock();
  if (!result) return false;
  scan = *result;
  return true;
}

size_t ScansWaitingForReading(const std::string& folderPath) {
  std::lock_guard<std::mutex> lock(g_readingMutex);
  auto it = g_readings.find(folderPath);
  if (it == g_readings.end()) return 0;
  return it->second->scans - (it->second->running ? 1 : 0);
}

void SetFolderReadingHookForTest(std::function<void(const std::string& folderPath)> hook) {
  std::lock_guard<std::mutex> lock(g_readingMutex);
  g_readingHook = std::move(hook);
}
