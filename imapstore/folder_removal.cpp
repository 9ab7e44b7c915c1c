#include "imapstore/folder_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

#include "common/ascii.h"
#include "common/mailbox_names.h"
#include "imapstore/folder_path.h"
#include "platform/directory_names.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

// The longest name of one directory entry.
constexpr size_t kMaxEntryName = 255;
// How deep the start's sweep looks below MailPath.
constexpr int kMaxSweepDepth = 64;

std::mutex g_hookMutex;
std::function<void(const std::string&, FolderRemovalStep)> g_removalHook;  // guarded by g_hookMutex

// A name for a folder on its way out that no other writer uses and no
// listing shows (folder_path.h), holding the folder's own name when it fits.
std::string AsideName(const std::string& name) {
  static std::atomic<uint64_t> counter{0};
  std::string aside =
      std::string(kFolderAsidePrefix) + std::to_string(getpid()) + "." + std::to_string(counter.fetch_add(1));
  if (aside.size() + 1 + name.size() <= kMaxEntryName) aside += "." + name;
  return aside;
}

// The folder name an aside name holds; false when it holds none.
bool NameOfAside(const std::string& aside, std::string& name) {
  const size_t prefix = std::char_traits<char>::length(kFolderAsidePrefix);
  if (aside.compare(0, prefix, kFolderAsidePrefix) != 0) return false;
  size_t at = prefix;
  for (int number = 0; number < 2; ++number) {
    const size_t digits = aside.find_first_not_of("0123456789", at);
    if (digits == std::string::npos || digits == at || aside[digits] != '.') return false;
    at = digits + 1;
  }
  name = aside.substr(at);
  return IsFolderComponent(name);
}

