#include "imapstore/header_cache.h"

#include <fcntl.h>

#include <algorithm>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "imapstore/folder_path.h"
#include "imapstore/folder_store.h"
#include "imapstore/waiting.h"
#include "platform/directory_names.h"
#include "platform/files.h"

namespace {

// About two folders of 100,000 messages with headers of a few relays in
// all; half of that in one folder.
constexpr size_t kMaxBytes = 192 * 1024 * 1024;
constexpr size_t kMaxFolderBytes = kMaxBytes / 2;
constexpr size_t kMaxHeader = 64 * 1024;
// A folder at its bound reads its names to drop the gone ones once it has
// refused this many headers since it last did, and no fewer than an eighth
// of the headers it holds: each reading costs what a scan of it does.
constexpr size_t kLeastRefusedBeforePruning = 64;

struct Slot {
  std::shared_ptr<const CachedHeader> header;
  uint64_t inode = 0;
  uint32_t fileSize = 0;
  int64_t fileTime = 0;
};

struct FolderHeaders {
  uint32_t uidValidity = 0;
  std::unordered_map<std::string, Slot> slots;  // by base name
  size_t bytes = 0;
  uint64_t lastUse = 0;
  size_t refused = 0;    // headers not kept since the folder was last pruned
  bool pruning = false;  // a thread reads its names to drop the gone ones
};

std::mutex g_mutex;
std::unordered_map<std::string, FolderHeaders> g_folders;  // guarded by g_mutex
size_t g_bytes = 0;                                       // guarded by g_mutex
uint64_t g_uses = 0;                                      // guarded by g_mutex
size_t g_maxBytes = kMaxBytes;                            // guarded by g_mutex
size_t g_maxFolderBytes = kMaxFolderBytes;                // guarded by g_mutex

size_t Cost(const std::string& baseName, const Slot& s) { return s.header->header.size() + baseName.size() + 128; }

void Drop(FolderHeaders& f, std::unordered_map<std::string, Slot>::iterator it) {
  const size_t cost = Cost(it->first, it->second);
  f.bytes -= cost;
  g_bytes -= cost;
  f.slots.erase(it);
}

void DropAll(FolderHeaders& f) {
  g_bytes -= f.bytes;
  f.bytes = 0;
  f.slots.clear();
  f.refused = 0;
}

// The folder's record for a look under `uidValidity`, or null when the
// look comes from an older view of it (nothing to find or keep). A newer
// value is another folder under the same name: what was kept goes.
FolderHeaders* ForValidity(FolderHeaders& f, uint32_t uidValidity) {
  if (f.uidValidity == uidValidity) return &f;
  if (uidValidity < f.uidValidity) return nullptr;
  DropAll(f);
  f.uidValidity = uidValidity;
  return &f;
}

// Drops whole folders, least recently used first, but never `keep`, until
// `more` bytes fit. False when they do not fit even so.
bool MakeRoom(const FolderHeaders* keep, size_t more) {
  while (g_bytes + more > g_maxBytes) {
    auto oldest = g_folders.end();
    for (auto it = g_folders.begin(); it != g_folders.end(); ++it)
      if (&it->second != keep && (oldest == g_folders.end() || it->second.lastUse < oldest->second.lastUse))
        oldest = it;
    if (oldest == g_folders.end()) return false;
    g_bytes -= oldest->second.bytes;
    g_folders.erase(oldest);
  }
  return true;
}

// The base names of the messages the folder directory holds now; false
// when it cannot be read.
bool PresentNames(const std::string& folder, std::unordered_set<std::string>& present) {
  platform::UniqueFd dir = platform::OpenFile(folder, O_RDONLY | O_DIRECTORY);
  std::vector<platform::DirectoryName> names;
  if (!dir || !platform::ReadDirectoryNames(dir.get(), names)) return false;
  std::string base;
  int32_t mask;
  for (const platform::DirectoryName& n : names)
    if (ParseMessageFileName(n.name, base, mask)) present.insert(base);
  return true;
}

// A folder at its bound that was refused enough headers since it was last
// pruned drops the headers of its messages that are gone. Reads the
// folder's names without the lock (`lock` is given up meanwhile); false
// when no pruning was done. `f` may be gone afterwards: look it up again.
bool PruneGone(const std::string& folder, uint32_t uidValidity, FolderHeaders& f,
               std::unique_lock<std::mutex>& lock) {
  if (f.pruning || ++f.refused < std::max(kLeastRefusedBeforePruning, f.slots.size() / 8)) return false;
  // Reading a large folder's names may wait for the disk (waiting.h).
  if (!WaitingAllowed()) return false;
  f.refused = 0;
  f.pruning = true;
  lock.unlock();
  std::unordered_set<std::string> present;
  const bool read = PresentNames(folder, present);
  lock.lock();
  auto it = g_folders.find(folder);
  if (it == g_folders.end()) return false;
  it->second.pruning = false;
  if (!read || it->second.uidValidity != uidValidity) return false;
  for (auto s = it->second.slots.begin(); s != it->second.slots.end();) {
    auto next = std::next(s);
    if (!present.count(s->first)) Drop(it->second, s);
    s = next;
  }
  return true;
}

}  // namespace

