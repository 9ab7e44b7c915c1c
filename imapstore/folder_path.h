// Where a client's folder name lives on disk: the one lookup every command
// that takes a folder name (or a LIST/LSUB reference) goes through.
//
// A folder name uses "/" (or "\") between levels and is looked up component
// by component without regard to case, so "INBOX" finds "inbox" and "sent"
// finds "Sent" as created. A name never leaves the user's mailbox: absolute
// names, "." and ".." components, NUL bytes and names that resolve outside the
// mailbox directory through a symbolic link are refused, and so are the
// names of the store's own hidden files (".uidvalidity*", ".tvrpart.*",
// ".tvrnames*") and of a folder on its way out (".tvrgone.*"), at every
// level: a folder of that name would stand in the way of the file. Other names that
// begin with "." (".Trash", "Trash/.old") are folders like any other.
//
// Pure file-system lookups; any thread.
#pragma once

#include <string>
#include <vector>

// The user's mailbox directory: MailPath joined with `mailbox`. With
// `create` it is made (with its parents) when missing. False for a mailbox
// text that would leave MailPath, an empty MailPath, or (with `create`) a
// directory that cannot be made.
bool ImapMailboxDirectory(const std::string& mailbox, std::string& dir, bool create);

// Splits a folder name into its components (empty components dropped).
// False when the name is refused (see above) or names no folder at all.
bool SplitFolderName(const std::string& name, std::vector<std::string>& parts);

// Whether one component of a folder name may name a folder (see above).
bool IsFolderComponent(const std::string& part);
// How the name of a folder that DELETE moved aside to remove it begins.
inline constexpr const char* kFolderAsidePrefix = ".tvrgone.";

// True for "inbox" in any case (one component).
bool IsInboxName(const std::string& name);

// Resolves `name` below `mailboxDir`: existing components in their spelling
// on disk, the rest as given. `exists` (when given) tells whether the whole
// path is an existing directory. False when the name is refused; `path` is
// then empty.
bool ResolveFolderPath(const std::string& mailboxDir, const std::string& name, std::string& path,
                       bool* exists = nullptr);

// The folder path of `name` in the mailbox of `mailbox`: the mailbox
// directory is created when missing, and so is the folder `inbox` (any
// case). False when the name is refused, the mailbox directory cannot be
// made, or the folder does not exist. `mailboxDir` (when given) receives
// the mailbox directory.
bool ImapFolderPath(const std::string& mailbox, const std::string& name, std::string& path,
                    std::string* mailboxDir = nullptr);

// True when the folder directory `path` is `folder` or lies below it (by
// the names alone).
bool FolderPathWithin(const std::string& path, const std::string& folder);

// True when `path` (which must exist) lies inside `mailboxDir` once symbolic
// links are resolved.
bool PathInsideMailbox(const std::string& mailboxDir, const std::string& path);
