// The home directory, the program directory and the name rules that make a
// Linux file tree behave like the case-blind Windows one the services expect.
#include "platform/home.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/ascii_internal.h"
#include "platform/files.h"
#include "platform/shortage.h"

namespace platform {

using internal::FoldAscii;
using internal::EqualNoCase;

namespace {

std::string StripTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Matches `p` against `n` from the given positions; "*" runs of any length,
// "?" exactly one byte. Iterative with one back-track point, so a hostile
// pattern cannot make it exponential.
bool MatchFrom(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, starP = std::string_view::npos, starN = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || FoldAscii(p[pi]) == FoldAscii(n[ni]))) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      starP = pi++;
      starN = ni;
    } else if (starP != std::string_view::npos) {
      pi = starP + 1;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

std::string TavrinHome() {
  const char* h = getenv("TAVRIN_HOME");
  if (h && *h) return StripTrailingSlashes(h);
  return "/var/lib/tavrin";
}

std::string TavrinBin() {
  const char* b = getenv("TAVRIN_BIN");
  if (b && *b) return StripTrailingSlashes(b);
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0) return ".";
  std::string exe(buf, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return exe.substr(0, slash);
}

std::string TavrinEtcDir() { return JoinPath(TavrinHome(), "etc"); }
std::string TavrinRunDir() { return JoinPath(TavrinHome(), "run"); }
std::string TavrinRegistryDir() { return RegistryDirOf(TavrinHome()); }
std::string RegistryDirOf(const std::string& home) { return JoinPath(home, "registry"); }

bool MakeDirs(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirs(path.substr(0, slash), mode)) return false;
  }
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  // Another process may have made it in the meantime.
  return errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (name.empty()) return dir;
  size_t start = 0;
  while (start < name.size() && name[start] == '/') ++start;
  if (dir.back() == '/') return dir + name.substr(start);
  return dir + "/" + name.substr(start);
}

std::string FindNoCase(const std::string& dir, const std::string& name) {
  std::string exact = JoinPath(dir, name);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) return exact;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) {
    NoteShortage(errno);
    return exact;
  }
  std::string found;
  while (struct dirent* e = readdir(d)) {
    if (EqualNoCase(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found.empty() ? exact : JoinPath(dir, found);
}

bool FindPathNoCase(const std::string& dir, const std::string& relative, std::string& found) {
  found.clear();
  std::string at = dir;
  bool existing = true;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    if (part == "." || part == "..") return false;
    at = existing ? FindNoCase(at, part) : JoinPath(at, part);
    struct stat st;
    existing = existing && lstat(at.c_str(), &st) == 0;
  }
  found = at;
  return true;
}

bool WildcardMatch(const std::string& pattern, const std::string& name) {
  if (MatchFrom(pattern, name)) return true;
  // Windows lets a trailing ".*" match a name without any dot ("*.*" takes
  // "README", "s*.*" takes "spool").
  if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
      name.find('.') == std::string::npos)
    return MatchFrom(std::string_view(pattern).substr(0, pattern.size() - 2), name);
  return false;
}

namespace {

EntryKind KindOf(unsigned char type) {
  switch (type) {
    case DT_REG: return EntryKind::File;
    case DT_DIR: return EntryKind::Folder;
    case DT_LNK: return EntryKind::Link;
    case DT_UNKNOWN: return EntryKind::Unknown;
    default: return EntryKind::Other;
  }
}

// Calls `each` for the entries of the open directory `d` but "." and "..";
// false when reading it failed before its end.
bool ReadEntries(DIR* d, const std::function<void(int dirFd, const char* name, EntryKind kind)>& each) {
  const int dirFd = dirfd(d);
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(d);
    if (!e) break;
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    each(dirFd, n, KindOf(e->d_type));
    errno = 0;
  }
  return errno == 0;
}

