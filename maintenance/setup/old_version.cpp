// The previous version's data files: found, kept and deleted.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "maintenance/setup/tvrinst.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

const char* const kOldFiles[] = {"user.dat",      "user.idx",      "lists.dat",    "lists.idx",
                                 "responder.dat", "responder.idx", "commands.dat", "commands.idx",
                                 "accounts.dat",  "accounts.idx",  "routes.dat",   "routes.idx"};

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The previous version's files in `dir`, in the spelling found there (the
// old server ran where names ignore case).
std::vector<std::string> OldFilesIn(const std::string& dir) {
  std::vector<std::string> found;
  for (const char* name : kOldFiles) {
    std::string path = platform::FindNoCase(dir, name);
    if (IsFile(path)) found.push_back(path);
  }
  return found;
}

bool SameDirectory(const std::string& a, const std::string& b) {
  struct stat x, y;
  return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

extern "C" int UpdateOldVersion(const char* oldDir, const char* newDir) {
  std::vector<std::string> found = OldFilesIn(oldDir);
  if (found.empty()) return 0;
  if (SameDirectory(oldDir, newDir)) {
    const std::string backup = platform::JoinPath(newDir, "backup20");
    platform::MakeDirs(backup);
    for (const std::string& file : found) {
      std::string data;
      // A file that cannot be read or written is left out, like on the
      // old system; the others are still kept.
      if (platform::ReadFile(file, data)) platform::WriteFileAtomic(platform::JoinPath(backup, BaseName(file)), data, 0600);
    }
  }
  return 1;
}

extern "C" int DeleteOldVersionFiles(const char* dir) {
  for (const std::string& file : OldFilesIn(dir)) ::unlink(file.c_str());
  return 1;
}
