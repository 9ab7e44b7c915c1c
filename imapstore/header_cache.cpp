#include "imapstore/header_cache.h"

#include <mutex>
#include <unordered_map>

namespace {

// About two folders of 100,000 messages with headers of a few relays.
constexpr size_t kMaxBytes = 192 * 1024 * 1024;
constexpr size_t kMaxHeader = 64 * 1024;

struct Slot {
  std::shared_ptr<const CachedHeader> header;
  uint32_t fileSize = 0;
  int64_t fileTime = 0;
};

struct FolderHeaders {
  std::unordered_map<std::string, Slot> slots;  // by base name
  size_t bytes = 0;
  uint64_t lastUse = 0;
};

std::mutex g_mutex;
std::unordered_map<std::string, FolderHeaders> g_folders;  // guarded by g_mutex
size_t g_bytes = 0;                                       // guarded by g_mutex
uint64_t g_uses = 0;                                      // guarded by g_mutex

size_t Cost(const std::string& baseName, const Slot& s) { return s.header->header.size() + baseName.size() + 128; }

void Drop(FolderHeaders& f, std::unordered_map<std::string, Slot>::iterator it) {
  const size_t cost = Cost(it->first, it->second);
  f.bytes -= cost;
  g_bytes -= cost;
  f.slots.erase(it);
}

// Drops whole folders, least recently used first, but never `keep`, until
// `more` bytes fit. False when they do not fit even so.
bool MakeRoom(const FolderHeaders* keep, size_t more) {
  while (g_bytes + more > kMaxBytes) {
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

}  // namespace

std::shared_ptr<const CachedHeader> FindCachedHeader(const std::string& folder, const MessageTableEntry& entry) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto f = g_folders.find(folder);
  if (f == g_folders.end()) return nullptr;
  f->second.lastUse = ++g_uses;
  auto it = f->second.slots.find(entry.baseName);
  if (it == f->second.slots.end()) return nullptr;
  if (it->second.fileSize != entry.size || it->second.fileTime != entry.time) {
    Drop(f->second, it);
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

void KeepCachedHeader(const std::string& folder, const MessageTableEntry& entry, const std::string& header,
                      int64_t bodyStart, int64_t size) {
  if (folder.empty()) return;
  KeepCachedHeader(folder, entry, MakeCachedHeader(header, bodyStart, size));
}

void KeepCachedHeader(const std::string& folder, const MessageTableEntry& entry,
                      std::shared_ptr<const CachedHeader> header) {
  if (!header || folder.empty()) return;
  Slot slot{std::move(header), entry.size, entry.time};
  const size_t cost = Cost(entry.baseName, slot);
  std::lock_guard<std::mutex> lock(g_mutex);
  FolderHeaders& f = g_folders[folder];
  f.lastUse = ++g_uses;
  auto it = f.slots.find(entry.baseName);
  if (it != f.slots.end()) Drop(f, it);
  if (!MakeRoom(&f, cost)) return;
  f.bytes += cost;
  g_bytes += cost;
  f.slots.emplace(entry.baseName, std::move(slot));
}

void ClearCachedHeaders() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_folders.clear();
  g_bytes = 0;
}
