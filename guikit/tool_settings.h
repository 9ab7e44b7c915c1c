// tvrtools.ini: the graphical tools' own settings (window places, view and
// tool-bar styles), one file per desktop user:
// $XDG_CONFIG_HOME/tavrin/tvrtools.ini, or ~/.config/tavrin/tvrtools.ini.
// Read and written with the profile-file rules (platform/profile_file.h);
// each write is one locked read-modify-write of the whole file, so two tools
// writing their sections at the same time keep each other's keys. The file
// is created readable by its owner only.
//
// Any thread; nothing is cached, each call reads the file.
#pragma once

#include <string>

namespace guikit {

std::string ToolSettingsPath();

// The value of the key; `fallback` when the file or the key is missing.
std::string GetToolString(const std::string& section, const std::string& key, const std::string& fallback = "");
// The number a profile integer gives (platform::ProfileValueToInt);
// `fallback` when the file or the key is missing.
long GetToolInt(const std::string& section, const std::string& key, long fallback);
// True when the file holds the key.
bool HasToolKey(const std::string& section, const std::string& key);
// Writes the key; false when the file cannot be written (or the name or
// value would break the file's lines).
bool WriteToolString(const std::string& section, const std::string& key, const std::string& value);

}  // namespace guikit
