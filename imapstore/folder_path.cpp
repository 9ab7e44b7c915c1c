// Folder names to paths. Windows looked names up without regard to case and
// clients rely on it ("INBOX" for the "inbox" that delivery creates), so
// every component is found the same way; the name a client sent only
// decides the spelling of components that do not exist yet.
//
// Refusing ".." alone would not keep a client inside its mailbox: a
// symbolic link inside the tree (made by an administrator or a local user)
// could point anywhere, so a resolved path that passes through one is
// checked with realpath() as well. A path of real directories below the
// mailbox directory, none of them "..", cannot leave it: every command
// resolves its folder, and realpath() costs a system call per level of the
// whole path, more than the rest of a warm SELECT or FETCH together.
#include "imapstore/folder_path.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "common/ascii.h"
#include "common/mailpaths.h"
#include "common/msgfiles.h"
#include "common/settings.h"
#include "platform/home.h"

namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool RealPath(const std::string& path, std::string& out) {
  char buf[PATH_MAX];
  if (realpath(path.c_str(), buf) == nullptr) return false;
  out = buf;
  return true;
}

}  // namespace

bool ImapMailboxDirectory(const std::string& mailbox, std::string& dir, bool create) {
  dir.clear();
  if (GetServerSettings()->MailPath.empty()) return false;
  std::string path;
  if (!MailboxPath(mailbox, path)) return false;
  if (create && !IsDirectory(path)) {
    CreateDirectoryPath(path);
    if (!IsDirectory(path)) return false;
  }
  dir = path;
  return true;
}

bool IsFolderComponent(const std::string& part) {
  if (part.empty() || part == "." || part == ".." || part.size() > 255) return false;
  return !AsciiStartsWithNoCase(part, ".uidvalidity") && !AsciiStartsWithNoCase(part, ".tvrpart.") &&
         !AsciiStartsWithNoCase(part, ".tvrnames") && !AsciiStartsWithNoCase(part, kFolderAsidePrefix);
}

bool SplitFolderName(const std::string& name, std::vector<std::string>& parts) {
  parts.clear();
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  std::string part;
  auto take = [&]() {
    if (part.empty()) return true;
    if (!IsFolderComponent(part)) return false;
    parts.push_back(part);
    part.clear();
    return true;
  };
  for (char c : name) {
    if (c == '\0') return false;
    if (c == '/' || c == '\\') {
      if (!take()) return false;
    } else {
      part += c;
    }
  }
  if (!take()) return false;
  return !parts.empty();
}

bool IsInboxName(const std::string& name) {
  std::vector<std::string> parts;
  return SplitFolderName(name, parts) && parts.size() == 1 && AsciiEqualNoCase(parts[0], "inbox");
}

bool PathInsideMailbox(const std::string& mailboxDir, const std::string& path) {
  std::string box, real;
  if (!RealPath(mailboxDir, box) || !RealPath(path, real)) return false;
  if (real == box) return true;
  if (box != "/") box += '/';
  return real.compare(0, box.size(), box) == 0;
}

namespace {

// ResolveFolderPath below a mailbox directory known to be one (or not).
bool ResolveBelow(const std::string& mailboxDir, bool boxExists, const std::string& name, std::string& path,
                  bool* exists) {
  path.clear();
  if (exists) *exists = false;
  std::vector<std::string> parts;
  if (!SplitFolderName(name, parts)) return false;
  std::string at = mailboxDir, deepest = mailboxDir;
  bool existing = boxExists, linked = false;
  for (const std::string& part : parts) {
    if (!existing) {
      at = platform::JoinPath(at, part);
      continue;
    }
    std::string next = platform::JoinPath(at, part);
    struct stat st;
    bool found = lstat(next.c_str(), &st) == 0;
    if (!found) {
      next = platform::FindNoCase(at, part);
      found = lstat(next.c_str(), &st) == 0;
    }
    bool link = false;
    if (found && S_ISLNK(st.st_mode)) {
      link = true;
      found = stat(next.c_str(), &st) == 0;
    }
    at = next;
    if (found && S_ISDIR(st.st_mode)) {
      deepest = at;
      linked |= link;
    } else {
      existing = false;
    }
  }
  if (linked && !PathInsideMailbox(mailboxDir, deepest)) return false;
  path = at;
  if (exists) *exists = existing;
  return true;
}

}  // namespace

bool ResolveFolderPath(const std::string& mailboxDir, const std::string& name, std::string& path,
                       bool* exists) {
  return ResolveBelow(mailboxDir, IsDirectory(mailboxDir), name, path, exists);
}

bool ImapFolderPath(const std::string& mailbox, const std::string& name, std::string& path,
                    std::string* mailboxDir) {
  path.clear();
  std::string box, folder;
  bool exists = false;
  // Made when missing: a directory from here on.
  if (!ImapMailboxDirectory(mailbox, box, true)) return false;
  if (!ResolveBelow(box, true, name, folder, &exists)) return false;
  if (!exists) {
    // The inbox is the one folder that exists without being created: local
    // delivery makes it with the first message, a client may look first.
    if (!IsInboxName(name)) return false;
    folder = platform::JoinPath(box, "inbox");
    CreateDirectoryPath(folder);
    if (!IsDirectory(folder)) return false;
  }
  path = folder;
  if (mailboxDir) *mailboxDir = std::move(box);
  return true;
}

bool FolderPathWithin(const std::string& path, const std::string& folder) {
  return path.compare(0, folder.size(), folder) == 0 && (path.size() == folder.size() || path[folder.size()] == '/');
}
