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
// Sessions that scan a changed folder at once share its readings too (64
// sessions with a large folder selected all rescan it when one message
// arrives): a scan that finds another's reading of the folder under way
// waits for it to end, and every scan that waited meanwhile takes the one
// next reading, made by one of them. The next reading, not the one under
// way: that one may have read the directory before a change a waiting
// session was told of.
//
// Threads: any; the cache has its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imapstore/store_types.h"

struct CachedFolderScan {
  MessageTable table;  // shared
  std::string attributeFile;
  int32_t attributes = 0;
  int32_t unseen = 0;  // messages without \Seen
  // The folder's identity the scan was read under: its UIDs' rotation, and
  // its UIDVALIDITY (0: not known). A scan serves only a look under the
  // same identity, and only a scan of the same folder lends its sizes and
  // times to the next: another folder made under the name may hold other
  // files under the same names.
  int rotation = 0;
  uint32_t uidValidity = 0;
  // Files of message names in the folder that an earlier scan found to be
  // no stored message (common/stored_message.h), left out of `table`: the
  // next scan leaves them out too while their names lead to the same files.
  std::vector<MessageTableEntry> unserved;
};

// The identity and modification time of a folder directory.
struct FolderStamp {
  uint64_t device = 0, inode = 0;
  int64_t seconds = 0, nanoseconds = 0;
  bool operator==(const FolderStamp&) const = default;
};

// False when the directory cannot be looked at.
bool ReadFolderStamp(const std::string& folderPath, FolderStamp& stamp);
// The same of a directory held open.
bool ReadFolderStamp(int dirFd, FolderStamp& stamp);
// The real time now, in nanoseconds since 1970.
int64_t FolderStampClockNs();
// Whether a reading of a directory stamped `stamp` that began at
// `startedNs` shows in the directory's time every change made after it
// began: the directory had not changed for a while before (its time advances
// in ticks that may be as long as seconds on some file systems).
bool FolderStampSettled(const FolderStamp& stamp, int64_t startedNs);

// The kept scan of `folderPath` when it is trusted and its stamp is still
// `stamp`. Otherwise false, with `last` (when given) set to the last scan
// kept of the folder, if any (its names' sizes and times still hold).
bool FindCachedScan(const std::string& folderPath, const FolderStamp& stamp, CachedFolderScan& scan,
                    CachedFolderScan* last = nullptr);
// The last scan kept of `folderPath`, trusted or not; false when none is.
bool FindLastScan(const std::string& folderPath, CachedFolderScan& scan);
// Keeps a scan taken at `startedNs` of a directory stamped `stamp` before
// it. It is trusted when the directory still has that stamp and had it a
// while before the scan began.
void KeepCachedScan(const std::string& folderPath, const FolderStamp& stamp, int64_t startedNs,
                    const CachedFolderScan& scan);
// Forgets the scans of the folder directory `folderPath` and of every
// folder below it (gone or moved).
void ForgetCachedScans(const std::string& folderPath);
// Forgets every kept scan (tests).
void ClearCachedScans();

// Whether `table` is the folder `folderPath` as it is now: the kept scan of
// the folder is trusted and the directory unchanged since, and `table` is
// that scan as it was taken. Every message of such a table has its file
// under the name the table knows, so a command over it needs not look for
// each one.
bool ScanIsCurrent(const std::string& folderPath, const MessageTable& table);

// The scan of `folderPath` that `read` makes, in a reading shared with the
// other scans of the folder that wait for one (above): `read` runs in one
// of them (maybe not this one), after every one of them asked. The scan's
// outcome is `read`'s.
bool ShareFolderReading(const std::string& folderPath, const std::function<bool(CachedFolderScan&)>& read,
                        CachedFolderScan& scan);
// How many scans of `folderPath` wait for another one's reading now (tests).
size_t ScansWaitingForReading(const std::string& folderPath);
// Test seam: `hook` runs in the scan that is about to make a shared
// reading, before it reads (null: none).
void SetFolderReadingHookForTest(std::function<void(const std::string& folderPath)> hook);
