// Which home a program works on, and whether the folders its settings name
// are that home's. A home copied with the absolute paths an older set-up
// stored still names the folders of the original; a program must say so
// rather than work on the other home's files.
#pragma once

#include <string>

#include "common/settings.h"

// The path settings of the global block by their value names.
struct PathSetting {
  const char* name;
  std::string ServerSettingsBlock::*field;
};
inline constexpr PathSetting kPathSettings[] = {
    {"MailPath", &ServerSettingsBlock::MailPath},     {"TempPath", &ServerSettingsBlock::TempPath},
    {"LogPath", &ServerSettingsBlock::LogPath},       {"ConfigPath", &ServerSettingsBlock::ConfigPath},
    {"CachePath", &ServerSettingsBlock::CachePath},   {"HTMLPath", &ServerSettingsBlock::HTMLPath},
};

// "ConfigPath /a/config lies in the home /a, not in this home /b" when the
// setting `name` holds `path`, a folder of another home (one holding a
// settings store of its own); "" when it does not.
std::string OtherHomeFault(const char* name, const std::string& path);
// The same for the first path setting of `b` that names such a folder.
std::string OtherHomeFault(const ServerSettingsBlock& b);

// "<program>: home /b" on standard error when it is a terminal: an
// administrator at the console sees which home the tool works on, while what
// scripts read of its output stays as it was.
void TellHome(const char* program);
