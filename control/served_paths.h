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

struct ServerSettingsBlock;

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

// The page templates the web pages are rendered from: only the home's page
// folder (home/html) or the templates of the installed tree, whatever
// HTMLPath says (a page of this very server can change it). `resolved`
// receives the path with links and ".." resolved.
bool IsServedPage(const std::string& path, std::string* resolved = nullptr);

// The path settings a control session or a web page may store: a path it
// changes must lie in the home folder of its kind (MailPath in home/mail,
// TempPath in home/temp, LogPath in home/log, ConfigPath in home/config,
// CachePath in home/cache, HTMLPath in home/html; links and ".." resolved),
// and the log viewer, a program the desktop tools run on this machine, may
// only go back to the desktop's own. A setting the change leaves as it was
// is kept, wherever it points (the administrator of the machine set it).
// Returns why `after` may not be stored ("" when it may).
std::string PathSettingsRefusal(const ServerSettingsBlock& before, const ServerSettingsBlock& after);
