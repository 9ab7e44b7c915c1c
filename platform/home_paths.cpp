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

std::string PathIn(const std::string& folder, const std::string& stored) {
  if (stored.empty() || stored[0] == '/' || folder.empty()) return stored;
  return stored == "." ? folder : JoinPath(folder, stored);
}

std::string StoredPathIn(const std::string& folder, const std::string& path) {
  if (path.empty() || path[0] != '/' || folder.empty()) return path;
  std::string rest;
  if (Below(path, folder, rest)) return rest.empty() ? "." : rest;
  return path;
}

std::string HomePath(const std::string& stored) { return PathIn(TavrinHome(), stored); }

std::string StoredHomePath(const std::string& path) {
  if (path.empty() || path[0] == '/') return StoredPathIn(TavrinHome(), path);
  // A relative path meant the writer's working folder; a stored relative
  // path is read against the home, so it is taken absolute first.
  std::error_code ignored;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : StoredPathIn(TavrinHome(), absolute.lexically_normal().string());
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

std::string InThisHome(const std::string& path) {
  const std::string other = OtherHomeOf(path);
  if (other.empty()) return path;
  std::string rest;
  PathBelow(path, other, rest);
  return rest.empty() ? TavrinHome() : JoinPath(TavrinHome(), rest);
}

}  // namespace platform