std::shared_ptr<const CachedHeader> FindCachedHeader(const std::string& folder, uint32_t uidValidity,
                                                     const MessageTableEntry& entry) {
  if (folder.empty() || uidValidity == 0) return nullptr;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_folders.find(folder);
  if (found == g_folders.end()) return nullptr;
  FolderHeaders* f = ForValidity(found->second, uidValidity);
  if (f == nullptr) return nullptr;
  f->lastUse = ++g_uses;
  auto it = f->slots.find(entry.baseName);
  if (it == f->slots.end()) return nullptr;
  if (it->second.inode != entry.inode || it->second.fileSize != entry.size || it->second.fileTime != entry.time) {
    Drop(*f, it);
    return nullptr;
  }
  return it->second.header;
}

std::shared_ptr<const CachedHeader> MakeCachedHeader(const std::string& header, int64_t bodyStart, int64_t size) {
  // Only a header kept whole is the text up to its body.
  if (header.size() > kMaxHeader || static_cast<int64_t>(header.size()) != bodyStart) return nullptr;
  auto kept = std::make_shared<CachedHeader>();
  kept->header = header;
  kept->bodyStart = bodyStart;
  kept->size = size;
  return kept;
}

void KeepCachedHeader(const std::string& folder, uint32_t uidValidity, const MessageTableEntry& entry,
                      const std::string& header, int64_t bodyStart, int64_t size) {
  if (folder.empty() || uidValidity == 0) return;
  KeepCachedHeader(folder, uidValidity, entry, MakeCachedHeader(header, bodyStart, size));
}

void KeepCachedHeader(const std::string& folder, uint32_t uidValidity, const MessageTableEntry& entry,
                      std::shared_ptr<const CachedHeader> header) {
  if (!header || folder.empty() || uidValidity == 0) return;
  Slot slot{std::move(header), entry.inode, entry.size, entry.time};
  const size_t cost = Cost(entry.baseName, slot);
  std::unique_lock<std::mutex> lock(g_mutex);
  auto found = g_folders.try_emplace(folder).first;
  FolderHeaders* f = ForValidity(found->second, uidValidity);
  if (f == nullptr) return;
  f->lastUse = ++g_uses;
  auto it = f->slots.find(entry.baseName);
  if (it != f->slots.end()) Drop(*f, it);
  if (f->bytes + cost > g_maxFolderBytes) {
    if (!PruneGone(folder, uidValidity, *f, lock)) return;
    found = g_folders.find(folder);
    if (found == g_folders.end() || found->second.uidValidity != uidValidity) return;
    f = &found->second;
    if (f->bytes + cost > g_maxFolderBytes || f->slots.count(entry.baseName)) return;
  }
  if (!MakeRoom(f, cost)) return;
  f->bytes += cost;
  g_bytes += cost;
  f->slots.emplace(entry.baseName, std::move(slot));
}

void ForgetCachedHeaders(const std::string& folder, const std::vector<std::string>& baseNames) {
  if (baseNames.empty()) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_folders.find(folder);
  if (found == g_folders.end()) return;
  for (const std::string& name : baseNames) {
    auto it = found->second.slots.find(name);
    if (it != found->second.slots.end()) Drop(found->second, it);
  }
}

void ForgetCachedFolderHeaders(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (auto it = g_folders.begin(); it != g_folders.end();) {
    if (!FolderPathWithin(it->first, folder)) {
      ++it;
      continue;
    }
    g_bytes -= it->second.bytes;
    it = g_folders.erase(it);
  }
}

HeaderCacheFigures CachedHeaderFigures() {
  std::lock_guard<std::mutex> lock(g_mutex);
  HeaderCacheFigures figures;
  for (const auto& [path, f] : g_folders) figures.headers += f.slots.size();
  figures.bytes = g_bytes;
  return figures;
}

HeaderCacheFigures CachedHeaderFigures(const std::string& folder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto found = g_folders.find(folder);
  if (found == g_folders.end()) return {};
  return {found->second.slots.size(), found->second.bytes};
}

void SetHeaderCacheBounds(size_t all, size_t perFolder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_maxBytes = all != 0 ? all : kMaxBytes;
  g_maxFolderBytes = perFolder != 0 ? perFolder : kMaxFolderBytes;
}

void ClearCachedHeaders() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_folders.clear();
  g_bytes = 0;
}
