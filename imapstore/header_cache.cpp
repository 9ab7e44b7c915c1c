#include "imapstore/header_cache.h"

#include <list>
#include <mutex>
#include <unordered_map>

namespace {

constexpr size_t kMaxBytes = 48 * 1024 * 1024;
constexpr size_t kMaxHeader = 64 * 1024;

struct Slot {
  std::shared_ptr<const CachedHeader> header;
  uint32_t fileSize = 0;
  int64_t fileTime = 0;
  std::list<std::string>::iterator use;
};

std::mutex g_mutex;
std::unordered_map<std::string, Slot> g_slots;  // guarded by g_mutex
std::list<std::string> g_uses;                 // most recent first; guarded by g_mutex
size_t g_bytes = 0;                            // guarded by g_mutex

std::string Key(const std::string& folder, const MessageTableEntry& entry) {
  std::string key;
  key.reserve(folder.size() + entry.baseName.size() + 1);
  key += folder;
  key += '\0';
  key += entry.baseName;
  return key;
}

size_t Cost(const Slot& s, const std::string& key) { return s.header->header.size() + key.size() + 96; }

void Drop(std::unordered_map<std::string, Slot>::iterator it) {
  g_bytes -= Cost(it->second, it->first);
  g_uses.erase(it->second.use);
  g_slots.erase(it);
}

}  // namespace

std::shared_ptr<const CachedHeader> FindCachedHeader(const std::string& folder, const MessageTableEntry& entry) {
  const std::string key = Key(folder, entry);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_slots.find(key);
  if (it == g_slots.end()) return nullptr;
  if (it->second.fileSize != entry.size || it->second.fileTime != entry.time) {
    Drop(it);
    return nullptr;
  }
  g_uses.splice(g_uses.begin(), g_uses, it->second.use);
  return it->second.header;
}

void KeepCachedHeader(const std::string& folder, const MessageTableEntry& entry, const std::string& header,
                      int64_t bodyStart, int64_t size) {
  // Only a header kept whole is the text up to its body.
  if (header.size() > kMaxHeader || folder.empty() || static_cast<int64_t>(header.size()) != bodyStart) return;
  auto kept = std::make_shared<CachedHeader>();
  kept->header = header;
  kept->bodyStart = bodyStart;
  kept->size = size;
  std::string key = Key(folder, entry);
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = g_slots.find(key);
  if (it != g_slots.end()) Drop(it);
  g_uses.push_front(key);
  Slot slot{std::move(kept), entry.size, entry.time, g_uses.begin()};
  g_bytes += Cost(slot, key);
  g_slots.emplace(std::move(key), std::move(slot));
  while (g_bytes > kMaxBytes && !g_uses.empty()) Drop(g_slots.find(g_uses.back()));
}

void ClearCachedHeaders() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_slots.clear();
  g_uses.clear();
  g_bytes = 0;
}
