// How DELETE takes an emptied folder out of its parent, and what a start
// does with what a crash left of that.
//
// The folder is moved aside within its parent, to a hidden name that no
// listing shows and no other writer uses (".tvrgone.<pid>.<n>.<name>", the
// folder's own name left off where it would not fit), in one rename that
// takes whatever the name leads to at that moment; it is removed there only
// when what was moved is the directory DELETE holds and it is still empty,
// and anything else is put back under its name. From before the rename
// until the folder is gone or put back, DELETE holds it (an exclusive
// flock() on the directory, which ends with its holder, a crash too).
//
// A crash between the rename and the removal leaves the hidden folder. The
// service removes every one nobody holds once it has started, beside its
// sessions (SweepLeftFolders): a folder held is a DELETE at work, passed
// over. One that holds messages (a
// message that arrived while DELETE ran) is put back under its name rather
// than lose them. When another folder took the name meanwhile, what the one
// put back holds joins it: its messages keep their names where the folder
// has none of the same name and take new ones past every name it gave
// otherwise (its UIDVALIDITY given anew when a kept name lies below one it
// gave), its subfolders move in where the name is free, and the rest stays
// hidden for the next start to try again.
//
// Threads: any.
#pragma once

#include <string>

#include "imapstore/folder_dir.h"
#include "imapstore/folder_store.h"

// Removes the emptied folder directory `dir` from its parent when the name
// it was opened under still leads to it (see above). False when it stays:
// the name leads elsewhere, or something arrived in it.
bool RemoveHeldFolder(const FolderDir& dir);

// Whether the directory `dir` was removed (by whoever).
bool FolderRemoved(const FolderDir& dir);

// Runs the test hook (folder_store.h, SetFolderRemovalHookForTest).
void RunFolderRemovalHook(const std::string& folderPath, FolderRemovalStep step);
