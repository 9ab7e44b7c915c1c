#include "mailproc/temp_folders.h"

#include "common/settings.h"

std::vector<std::string> TempFolders() {
  auto server = GetServerSettings();
  std::vector<std::string> folders;
  if (!server->TempPath.empty()) folders.push_back(server->TempPath);
  if (!server->MailPath.empty() && server->MailPath != server->TempPath) folders.push_back(server->MailPath);
  return folders;
}