// The entries of the open directory `d` that match (see ListDir), sorted;
// false when reading it failed before its end. The listing's own entry
// types spare a look at each name; only a link (followed, as ever) or an
// entry of a type the file system does not tell is looked at.
bool ReadMatching(DIR* d, const std::string& pattern, bool dirs, std::vector<std::string>& out) {
  const bool whole = ReadEntries(d, [&](int dirFd, const char* name, EntryKind kind) {
    // Files being written by WriteFileAtomic are never anybody's to read yet.
    if (std::strncmp(name, ".tmp.", 5) == 0) return;
    std::string n = name;
    if (!WildcardMatch(pattern, n)) return;
    if (kind == EntryKind::Link || kind == EntryKind::Unknown) {
      struct stat st;
      if (fstatat(dirFd, name, &st, 0) != 0) return;
      kind = S_ISREG(st.st_mode) ? EntryKind::File : S_ISDIR(st.st_mode) ? EntryKind::Folder : EntryKind::Other;
    }
    if (kind != (dirs ? EntryKind::Folder : EntryKind::File)) return;
    out.push_back(std::move(n));
  });
  std::sort(out.begin(), out.end());
  return whole;
}

}  // namespace

std::vector<std::string> ListDir(const std::string& dir, const std::string& pattern, bool dirs) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    // Nothing listed for want of a descriptor is no empty folder.
    NoteShortage(errno);
    return out;
  }
  ReadMatching(d, pattern, dirs, out);
  closedir(d);
  return out;
}

namespace {

// The folder `dir` open for a listing: null with `gone` when it is not
// there, null without when it could not be opened.
DIR* OpenListing(const std::string& dir, bool& gone) {
  gone = false;
  UniqueFd fd = OpenFile(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) {
    gone = errno == ENOENT;
    return nullptr;
  }
  DIR* d = fdopendir(fd.get());
  if (d) fd.release();  // the stream's now
  return d;
}

}  // namespace

bool ListDirChecked(const std::string& dir, const std::string& pattern, std::vector<std::string>& out, bool dirs) {
  out.clear();
  bool gone = false;
  DIR* d = OpenListing(dir, gone);
  if (!d) return gone;
  const bool whole = ReadMatching(d, pattern, dirs, out);
  closedir(d);
  return whole;
}

bool ForEachEntry(const std::string& dir,
                  const std::function<void(int dirFd, const char* name, EntryKind kind)>& each) {
  bool gone = false;
  DIR* d = OpenListing(dir, gone);
  if (!d) return gone;
  const bool whole = ReadEntries(d, each);
  closedir(d);
  return whole;
}

bool HasDotDotComponent(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start == 2 && path.compare(start, 2, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool IsPlainFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool ResolvePath(const std::string& path, std::string& resolved) {
  resolved.clear();
  if (path.empty()) return false;
  std::string abs = path;
  if (abs[0] != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return false;
    abs = JoinPath(cwd, abs);
  }
  // Walk up to the deepest part that exists; realpath resolves it, and the
  // rest (not there yet) must not climb back out.
  std::string head = StripTrailingSlashes(abs);
  std::string tail;
  for (;;) {
    char buf[PATH_MAX];
    if (::realpath(head.c_str(), buf)) {
      if (HasDotDotComponent(tail)) return false;
      resolved = tail.empty() ? std::string(buf) : JoinPath(buf, tail);
      return true;
    }
    // Only a part that is not there at all is taken as written: a dangling
    // symbolic link could still lead anywhere once it is written through.
    struct stat st;
    if (::lstat(head.c_str(), &st) == 0 || errno != ENOENT) return false;
    size_t slash = head.rfind('/');
    if (slash == std::string::npos) return false;
    std::string last = head.substr(slash + 1);
    tail = tail.empty() ? last : last + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

bool PathBelow(const std::string& path, const std::string& folder, std::string& rest) {
  auto withoutTrailingSlashes = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  const std::string p = withoutTrailingSlashes(path), f = withoutTrailingSlashes(folder);
  if (f.empty()) return false;
  if (p == f) {
    rest.clear();
    return true;
  }
  const std::string prefix = f == "/" ? f : f + "/";
  if (p.compare(0, prefix.size(), prefix) != 0) return false;
  rest = p.substr(prefix.size());
  while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  return !HasDotDotComponent(rest);
}

bool PathInside(const std::string& path, const std::string& folder) {
  std::string p, f, rest;
  return ResolvePath(path, p) && ResolvePath(folder, f) && PathBelow(p, f, rest);
}

}  // namespace platform
