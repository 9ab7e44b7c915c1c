#include "common/server_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <type_traits>

#include "common/ascii.h"
#include "common/record_traits.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

// Whether the file at `path` (links resolved) is one of the server's own by
// where it lies and what it is called.
bool ServerFileNamed(const std::string& path) {
  if (AsciiEndsWithNoCase(path, ".password")) return true;
  std::string folder, rest;
  if (platform::ResolvePath(GetServerSettings()->ConfigPath, folder) && platform::PathBelow(path, folder, rest) &&
      rest.find('/') == std::string::npos && (UserDatabaseFileName(rest) || FirewallRulesFileName(rest)))
    return true;
  return platform::ResolvePath(platform::TavrinRegistryDir(), folder) && platform::PathBelow(path, folder, rest);
}

bool SameFile(const struct stat& a, const std::string& path) {
  struct stat b;
  return ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether a file of the settings store below `folder` is the file `st`.
bool InSettingsStore(const struct stat& st, const std::string& folder, int depth) {
  for (const std::string& name : platform::ListDir(folder, "*"))
    if (SameFile(st, platform::JoinPath(folder, name))) return true;
  if (depth == 0) return false;
  for (const std::string& name : platform::ListDir(folder, "*", true))
    if (InSettingsStore(st, platform::JoinPath(folder, name), depth - 1)) return true;
  return false;
}

// Whether the file `st` is one of the server's own under another name.
bool ServerFileByIdentity(const struct stat& st) {
  const std::string config = GetServerSettings()->ConfigPath;
  for (const std::string& name : platform::ListDir(config, "*"))
    if ((UserDatabaseFileName(name) || FirewallRulesFileName(name) || AsciiEndsWithNoCase(name, ".password")) &&
        SameFile(st, platform::JoinPath(config, name)))
      return true;
  // The settings store is a few levels of keys deep; a bound keeps a
  // folder linked into itself from being walked for ever.
  return InSettingsStore(st, platform::TavrinRegistryDir(), 16);
}

}  // namespace

bool FirewallRulesFileName(std::string_view name) { return AsciiEqualNoCase(name, "firewall.dat"); }

bool UserDatabaseFileName(std::string_view name) {
  if (AsciiEqualNoCase(name, "tvrid.seq")) return true;
  bool store = false;
  records::TableKinds::ForEach([&](auto* kind) {
    using R = std::remove_pointer_t<decltype(kind)>;
    const std::string base = std::string(records::Kind<R>::kFile) + ".";
    store = store || (name.size() >= base.size() && AsciiEqualNoCase(name.substr(0, base.size()), base));
  });
  return store;
}

bool RecordFileUsable(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string opened = platform::DescriptorPath(fd);
  if (opened.empty() || ServerFileNamed(opened)) return false;
  // A file of one name is none of the server's own under another: only a
  // second name (a hard link) can make it one, and only then are the
  // server's files looked at.
  return st.st_nlink <= 1 || !ServerFileByIdentity(st);
}
