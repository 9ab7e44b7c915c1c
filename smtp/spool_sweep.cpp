#include "smtp/spool_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "common/service_runtime.h"
#include "mailproc/lists.h"
#include "mailproc/pending_delivery.h"
#include "platform/files.h"
#include "platform/home.h"
#include "smtp/message_claims.h"
#include "smtp/session_internal.h"

namespace {

constexpr const char* kEnvelopeSuffix = ".spl.env";

bool IsEmptyFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0;
}

// The names of `dir` that begin with `prefix`: the folder listing leaves
// temporary names out, so they are read here.
std::vector<std::string> NamesBeginning(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.compare(0, prefix.size(), prefix) == 0) out.push_back(name);
  }
  ::closedir(d);
  return out;
}

void LogRemoved(const std::string& name) {
  std::string text = "Removed '" + name + "' of a message that was never accepted\r\n";
  LogServiceLine(kSmtpSkeleton, 3, text);
}

}  // namespace

int SweepUnacceptedSpools(const std::string& dir) {
  if (dir.empty()) return 0;
  int removed = 0;
  for (const std::string& name : platform::ListDir(dir, std::string("*") + kEnvelopeSuffix)) {
    const std::string path = dir + "/" + name;
    if (!IsEmptyFile(path)) continue;
    smtp_internal::MessageClaim claim =
        smtp_internal::ClaimMessage(path.substr(0, path.size() - 4));  // the spool's name
    if (!claim) continue;
    if (::unlink(path.c_str()) == 0) {
      LogRemoved(name);
      ++removed;
    }
  }
  for (const std::string& name : NamesBeginning(dir, kEnvelopeTempPrefix)) {
    const std::string path = dir + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // One being written by a service at work (a hand-over) is not left.
    if (PendingHeldElsewhere(path)) continue;
    if (::unlink(path.c_str()) == 0) {
      LogRemoved(name);
      ++removed;
    }
  }
  return removed;
}

int SweepAbandonedListCopies(const std::string& dir) {
  if (dir.empty()) return 0;
  int removed = 0;
  for (const std::string& name : platform::ListDir(dir, std::string("*.") + kListCopyExtension)) {
    const std::string path = dir + "/" + name;
    platform::UniqueFd fd = platform::OpenFile(path, O_RDONLY | O_NOFOLLOW);
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    // Held by its process: a distribution at work.
    if (!HoldPendingFile(fd.get())) continue;
    if (::unlink(path.c_str()) == 0) {
      LogServiceLine(kSmtpSkeleton, 3, "Removed '" + name + "', a list's copy left by an earlier run\r\n");
      ++removed;
    }
  }
  return removed;
}
