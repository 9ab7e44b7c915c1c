// Syncing a folder after new names were put into it, shared by the writers
// of this process.
//
// A message is on disk only once its folder's entry is: each writer syncs
// the folder after its rename. Writers that rename into one folder at once
// need not each sync it: a sync that starts after a writer's rename covers
// that rename, so a writer that comes while another's sync runs waits for
// the next one, which one of the waiting writers runs for all of them (ten
// APPEND sessions into one folder then make far fewer syncs than ten).
//
// Threads: any.
#pragma once

#include <string>

// Returns once every rename into `dir` made before the call is on disk;
// false when the sync that was to cover it failed.
bool SyncFolderShared(const std::string& dir);
