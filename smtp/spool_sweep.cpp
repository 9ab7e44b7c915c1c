#include "smtp/spool_sweep.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/service_runtime.h"
#include "mailproc/pending_delivery.h"
#include "platform/file_holds.h"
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

void LogRemoved(const std::string& name) {
  std::string text = "Removed '" + name + "' of a message that was never accepted\r\n";
  LogServiceLine(kSmtpSkeleton, 3, text);
}

// True when no file `path` exists (and nothing else keeps it from view).
bool Missing(const std::string& path) { return ::access(path.c_str(), F_OK) != 0 && errno == ENOENT; }

}  // namespace

int SweepUnacceptedSpools(const std::string& dir) {
  if (dir.empty()) return 0;
  int removed = 0;
  // One being written by a service at work (a hand-over) is held.
  for (const std::string& name : NamesBeginning(dir, kEnvelopeTempPrefix)) {
    if (platform::RemoveUnheldFile(dir + "/" + name)) {
      LogRemoved(name);
      ++removed;
    }
  }
  for (const std::string& name : platform::ListDir(dir, "*.spl")) {
    const std::string path = dir + "/" + name;
    const std::string envelope = path + ".env";
    if (!Missing(envelope)) continue;
    // Its writer holds it until its envelope is in place, and may have put
    // it there and let go since the look above: the look that counts is
    // the one made under this hold.
    if (platform::RemoveUnheldFile(path, [&](int) { return Missing(envelope); })) ++removed;
  }
  return removed;
}
