// Files that records name (list members and logs, responder texts and logs,
// program aliases): moved along with the installation when asked to.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "maintenance/convert/convert.h"
#include "platform/files.h"
#include "platform/home.h"

namespace convert {

namespace {

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Copies `from` to `to` unless `to` exists, whole or not at all.
void CopyKeepingExisting(const std::string& from, const std::string& to) {
  std::string data;
  if (Exists(to) || !platform::ReadFile(from, data)) return;
  std::string temp;
  platform::UniqueFd fd = platform::CreateUniqueFile(DirectoryOf(to), ".tvconvert.", temp);
  if (!fd) return;
  bool ok = platform::WriteAll(fd.get(), data) && platform::SyncFile(fd.get()) && fd.Close() &&
            platform::RenameNoReplace(temp, to);
  if (!ok) ::unlink(temp.c_str());
}

}  // namespace

bool CreateDirectoryTree(const std::string& path) {
  if (path.empty()) return false;
  // Each missing folder from the top down; a name without "/" is one
  // below the working directory.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    if (!Exists(parent)) ::mkdir(parent.c_str(), 0755);
  }
  return ::mkdir(path.c_str(), 0755) == 0;
}

std::string CopyIncludedFile(const std::string& destRoot, const std::string& sourceRoot, const std::string& oldPath,
                             bool include) {
  if (!include) return oldPath;
  if (!Exists(oldPath)) return std::string();
  // Only a file below the source root moves, and only to a place below the
  // destination root: a ".." in the rest would lead out of it.
  const std::string root = sourceRoot.empty() || sourceRoot.back() == '/' ? sourceRoot : sourceRoot + "/";
  if (root.empty() || oldPath.compare(0, root.size(), root) != 0) return oldPath;
  const std::string rest = oldPath.substr(root.size());
  if (rest.empty() || platform::HasDotDotComponent(rest)) return oldPath;
  const std::string newPath = (destRoot.empty() || destRoot.back() != '/' ? destRoot + "/" : destRoot) + rest;
  CreateDirectoryTree(DirectoryOf(newPath));
  CopyKeepingExisting(oldPath, newPath);
  return newPath;
}

}  // namespace convert