// Renames `from` to `to` within the directory `up`, never onto an entry that
// is there. False (errno set, EEXIST when `to` is taken) otherwise.
bool RenameWithin(const FolderDir& up, const std::string& from, const std::string& to) {
  if (renameat2(up.fd(), from.c_str(), up.fd(), to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without it: nothing of that name may be there.
  struct stat st;
  if (fstatat(up.fd(), to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return false;
  }
  return renameat(up.fd(), from.c_str(), up.fd(), to.c_str()) == 0;
}

// Whether the entry `name` of `up` is the directory of `device` and
// `inode` (never through a link).
bool EntryIs(const FolderDir& up, const std::string& name, dev_t device, ino_t inode) {
  struct stat st;
  return fstatat(up.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) && st.st_dev == device &&
         st.st_ino == inode;
}

bool EntryIs(const FolderDir& up, const std::string& name, const FolderDir& dir) {
  struct stat st;
  return fstatat(up.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         dir.Is(st.st_dev, st.st_ino);
}

// The hold of a folder on its way out: an exclusive flock() on a descriptor
// of the directory of its own, released when the object goes (or with its
// process). With `wait` false a folder another holds is not waited for.
class RemovalHold {
 public:
  RemovalHold(platform::UniqueFd fd, bool wait) : fd_(std::move(fd)) {
    if (!fd_) return;
    int rc;
    do {
      rc = ::flock(fd_.get(), LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
  }
  bool held() const { return held_; }
  int fd() const { return fd_.get(); }

 private:
  platform::UniqueFd fd_;
  bool held_ = false;
};

bool IsAttributeFile(const std::string& name) { return AsciiStartsWithNoCase(name, "flags."); }

// The entries of the directory `fd` but "." and ".."; false when it cannot
// be read.
bool EntriesOf(int fd, std::vector<platform::DirectoryName>& names) {
  platform::UniqueFd reading(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!reading || !platform::ReadDirectoryNames(reading.get(), names)) return false;
  std::erase_if(names, [](const platform::DirectoryName& n) { return n.name == "." || n.name == ".."; });
  return true;
}

// Whether the entry of `dirFd` is a directory (never through a link).
bool IsDirectoryEntry(int dirFd, const platform::DirectoryName& n) {
  if (n.type != DT_UNKNOWN) return n.type == DT_DIR;
  struct stat st;
  return fstatat(dirFd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Whether the folder directory `fd` holds anything DELETE removes in any
// case, its attribute file and its record aside: a message, a subfolder, a
// writer's file. True also when it cannot be read.
bool HoldsMore(int fd) {
  std::vector<platform::DirectoryName> names;
  if (!EntriesOf(fd, names)) return true;
  for (const platform::DirectoryName& n : names)
    if (n.name != ".tvrnames" && !IsAttributeFile(n.name)) return true;
  return false;
}

// Moves what the folder `from` holds into the folder `to`: its messages
// under their own names where `to` has none of the same name, else under
// new ones past every name `to` gave (mailbox_names::PlaceUnderOwnNames,
// which gives `to` a new UIDVALIDITY when a name kept lies below one it
// gave); its subfolders where `to` has none of the name. Its attribute file
// goes, and the folder when nothing else is left. True when it is gone.
bool MergeInto(const std::string& from, const std::string& to) {
  platform::UniqueFd source(::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!source) return false;
  mailbox_names::FolderRecord record;
  mailbox_names::ReadFolderRecord(from, record);
  std::vector<std::string> found;
  mailbox_names::PlaceUnderOwnNames(
      to,
      [&] {
        std::vector<mailbox_names::NamedArrival> arrivals;
        std::vector<platform::DirectoryName> names;
        found.clear();
        if (!EntriesOf(source.get(), names)) return arrivals;
        for (const platform::DirectoryName& n : names) {
          uint32_t word = 0;
          if (IsDirectoryEntry(source.get(), n) || !mailbox_names::MessageWord(n.name.c_str(), word)) continue;
          found.push_back(n.name);
          arrivals.push_back({word, n.name.substr(n.name.rfind('.') + 1)});
        }
        return arrivals;
      },
      record.rotation,
      [&](size_t i, const std::string& path) {
        if (platform::RenameNoReplace(platform::JoinPath(from, found[i]), path)) return mailbox_names::Place::Done;
        return errno == EEXIST ? mailbox_names::Place::Taken : mailbox_names::Place::Failed;
      });
  std::vector<platform::DirectoryName> names;
  if (!EntriesOf(source.get(), names)) return false;
  for (const platform::DirectoryName& n : names) {
    const std::string path = platform::JoinPath(from, n.name);
    if (IsDirectoryEntry(source.get(), n)) {
      if (IsFolderComponent(n.name)) RenameFolderTree(path, platform::JoinPath(to, n.name));
    } else if (IsAttributeFile(n.name)) {
      ::unlink(path.c_str());
    }
  }
  return mailbox_names::RemoveFolderIfEmpty(from);
}

// Puts the folder moved aside to `aside` in `up` back under `name`, or into
// the folder that took the name meanwhile (MergeInto). True when nothing of
// it is left aside. Both are reached through `up` held, wherever its own
// name leads by now.
bool PutBack(const FolderDir& up, const std::string& aside, const std::string& name) {
  if (RenameWithin(up, aside, name)) return true;
  if (errno != EEXIST && errno != ENOTEMPTY) return false;
  return MergeInto(platform::JoinPath(up.HeldPath(), aside), platform::JoinPath(up.HeldPath(), name));
}

// A folder found moved aside to `aside` in `up`: removed or put back when
// nobody holds it (see folder_removal.h).
void SweepOne(const FolderDir& up, const std::string& aside, std::vector<LeftFolder>& done) {
  RemovalHold hold(
      platform::UniqueFd(::openat(up.fd(), aside.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), false);
  if (!hold.held()) return;  // a DELETE at work (or gone meanwhile)
  // Held now: still the folder of that name, and not removed by the DELETE
  // that held it before (it put it back, or removed it, and let go). What
  // follows reaches it through `up` held, never by its path (the report's).
  struct stat st;
  if (fstat(hold.fd(), &st) != 0 || st.st_nlink == 0 || !EntryIs(up, aside, st.st_dev, st.st_ino)) return;
  LeftFolder left;
  left.path = platform::JoinPath(up.path(), aside);
  if (!HoldsMore(hold.fd())) {
    std::vector<platform::DirectoryName> names;
    if (EntriesOf(hold.fd(), names))
      for (const platform::DirectoryName& n : names)
        if (IsAttributeFile(n.name)) ::unlinkat(hold.fd(), n.name.c_str(), 0);
    if (mailbox_names::RemoveFolderIfEmpty(platform::JoinPath(up.HeldPath(), aside))) {
      done.push_back(left);
      return;
    }
  }
  std::string name;
  left.outcome = LeftFolder::Outcome::Kept;
  if (NameOfAside(aside, name)) {
    left.name = platform::JoinPath(up.path(), name);
    if (PutBack(up, aside, name)) left.outcome = LeftFolder::Outcome::PutBack;
  }
  done.push_back(left);
}

void SweepBelow(const FolderDir& dir, int depth, std::vector<LeftFolder>& done, const std::function<bool()>& stop) {
  std::vector<platform::DirectoryName> names;
  if (depth > kMaxSweepDepth || !EntriesOf(dir.fd(), names)) return;
  for (const platform::DirectoryName& n : names) {
    if (stop && stop()) return;
    if (!IsDirectoryEntry(dir.fd(), n)) continue;
    if (AsciiStartsWithNoCase(n.name, kFolderAsidePrefix)) {
      SweepOne(dir, n.name, done);
      continue;
    }
    platform::UniqueFd fd(::openat(dir.fd(), n.name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (std::shared_ptr<const FolderDir> below =
            FolderDir::Adopt(platform::JoinPath(dir.path(), n.name), std::move(fd)))
      SweepBelow(*below, depth + 1, done, stop);
  }
}

}  // namespace

void RunFolderRemovalHook(const std::string& folderPath, FolderRemovalStep step) {
  std::function<void(const std::string&, FolderRemovalStep)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    hook = g_removalHook;
  }
  if (hook) hook(folderPath, step);
}

void SetFolderRemovalHookForTest(std::function<void(const std::string& folderPath, FolderRemovalStep step)> hook) {
  std::lock_guard<std::mutex> lock(g_hookMutex);
  g_removalHook = std::move(hook);
}

bool RemoveHeldFolder(const FolderDir& dir) {
  const std::string& path = dir.path();
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash + 1 >= path.size()) return false;
  const std::string name = path.substr(slash + 1);
  const std::shared_ptr<const FolderDir> up = FolderDir::Open(slash == 0 ? "/" : path.substr(0, slash));
  if (!up || !EntryIs(*up, name, dir)) return false;
  RunFolderRemovalHook(path, FolderRemovalStep::Checked);
  // Held from before it is moved aside until it is gone or back: a start's
  // sweep in another process passes over it. Another DELETE of the same
  // folder that held it first has removed it or put it back by now.
  const RemovalHold hold(dir.OpenForReading(), true);
  if (!hold.held() || !EntryIs(*up, name, dir)) return false;
  const std::string aside = AsideName(name);
  if (!RenameWithin(*up, name, aside)) return false;
  RunFolderRemovalHook(path, FolderRemovalStep::MovedAside);
  // Removed through the parent held, the one just looked in.
  if (EntryIs(*up, aside, dir) && mailbox_names::RemoveFolderIfEmpty(platform::JoinPath(up->HeldPath(), aside)))
    return true;
  PutBack(*up, aside, name);
  return false;
}

bool FolderRemoved(const FolderDir& dir) {
  struct stat st;
  return fstat(dir.fd(), &st) == 0 && st.st_nlink == 0;
}

std::vector<LeftFolder> SweepLeftFolders(const std::string& mailPath, const std::function<bool()>& stop) {
  std::vector<LeftFolder> done;
  if (std::shared_ptr<const FolderDir> top = FolderDir::Open(mailPath)) SweepBelow(*top, 0, done, stop);
  return done;
}
