#include "mailproc/temp_folders.h"

#include <sys/stat.h>

#include "common/settings.h"

namespace {

// Whether the two names lead to one folder ("/x/mail" and "/x/mail/", or a
// link to it); names that cannot be looked at count as one when equal.
bool SameFolder(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

}  // namespace

std::vector<std::string> TempFolders() {
  auto server = GetServerSettings();
  std::vector<std::string> folders;
  if (!server->TempPath.empty()) folders.push_back(server->TempPath);
  if (!server->MailPath.empty() && !SameFolder(server->MailPath, server->TempPath))
    folders.push_back(server->MailPath);
  return folders;
}
