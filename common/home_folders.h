// Which home a program works on, and whether the folders its settings name
// are that home's. A home copied with the absolute paths an older set-up
// stored still names the folders of the original; a program must say so
// rather than work on the other home's files.
#pragma once

#include <string>

#include "common/settings.h"

// The path settings of the global block by their value names, with the
// folder of the home each one names by default (home/mail ...).
struct PathSetting {
  const char* name;
  std::string ServerSettingsBlock::*field;
  const char* folder;
};
inline constexpr PathSetting kPathSettings[] = {
    {"MailPath", &ServerSettingsBlock::MailPath, "mail"},       {"TempPath", &ServerSettingsBlock::TempPath, "temp"},
    {"LogPath", &ServerSettingsBlock::LogPath, "log"},          {"ConfigPath", &ServerSettingsBlock::ConfigPath, "config"},
    {"CachePath", &ServerSettingsBlock::CachePath, "cache"},    {"HTMLPath", &ServerSettingsBlock::HTMLPath, "html"},
};

// "ConfigPath /a/config lies in the home /a, not in this home /b" when the
// setting `name` holds `path`, a folder of another home (one holding a
// settings store of its own); "" when it does not.
std::string OtherHomeFault(const char* name, const std::string& path);
// The same for the first path setting of `b` that names such a folder.
std::string OtherHomeFault(const ServerSettingsBlock& b);

// The one check every program makes before it writes anything in its home
// (the services and desktop programs before their event log, the tools
// before they open the user database): "" when the home's stored path
// settings name no folder of another home; else the first that does, with
// the way out: "ConfigPath /a/config lies in the home /a, not in this home
// /b (tvrinit -ownfolders gives this home its own folders)". Reads the
// stored values themselves, so it may be asked before the settings are
// loaded; a home without settings has nothing to refuse.
std::string OtherHomeRefusal();

// "<program>: home /b" on standard error when it is a terminal: an
// administrator at the console sees which home the tool works on, while what
// scripts read of its output stays as it was.
void TellHome(const char* program);
