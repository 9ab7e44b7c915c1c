#include "smtp/kept_aside.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/service_runtime.h"
#include "platform/files.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

bool Missing(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

// Moves each of `moves` (from, name in the folder aside), in order and as
// far as its source is not missing, into the folder kUnreadableFolder of
// `dir`, made when missing; each synced. One log line says what became of
// `what`, kept or not.
bool MoveAside(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& moves,
               const std::string& what, const std::string& why) {
  const std::string aside = dir + "/" + kUnreadableFolder;
  bool ok = ::mkdir(aside.c_str(), 0700) == 0 ? platform::SyncPath(dir) : errno == EEXIST;
  for (const auto& [from, name] : moves)
    ok = ok && (Missing(from) || platform::RenameNoReplace(from, aside + "/" + name));
  if (!ok) {
    const int err = errno;
    LogServiceLine(kSmtpSkeleton, 1,
                   what + "; " + why + "; it cannot be moved to " + aside + " (" + std::strerror(err) +
                       ") and stays where it is\r\n");
    return false;
  }
  platform::SyncPath(aside);
  platform::SyncPath(dir);
  LogServiceLine(kSmtpSkeleton, 1, what + "; " + why + "; it is kept in " + aside + "\r\n");
  return true;
}

}  // namespace

bool KeepPendingMessageAside(const std::string& envelopePath, const std::string& why) {
  const std::string spoolPath = envelopePath.substr(0, envelopePath.size() - 4);
  const std::string envelope = NameOf(envelopePath);
  // The spool first: a crash between the two moves leaves an envelope
  // without its spool, which the next start moves after it; the other way
  // round the spool alone would be taken for a message never accepted.
  return MoveAside(FolderOf(envelopePath), {{spoolPath, NameOf(spoolPath)}, {envelopePath, envelope}},
                   "Cannot deliver pending message " + envelope, why);
}

bool KeepQueueFileAside(const std::string& heldPath, const std::string& why) {
  std::string name = NameOf(heldPath);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot) + ".out";
  // Not missing: a file the sender holds that is gone is no file to keep.
  if (Missing(heldPath)) return false;
  return MoveAside(FolderOf(heldPath), {{heldPath, name}}, "Cannot send queue file " + name, why);
}
