// The scans of folders whose directories have not changed, kept once per
// process for every session that opens them.
//
// A message file never changes once it is in place: new messages arrive by
// rename, flag changes rename, removals unlink - and each of these changes
// the folder directory's modification time. So a scan stays true for as
// long as the directory's identity and modification time stay as they were
// when it was taken, and SELECT of a folder nobody changed costs one stat
// instead of one per message.
//
// One trap: a directory's time advances in clock ticks, so a change that
// follows a scan within the same tick as the change before it would leave
// the time as the scan saw it. A scan is therefore kept only when the
// directory had not changed for a while before the scan began (by the real
// clock, whatever clock a test sets).
//
// Threads: any; the cache has its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imapstore/store_types.h"

struct CachedFolderScan {
  std::vector<MessageTableEntry> table;
  std::string attributeFile;
  int32_t attributes = 0;
};

// The identity and modification time of a folder directory.
struct FolderStamp {
  uint64_t device = 0, inode = 0;
  int64_t seconds = 0, nanoseconds = 0;
  bool operator==(const FolderStamp&) const = default;
};

// False when the directory cannot be looked at.
bool ReadFolderStamp(const std::string& folderPath, FolderStamp& stamp);
// The real time now, in nanoseconds since 1970.
int64_t FolderStampClockNs();

// The kept scan of `folderPath` when its stamp is still `stamp`.
bool FindCachedScan(const std::string& folderPath, const FolderStamp& stamp, CachedFolderScan& scan);
// Keeps a scan taken at `startedNs` of a directory stamped `stamp` before
// and after it (a scan the directory changed under is not kept, nor one
// of a directory changed shortly before the scan began).
void KeepCachedScan(const std::string& folderPath, const FolderStamp& stamp, int64_t startedNs,
                    const CachedFolderScan& scan);
// Forgets every kept scan (tests).
void ClearCachedScans();
