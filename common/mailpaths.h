// Where the files named by records, addresses and headers may live.
//
// A mailbox directory (a user's `Mailbox`, a domain's `AdminMailbox`, the
// local part of a system account) is always below MailPath; list files
// (member file, file index, log, header, footer, welcome text, the files a
// list offers) and responder files (reply text, log) are always below
// ConfigPath, where the administration tools create them. A name that
// would leave its folder - a ".." component, or an absolute path outside the
// folder - is refused, so no record field, address or header text can make
// the server read or write elsewhere.
//
// Pure text work on the current settings snapshot; any thread.
#pragma once

#include <string>

// `path` with every "\" read as "/": records and settings written on other
// systems name folders with either.
std::string ForwardSlashes(std::string path);

// MailPath joined with a mailbox directory ("\" read as "/", leading "/"
// ignored, trailing "/" dropped). False for a name with a ".." component.
bool MailboxPath(const std::string& mailbox, std::string& path);
// True when the mailbox directory text stays below MailPath.
bool IsSafeMailboxName(const std::string& mailbox);

// A list or responder file: a relative name is taken below ConfigPath, an
// absolute one must already lie below it. False for a ".." component, an
// empty name, or an absolute path outside ConfigPath.
bool ConfigFilePath(const std::string& name, std::string& path);
// ConfigFilePath with symbolic links and ".." resolved (platform/home.h):
// false also when the file so found lies outside ConfigPath (a link placed
// there leading elsewhere). For a file a client names from elsewhere.
bool ResolvedConfigFilePath(const std::string& name, std::string& path);

// The same two against `folder` instead of ConfigPath: the rule of a file
// a record names, wherever its database keeps such files.
bool FolderFilePath(const std::string& folder, const std::string& name, std::string& path);
bool ResolvedFolderFilePath(const std::string& folder, const std::string& name, std::string& path);

// True when `name` has a ".." component (after "\" is read as "/").
bool HasParentComponent(const std::string& name);
