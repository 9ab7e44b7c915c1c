// The IP cache file. Every change rewrites the whole (small: a few KB) file
// through a work file and a rename rather than appending in place: an append
// torn by a crash would leave a partial record that shifts every record
// appended after it, while a rename leaves either the old or the new file.
#include "common/ipcache.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

struct CacheRecord {
  std::string host;
  std::string address;
};

// Within one process the rewrites also take this mutex, so the threads of
// one service queue up cheaply before competing for the file lock.
std::mutex g_rewriteMutex;

std::string CacheDir() { return GetServerSettings()->CachePath; }
std::string CacheFile() { return platform::FindNoCase(CacheDir(), "ipcache.dat"); }

std::string FieldText(const char* p, size_t width) {
  size_t n = 0;
  while (n < width && p[n] != '\0') ++n;
  if (n == width) n = width - 1;
  return std::string(p, n);
}

void PutField(std::string& out, const std::string& text, size_t width) {
  std::string field(width, '\0');
  size_t n = text.size() < width - 1 ? text.size() : width - 1;
  field.replace(0, n, text, 0, n);
  out += field;
}

// Whole records of the file; a short tail is ignored. False only when an
// existing file cannot be read.
bool ReadRecords(const std::string& path, std::vector<CacheRecord>& records) {
  records.clear();
  std::string data;
  if (!platform::ReadFile(path, data)) {
    if (access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;
    return false;
  }
  for (size_t off = 0; off + kIpCacheRecordSize <= data.size(); off += kIpCacheRecordSize) {
    CacheRecord r;
    r.host = FieldText(data.data() + off, kIpCacheHostWidth);
    r.address = FieldText(data.data() + off + kIpCacheHostWidth, kIpCacheAddressWidth);
    records.push_back(std::move(r));
  }
  return true;
}

std::string Encode(const std::vector<CacheRecord>& records) {
  std::string out;
  out.reserve(records.size() * kIpCacheRecordSize);
  for (const auto& r : records) {
    PutField(out, r.host, kIpCacheHostWidth);
    PutField(out, r.address, kIpCacheAddressWidth);
  }
  return out;
}

// Writes the work file, makes it durable and renames it over the cache.
bool ReplaceCache(const std::string& workName, const std::vector<CacheRecord>& records) {
  std::string work = platform::JoinPath(CacheDir(), workName);
  platform::UniqueFd fd = platform::OpenFile(work, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!fd) return false;
  bool ok = platform::WriteAll(fd.get(), Encode(records)) && platform::SyncFile(fd.get());
  ok = fd.Close() && ok;
  if (ok) ok = platform::RenameFile(work, CacheFile());
  if (!ok) {
    unlink(work.c_str());
    return false;
  }
  platform::SyncPath(CacheDir());
  return true;
}

// Exclusive lock across processes for one read-modify-write.
class CacheLock {
 public:
  CacheLock() : guard_(g_rewriteMutex), file_(platform::JoinPath(CacheDir(), ".ipcache.lock")) {}
  bool ok() const { return file_.ok(); }

 private:
  std::lock_guard<std::mutex> guard_;
  platform::ExclusiveFileLock file_;
};

std::vector<std::string> SplitBlanks(const char* text) {
  std::vector<std::string> out;
  std::string s = text ? text : "";
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

int IpCacheLookup(const char* host, std::string& addresses) {
  addresses.clear();
  if (host == nullptr) return 0;
  std::vector<CacheRecord> records;
  if (!ReadRecords(CacheFile(), records)) return 0;
  int count = 0;
  for (size_t i = records.size(); i-- > 0;) {
    if (AsciiEqualNoCase(records[i].host, host)) {
      if (count > 0) addresses += ' ';
      addresses += records[i].address;
      ++count;
    } else if (count > 0) {
      break;
    }
  }
  return count;
}

bool IpCacheRemove(const char* host, const char* addresses) {
  if (host == nullptr) return false;
  CacheLock lock;
  if (!lock.ok()) return false;
  std::vector<CacheRecord> records;
  if (!ReadRecords(CacheFile(), records)) return false;
  std::vector<std::string> listed = SplitBlanks(addresses);
  std::vector<CacheRecord> kept;
  for (auto& r : records) {
    bool drop = false;
    if (AsciiEqualNoCase(r.host, host))
      for (const auto& a : listed)
        if (AsciiStartsWithNoCase(r.address, a)) drop = true;
    if (!drop) kept.push_back(std::move(r));
  }
  return ReplaceCache("ipaddr.del", kept);
}

bool IpCacheAdd(const char* host, const char* addresses, int count, bool keepOld) {
  if (host == nullptr) return false;
  CacheLock lock;
  if (!lock.ok()) return false;
  std::vector<CacheRecord> records;
  if (!ReadRecords(CacheFile(), records)) return false;

  int32_t sizeKb = GetServerSettings()->IpCacheSize;
  if (sizeKb < 1) sizeKb = 2;  // the loader's floor, for a block that was never loaded
  long long limit = static_cast<long long>(sizeKb) * 1024;
  long long newSize = static_cast<long long>(records.size() + (count > 0 ? count : 0)) *
                      static_cast<long long>(kIpCacheRecordSize);
  long long drop = 0;
  if (newSize >= limit) drop = (newSize - limit) / static_cast<long long>(kIpCacheRecordSize);

  std::vector<CacheRecord> next;
  if (drop > 0 || !keepOld) {
    for (size_t i = 0; i < records.size(); ++i) {
      if (static_cast<long long>(i) < drop) continue;
      if (AsciiEqualNoCase(records[i].host, host)) continue;
      next.push_back(std::move(records[i]));
    }
  } else {
    next = std::move(records);
  }

  // Last address first, so the backwards lookup returns them in the given order.
  std::string rest = addresses ? addresses : "";
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  while (!rest.empty()) {
    size_t blank = rest.rfind(' ');
    std::string addr = blank == std::string::npos ? rest : rest.substr(blank + 1);
    rest = blank == std::string::npos ? std::string() : rest.substr(0, blank);
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    if (addr.empty()) break;
    next.push_back({host, addr});
  }
  return ReplaceCache("ipaddr.dn$", next);
}
