/*
 * Ties one tool section to three settings plus a password file whose path derives from the
 * settings file's directory. Loading turns what is absent or out of range into empty text or 0.
 * Saving tries the three settings first, then the password file, and folds the results into one
 * bool.
 */
#include "guikit/remembered_login.h"

#include <unistd.h>

#include <cerrno>

#include "common/ascii.h"
#include "common/scramble.h"
#include "guikit/tool_settings.h"
#include "platform/files.h"
#include "platform/home.h"

namespace guikit {

namespace {

std::string Directory(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

}  // namespace

std::string RememberedPasswordPath(const std::string& section) {
  return platform::JoinPath(Directory(ToolSettingsPath()), AsciiLowerCopy(section) + ".pwd");
}

RememberedLogin LoadRememberedLogin(const std::string& section) {
  RememberedLogin r;
  r.host = GetToolString(section, "RemoteServer");
  r.login = GetToolString(section, "RemoteLogin");
  long port = GetToolInt(section, "RemotePort", 0);
  // Anything outside 1 to 65535 counts as no port, so the cast cannot lose bits.
  r.port = port > 0 && port <= 65535 ? static_cast<int>(port) : 0;
  std::string stored;
  if (platform::ReadFile(RememberedPasswordPath(section), stored)) r.password = UnscrambleText(stored, false);
  return r;
}

bool SaveRememberedLogin(const std::string& section, const RememberedLogin& login) {
  bool ok = WriteToolString(section, "RemoteServer", login.host);
  // The write stands left of && so that it still runs after a failed one.
  ok = WriteToolString(section, "RemoteLogin", login.login) && ok;
  ok = WriteToolString(section, "RemotePort", std::to_string(login.port)) && ok;
  const std::string path = RememberedPasswordPath(section);
  // A file already gone (ENOENT) counts as removed.
  if (login.password.empty()) return (::unlink(path.c_str()) == 0 || errno == ENOENT) && ok;
  return platform::MakeDirs(Directory(path), 0700) &&
         platform::WriteFileAtomic(path, ScrambleText(login.password, false), 0600) && ok;
}

}  // namespace guikit
