#include "smtp/kept_aside.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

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

}  // namespace

bool KeepPendingMessageAside(const std::string& envelopePath, const std::string& why) {
  const std::string dir = FolderOf(envelopePath);
  const std::string aside = dir + "/" + kUnreadableFolder;
  const std::string spoolPath = envelopePath.substr(0, envelopePath.size() - 4);
  const std::string envelope = NameOf(envelopePath);
  bool ok = ::mkdir(aside.c_str(), 0700) == 0 ? platform::SyncPath(dir) : errno == EEXIST;
  // The spool first: a crash between the two moves leaves an envelope
  // without its spool, which the next start moves after it; the other way
  // round the spool alone would be taken for a message never accepted.
  ok = ok && (Missing(spoolPath) || platform::RenameNoReplace(spoolPath, aside + "/" + NameOf(spoolPath)));
  ok = ok && platform::RenameNoReplace(envelopePath, aside + "/" + envelope);
  if (!ok) {
    const int err = errno;
    LogServiceLine(kSmtpSkeleton, 1,
                   "Cannot deliver pending message " + envelope + "; " + why + "; it cannot be moved to " + aside +
                       " (" + std::strerror(err) + ") and stays where it is\r\n");
    return false;
  }
  platform::SyncPath(aside);
  platform::SyncPath(dir);
  LogServiceLine(kSmtpSkeleton, 1,
                 "Cannot deliver pending message " + envelope + "; " + why + "; it is kept in " + aside + "\r\n");
  return true;
}
