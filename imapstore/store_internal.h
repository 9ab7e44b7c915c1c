// Helpers the folder store, search and fetch share; not part of the
// module's interface.
#pragma once

#include <cstdint>
#include <string>

// The directory of the session's selected folder, held open; null when
// none is selected or it is no longer the folder of the session's table
// (ImapCheckSelectedFolder, which notes a folder changed or gone).
#include <memory>
struct ImapStoreSession;
class FolderDir;
std::shared_ptr<const FolderDir> SelectedFolder(ImapStoreSession& session);

// True when the selected folder may not be changed (EXAMINE, read-only).
bool SelectedFolderReadOnly(const ImapStoreSession& session);

// Names of the subfolders of a directory: real directories only (no
// symbolic links), only names that may be folders (IsFolderComponent), in
// name order.
#include <vector>
std::vector<std::string> ListSubfolders(const std::string& dir);

// The directory part of a path.
std::string DirectoryOf(const std::string& path);

// A table entry for the message file `path` (base name, mask and UID from
// its name; size and time from the file).
struct MessageTableEntry;
void EntryFromPath(const std::string& path, MessageTableEntry& entry, int rotation);

// Runs `visit` on every message of the set: with a selected folder over the
// session's table (sequence numbers, or UIDs with `uid`), else (UID forms
// only) over every message of the mailbox, each with sequence number 1.
// False when no folder can be worked on (a selected folder that is gone, a
// plain form without one, no mailbox directory) or `visit` returns false.
// `finder` (when given) is the command's, over the selected folder: the
// folder is taken from it instead of being checked again. Outside a
// selected folder each message comes with the folder it was found in.
#include <functional>
class MessageSet;
class MessageFinder;
using MessageVisitor =
    std::function<bool(const FolderDir& folder, MessageTableEntry& entry, uint32_t sequence)>;
bool ForEachMessage(ImapStoreSession& session, const MessageSet& set, bool uid, const MessageVisitor& visit,
                    MessageFinder* finder = nullptr);
