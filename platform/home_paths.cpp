#include "platform/home_paths.h"

#include <filesystem>

#include "platform/home.h"
#include "platform/registry.h"

namespace platform {

namespace {

std::string WithoutTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// As written first: a folder of the home that is a link to another disk
// stays the home's folder. Then with links resolved, for a home reached
// through a link of its own.
bool Below(const std::string& path, const std::string& folder, std::string& rest) {
  if (PathBelow(path, folder, rest)) return true;
  std::string p, f;
  return ResolvePath(path, p) && ResolvePath(folder, f) && PathBelow(p, f, rest);
}

}  // namespace

std::string HomePath(const std::string& stored) {
  if (stored.empty() || stored[0] == '/') return stored;
  const std::string home = TavrinHome();
  return stored == "." ? home : JoinPath(home, stored);
}

std::string StoredHomePath(const std::string& path) {
  if (path.empty()) return path;
  std::string rest;
  if (Below(path, TavrinHome(), rest)) return rest.empty() ? "." : rest;
  if (path[0] == '/') return path;
  // A relative path outside the home meant the writer's working folder; a
  // stored relative path is read against the home, so it is kept absolute.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.lexically_normal().string();
}

std::string OtherHomeOf(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::string();
  std::string rest;
  if (Below(path, TavrinHome(), rest)) return std::string();
  for (std::string dir = WithoutTrailingSlashes(path); dir.size() > 1;) {
    if (RegStoreIn(dir)) return dir;
    const size_t slash = dir.rfind('/');
    dir = slash == 0 ? std::string("/") : dir.substr(0, slash);
  }
  return std::string();
}

}  // namespace platform
