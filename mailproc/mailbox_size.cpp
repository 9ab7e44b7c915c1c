#include "mailproc/mailbox_size.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <cstring>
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

bool IsMessageName(const char* name) {
  uint32_t word = 0;
  return mailbox_names::MessageWord(name, word);
}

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
  bool Holds(const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    return kept_.count(key) != 0;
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

std::atomic<int64_t> g_folderReads{0};

// A POP3 folder holds its "*.in" files; an IMAP4 folder the stored
// messages under a message name ("<word>.i<flags>", common/mailbox_names.h),
// whatever their flags, and the folders below it (never a link, nor a
// hidden one: a folder an interrupted DELETE left is on its way out).
// One listing, whose own entry types tell files from folders: only a
// message is looked at, for its size.
std::optional<Look> ReadFolder(const std::string& dir, bool imap4) {
  g_folderReads.fetch_add(1, std::memory_order_relaxed);
  Look look;
  bool failed = false;
  const bool whole = platform::ForEachEntry(dir, [&](int dirFd, const char* name, platform::EntryKind kind) {
    if (failed) return;
    using platform::EntryKind;
    struct stat st;
    // A name taken away meanwhile takes nothing, nor does a link that
    // leads nowhere; any other failed look leaves the size unknown.
    auto look_at = [&](bool follow) {
      if (::fstatat(dirFd, name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0) return true;
      if (errno != ENOENT && !(follow && (errno == ELOOP || errno == ENOTDIR || errno == EACCES))) failed = true;
      return false;
    };
    if (!imap4) {
      // As the POP3 service lists them: regular files, through a link too,
      // but none being written by WriteFileAtomic.
      if (kind == EntryKind::Folder || kind == EntryKind::Other || std::strncmp(name, ".tmp.", 5) == 0 ||
          !platform::WildcardMatch("*.in", name) || !look_at(true) || !S_ISREG(st.st_mode))
        return;
      look.bytes += st.st_size;
      return;
    }
    if (name[0] == '.' || kind == EntryKind::Link || kind == EntryKind::Other) return;
    if (kind == EntryKind::Unknown) {
      if (!look_at(false)) return;
      if (S_ISDIR(st.st_mode)) look.folders.emplace_back(name);
      else if (IsStoredMessage(st) && IsMessageName(name)) look.bytes += st.st_size;
      return;
    }
    if (kind == EntryKind::Folder) {
      look.folders.emplace_back(name);
      return;
    }
    if (IsMessageName(name) && look_at(false) && IsStoredMessage(st)) look.bytes += st.st_size;
  });
  if (!whole || failed) return std::nullopt;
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
  // A writer of this process may be naming its message this very moment:
  // the folder shows it before what it adds is told, under the folder's
  // lock. Looked at again under that lock (shared), the folder and what
  // is kept agree unless somebody else changed it.
  if (!fresh && KeptSizes().Holds(key)) {
    bool agreed = false;
    mailbox_names::UnderSharedFolderLock(dir, [&] {
      struct stat now {};
      agreed = ::stat(dir.c_str(), &now) == 0 && KeptSizes().Find(key, now, kept);
      return true;
    });
    if (agreed) return kept;
  }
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

int64_t FolderReads() { return g_folderReads.load(std::memory_order_relaxed); }

}  // namespace mailbox_size
