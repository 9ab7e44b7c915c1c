#include "smtp/spool_sweep.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/left_files.h"
#include "common/service_runtime.h"
#include "mailproc/pending_delivery.h"
#include "platform/home.h"
#include "smtp/message_claims.h"
#include "smtp/session_internal.h"

namespace {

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

// True when no file `path` exists (and nothing else keeps it from view).
bool Missing(const std::string& path) { return ::access(path.c_str(), F_OK) != 0 && errno == ENOENT; }

}  // namespace

int SweepUnacceptedSpools(const std::string& dir) {
  if (dir.empty()) return 0;
  int removed = 0;
  // One being written by a service at work (a hand-over) is held.
  for (const std::string& name : NamesBeginning(dir, kEnvelopeTempPrefix))
    if (RemoveUnheldLeftFile(kSmtpSkeleton, dir, name, "the envelope of a message that was never accepted"))
      ++removed;
  for (const std::string& name : platform::ListDir(dir, "*.spl")) {
    const std::string path = dir + "/" + name;
    const std::string envelope = path + ".env";
    if (!Missing(envelope)) continue;
    // Its writer holds it until its envelope is in place, and may have put
    // it there and let go since the look above: the look that counts is
    // the one made under this hold.
    if (RemoveUnheldLeftFile(kSmtpSkeleton, dir, name,
                             "a spool without an envelope: its message was never accepted nor handed over",
                             [&](int) { return Missing(envelope); }))
      ++removed;
  }
  return removed;
}
