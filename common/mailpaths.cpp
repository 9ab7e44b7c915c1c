/*
 * Builds file paths from stored names by unifying slashes, refusing ".." components and joining
 * the rest to a base folder. The resolved variants start from that textual answer, then test where
 * it really leads.
 */
#include "common/mailpaths.h"

#include "common/settings.h"
#include "platform/home.h"
#include "platform/home_paths.h"

namespace {

// The size test keeps a lone "/" intact: "/mail//" becomes "/mail", but "/" stays "/".
std::string StripTrailingSlashes(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string ForwardSlashes(std::string path) {
  for (char& c : path)
    if (c == '\\') c = '/';
  return path;
}

bool HasParentComponent(const std::string& name) { return platform::HasDotDotComponent(ForwardSlashes(name)); }

bool IsSafeMailboxName(const std::string& mailbox) { return !HasParentComponent(mailbox); }

bool MailboxPath(const std::string& mailbox, std::string& path) {
  // Cleared before `mailbox` is read, so the two arguments must not be the same string.
  path.clear();
  if (HasParentComponent(mailbox)) return false;
  std::string box = ForwardSlashes(mailbox);
  size_t b = 0;
  while (b < box.size() && box[b] == '/') ++b;
  box = StripTrailingSlashes(box.substr(b));
  std::string base = StripTrailingSlashes(ForwardSlashes(GetServerSettings()->MailPath));
  // A mailbox of "" or "//" yields MailPath itself and still succeeds.
  path = box.empty() ? base : base + "/" + box;
  return true;
}

bool FolderFilePath(const std::string& folder, const std::string& name, std::string& path) {
  path.clear();
  if (name.empty() || HasParentComponent(name)) return false;
  std::string n = ForwardSlashes(name);
  std::string base = StripTrailingSlashes(ForwardSlashes(folder));
  if (n[0] == '/') {
    // The slash belongs to the comparison: with base "/cfg", "/cfg/a" passes while "/cfg2/a" is
    // refused.
    if (base.empty() || n.compare(0, base.size() + 1, base + "/") != 0) return false;
    path = n;
    return true;
  }
  path = platform::PathIn(base, n);
  return true;
}

bool ResolvedFolderFilePath(const std::string& folder, const std::string& name, std::string& path) {
  std::string named;
  path.clear();
  // `path` stays empty unless both checks ahead of ResolvePath pass.
  return FolderFilePath(folder, name, named) && platform::PathInside(named, folder) &&
         platform::ResolvePath(named, path);
}

bool ConfigFilePath(const std::string& name, std::string& path) {
  return FolderFilePath(GetServerSettings()->ConfigPath, name, path);
}

bool ResolvedConfigFilePath(const std::string& name, std::string& path) {
  return ResolvedFolderFilePath(GetServerSettings()->ConfigPath, name, path);
}
