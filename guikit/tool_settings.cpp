/*
 * Keeps the tools' settings as a thin layer over the platform's profile-file functions. Readers
 * and the writer alike work out the path afresh on each call, so a changed environment takes
 * effect at the next access.
 */
#include "guikit/tool_settings.h"

#include <cstdlib>

#include "platform/home.h"
#include "platform/profile_file.h"

namespace guikit {

std::string ToolSettingsPath() {
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // An unset, empty or relative value falls through to HOME, and an unset or empty HOME falls
  // through to the root directory.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;  // a relative XDG_CONFIG_HOME is invalid and ignored
  } else {
    const char* home = std::getenv("HOME");
    base = platform::JoinPath(home != nullptr && home[0] != '\0' ? home : "/", ".config");
  }
  return platform::JoinPath(platform::JoinPath(base, "tavrin"), "tvrtools.ini");
}

std::string GetToolString(const std::string& section, const std::string& key, const std::string& fallback) {
  std::string v;
  return platform::ReadProfileString(ToolSettingsPath(), section, key, v) ? v : fallback;
}

long GetToolInt(const std::string& section, const std::string& key, long fallback) {
  std::string v;
  // The fallback does not cover a present key with odd text: that value goes to ProfileValueToInt
  // whatever it holds.
  return platform::ReadProfileString(ToolSettingsPath(), section, key, v) ? platform::ProfileValueToInt(v) : fallback;
}

bool HasToolKey(const std::string& section, const std::string& key) {
  std::string v;
  return platform::ReadProfileString(ToolSettingsPath(), section, key, v);
}

bool WriteToolString(const std::string& section, const std::string& key, const std::string& value) {
  return platform::WriteProfileString(ToolSettingsPath(), section, key, value, 0600);
}

}  // namespace guikit
