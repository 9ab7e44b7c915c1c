// Which files the control protocol's file commands (GETSTREAM FILE, DELFILE,
// DIREC) reach: only the system's own log, cache and configuration folders
// below the home (home/log, home/cache, home/config), whatever LogPath,
// CachePath and ConfigPath say: a session can change those settings itself,
// so they must not widen what it reads or deletes. Symbolic links and ".."
// are resolved before the check, so neither a link placed in one of them
// nor a climbing path leads elsewhere.
//
// Pure path work; any thread.
#pragma once

#include <string>

// True when `path` lies in one of the served folders; `resolved` (when
// given) receives the path with links and ".." resolved, which is the one
// to act on.
bool IsServedPath(const std::string& path, std::string* resolved = nullptr);

// The argument forms of the file commands, checked and rewritten to their
// resolved paths. False when the path is not served.
//   FILE    "path|offset"
//   DELFILE "path"
//   DIREC   "pattern|mask" (the folder part of the pattern is checked)
bool ServedFileArgument(const std::string& arg, std::string& rewritten);
bool ServedDeleteArgument(const std::string& arg, std::string& rewritten);
bool ServedListingArgument(const std::string& arg, std::string& rewritten);
