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
// the time as the scan saw it. A scan is therefore trusted only when the
// directory had not changed for a while before the scan began (by the real
// clock, whatever clock a test sets).
//
// The last scan of a folder is kept even when it is not trusted or the
// folder changed since: a message file's name says all about it that cannot
// change, so the next scan takes the size and time of every name it knows
// from there and asks the file system only about new names.
//
// The kept tables are shared, never copied: every session holds the one
// immutable table (MessageTable) until the folder changes.
//
// Threads: any; the cache has its own lock.
#pragma once

#include <cstdint>
#include <string>

#include "imapstore/store_types.h"

struct CachedFolderScan {
  MessageTable table;  // shared
  std::string attributeFile;
  int32_t attributes = 0;
  int32_t unseen = 0;  // messages without \Seen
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

// The kept scan of `folderPath` when it is trusted and its stamp is still
// `stamp`. Otherwise false, with `last` (when given) set to the last scan
// kept of the folder, if any (its names' sizes and times still hold).
bool FindCachedScan(const std::string& folderPath, const FolderStamp& stamp, CachedFolderScan& scan,
                    CachedFolderScan* last = nullptr);
// Keeps a scan taken at `startedNs` of a directory stamped `stamp` before
// it. It is trusted when the directory still has that stamp and had it a
// while before the scan began.
void KeepCachedScan(const std::string& folderPath, const FolderStamp& stamp, int64_t startedNs,
                    const CachedFolderScan& scan);
// Forgets every kept scan (tests).
void ClearCachedScans();
