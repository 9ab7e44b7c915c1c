#include "mailproc/mailbox_size.h"

#include <cerrno>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/mailbox_names.h"
#include "common/stored_message.h"
#include "platform/home.h"

namespace mailbox_size {

namespace {

// The folders of an IMAP4 mailbox below its directory, at most: as deep
// as the store's walk of a whole mailbox goes.
constexpr int kMaxDepth = 64;

// What one look at a folder found: the bytes of its messages and, for a
// folder of an IMAP4 mailbox, the folders below it.
struct Look {
  int64_t bytes = 0;
  std::vector<std::string> folders;
};

struct Kept {
  struct stat state;
  Look look;
};

// A folder is kept once for each way it is weighed: a user whose kind
// changed has his folder weighed the other way.
std::string KeyOf(const std::string& dir, bool imap4) { return dir + (imap4 ? "\n4" : "\n3"); }

class Sizes {
 public:
  bool Find(const std::string& key, const struct stat& now, Look& look) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = kept_.find(key);
    if (it == kept_.end() || !SameFolderState(it->second.state, now)) return false;
    look = it->second.look;
    return true;
  }
  void Keep(const std::string& key, const struct stat& state, const Look& look) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() >= kMaxFolders && kept_.find(key) == kept_.end()) kept_.clear();
    kept_[key] = Kept{state, look};
  }
  void Add(const std::string& dir, const struct stat& before, const struct stat& after, int64_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const bool imap4 : {false, true}) {
      auto it = kept_.find(KeyOf(dir, imap4));
      if (it == kept_.end()) continue;
      if (SameFolderState(it->second.state, before)) {
        it->second.state = after;
        it->second.look.bytes += bytes;
      } else {
        kept_.erase(it);
      }
    }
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

// A POP3 folder holds its "*.in" files; an IMAP4 folder the stored
// messages under a message name ("<word>.i<flags>", common/mailbox_names.h),
// whatever their flags, and the folders below it (never a link, nor a
// hidden one: a folder an interrupted DELETE left is on its way out).
std::optional<Look> ReadFolder(const std::string& dir, bool imap4) {
  std::vector<std::string> names;
  if (!platform::ListDirChecked(dir, imap4 ? "*.i*" : "*.in", names)) return std::nullopt;
  Look look;
  for (const std::string& f : names) {
    uint32_t word = 0;
    if (imap4 && !mailbox_names::MessageWord(f.c_str(), word)) continue;
    const std::string path = dir + "/" + f;
    struct stat st;
    if (imap4 ? ::lstat(path.c_str(), &st) != 0 : ::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::nullopt;  // one taken away meanwhile takes nothing
      continue;
    }
    if (!imap4 || IsStoredMessage(st)) look.bytes += st.st_size;
  }
  if (!imap4) return look;
  if (!platform::ListDirChecked(dir, "*", names, true)) return std::nullopt;
  for (std::string& sub : names) {
    struct stat st;
    if (sub[0] == '.' || ::lstat((dir + "/" + sub).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    look.folders.push_back(std::move(sub));
  }
  return look;
}

// One folder: as kept while it reads the same, else read (and kept when
// nothing changed while it was). A folder that is not there holds nothing.
std::optional<Look> LookAt(const std::string& dir, bool imap4, bool fresh) {
  struct stat before {};
  if (::stat(dir.c_str(), &before) != 0) {
    if (errno == ENOENT) return Look{};
    return std::nullopt;
  }
  const std::string key = KeyOf(dir, imap4);
  Look kept;
  if (!fresh && KeptSizes().Find(key, before, kept)) return kept;
  std::optional<Look> look = ReadFolder(dir, imap4);
  // Kept only when it was read, and nothing changed while it was: a size
  // that could not be read is no size of 0, now or at the next look.
  struct stat after {};
  if (look && ::stat(dir.c_str(), &after) == 0 && SameFolderState(before, after)) KeptSizes().Keep(key, after, *look);
  return look;
}

}  // namespace

bool SameFolderState(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

Mailbox MailboxOfDelivery(const std::string& mailbox, const std::string& folder) {
  constexpr std::string_view kInbox = "\\inbox";
  std::string dir = folder;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A mailbox before it, never the mail folder itself: that is everybody's.
  const bool inbox = mailbox.size() > kInbox.size() &&
                     mailbox.compare(mailbox.size() - kInbox.size(), kInbox.size(), kInbox) == 0 &&
                     mailbox.find_first_not_of("/\\") < mailbox.size() - kInbox.size();
  const size_t slash = dir.find_last_of('/');
  if (inbox && slash != std::string::npos && slash > 0 && dir.compare(slash + 1, std::string::npos, "inbox") == 0)
    return Mailbox{dir.substr(0, slash), true};
  return Mailbox{dir, false};
}

std::optional<int64_t> MailboxBytes(const Mailbox& box, bool fresh) {
  int64_t sum = 0;
  std::vector<std::pair<std::string, int>> folders{{box.dir, 0}};
  while (!folders.empty()) {
    auto [dir, depth] = std::move(folders.back());
    folders.pop_back();
    const std::optional<Look> look = LookAt(dir, box.imap4, fresh);
    if (!look) return std::nullopt;
    sum += look->bytes;
    if (depth < kMaxDepth)
      for (const std::string& sub : look->folders) folders.emplace_back(dir + "/" + sub, depth + 1);
  }
  return sum;
}

void Added(const std::string& dir, const struct stat& before, const struct stat& after, int64_t bytes) {
  KeptSizes().Add(dir, before, after, bytes);
}

}  // namespace mailbox_size
