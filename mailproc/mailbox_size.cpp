#include "mailproc/mailbox_size.h"

#include <cerrno>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/home.h"

namespace mailbox_size {

namespace {

struct Kept {
  struct stat state;
  int64_t bytes = 0;
};

class Sizes {
 public:
  bool Find(const std::string& dir, const struct stat& now, int64_t& bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = kept_.find(dir);
    if (it == kept_.end() || !SameFolderState(it->second.state, now)) return false;
    bytes = it->second.bytes;
    return true;
  }
  void Keep(const std::string& dir, const struct stat& state, int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= kMaxFolders && kept_.find(dir) == kept_.end()) kept_.clear();
    kept_[dir] = Kept{state, bytes};
  }
  void Add(const std::string& dir, const struct stat& before, const struct stat& after, int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = kept_.find(dir);
    if (it == kept_.end()) return;
    if (SameFolderState(it->second.state, before))
      it->second = Kept{after, it->second.bytes + bytes};
    else
      kept_.erase(it);
  }

 private:
  static constexpr size_t kMaxFolders = 16384;
  std::mutex mutex_;
  std::unordered_map<std::string, Kept> kept_;
};

Sizes& KeptSizes() {
  static auto* sizes = new Sizes;  // deliveries may run during static destruction
  return *sizes;
}

std::optional<int64_t> ReadFolder(const std::string& dir) {
  std::vector<std::string> names;
  if (!platform::ListDirChecked(dir, "*.in", names)) return std::nullopt;
  int64_t sum = 0;
  for (const std::string& f : names) {
    struct stat st;
    if (::stat((dir + "/" + f).c_str(), &st) == 0) sum += st.st_size;
    else if (errno != ENOENT) return std::nullopt;  // one taken away meanwhile takes nothing
  }
  return sum;
}

}  // namespace

bool SameFolderState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

std::optional<int64_t> FolderBytes(const std::string& dir, bool fresh) {
  struct stat before {};
  if (::stat(dir.c_str(), &before) != 0) {
    if (errno == ENOENT) return 0;
    return std::nullopt;
  }
  int64_t kept = 0;
  if (!fresh && KeptSizes().Find(dir, before, kept)) return kept;
  const std::optional<int64_t> bytes = ReadFolder(dir);
  // Kept only when it was read, and nothing changed while it was: a size
  // that could not be read is no size of 0, now or at the next look.
  struct stat after {};
  if (bytes && ::stat(dir.c_str(), &after) == 0 && SameFolderState(before, after)) KeptSizes().Keep(dir, after, *bytes);
  return bytes;
}

void Added(const std::string& dir, const struct stat& before, const struct stat& after, int64_t bytes) {
  KeptSizes().Add(dir, before, after, bytes);
}

}  // namespace mailbox_size
