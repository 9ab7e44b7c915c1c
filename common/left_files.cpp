/*
 * Deletes a leftover file and then logs the removal. Both public functions join the two steps with
 * &&, so a deletion that fails logs nothing and returns false.
 */
#include "common/left_files.h"

#include <unistd.h>

#include "common/service_runtime.h"
#include "common/service_skeleton.h"
#include "platform/file_holds.h"

namespace {

// An empty dir gives the bare name; "/" + name would point at the root.
std::string PathOf(const std::string& dir, const std::string& name) { return dir.empty() ? name : dir + "/" + name; }

// Returns true so that it can end the && chain without changing the result.
bool Said(const ServiceSkeleton& service, const std::string& name, const std::string& why) {
  LogServiceLine(service, 3, "Removed '" + name + "', " + why + "\r\n");
  return true;
}

}  // namespace

bool RemoveUnheldLeftFile(const ServiceSkeleton& service, const std::string& dir, const std::string& name,
                          const std::string& why, const std::function<bool(int fd)>& stillLeft) {
  return platform::RemoveUnheldFile(PathOf(dir, name), stillLeft) && Said(service, name, why);
}

bool RemoveLeftFile(const ServiceSkeleton& service, const std::string& dir, const std::string& name,
                    const std::string& why) {
  return ::unlink(PathOf(dir, name).c_str()) == 0 && Said(service, name, why);
}
