#include "mailproc/mailbox_size.h"

#include <mutex>
#include <unordered_map>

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

int64_t ReadFolder(const std::string& dir) {
  int64_t sum = 0;
  for (const std::string& f : platform::ListDir(dir, "*.in")) {
    struct stat st;
    if (::stat((dir + "/" + f).c_str(), &st) == 0) sum += st.st_size;
  }
  return sum;
}

}  // namespace

bool SameFolderState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

int64_t FolderBytes(const std::string& dir, bool fresh) {
  struct stat before {};
  if (::stat(dir.c_str(), &before) != 0) return 0;
  int64_t bytes = 0;
  if (!fresh && KeptSizes().Find(dir, before, bytes)) return bytes;
  bytes = ReadFolder(dir);
  // Kept only when nothing changed while the folder was read.
  struct stat after {};
  if (::stat(dir.c_str(), &after) == 0 && SameFolderState(before, after)) KeptSizes().Keep(dir, after, bytes);
  return bytes;
}

void Added(const std::string& dir, const struct stat& before, const struct stat& after, int64_t bytes) {
  KeptSizes().Add(dir, before, after, bytes);
}

}  // namespace mailbox_size
