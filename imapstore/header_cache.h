// The headers of messages read lately, kept once per process, so a FETCH of
// every header or a SEARCH on header fields over a folder that was read
// before opens no message file.
//
// A header is kept for one message as the store names it: the folder (its
// directory and the UIDVALIDITY the store gave it), the message's base name
// in it, and its file (inode, size and time). The store never gives a base
// name twice under one UIDVALIDITY, and a message file never changes once it
// is in place (flags change its name, not its text), so a kept header is
// the message's for as long as all of these agree. The same directory under
// another UIDVALIDITY is another folder (made again, another renamed onto
// it, turned at the wrap of the names' year field): the first look with the
// newer value drops what was kept under the older one; a look with an
// older value (a session whose view no longer holds) finds and keeps
// nothing. A file put under a message's name by other means has another
// inode.
//
// A kept header goes with its message: EXPUNGE forgets what it removes, a
// scan forgets what it finds gone since the scan before, DELETE and RENAME
// forget the folder's. What goes without any of them seeing it (a folder
// scanned too seldom for its last scan to be kept) is dropped when the
// folder reaches its bound.
//
// Bounds: one in all and one per folder, so that no folder crowds out the
// others. When the bound of all is reached, the folders used least recently
// go first, whole. A folder at its own bound first drops the headers of its
// messages that are gone (one reading of its names, made again only after
// a fair share of its bound was asked for in vain); a folder full of
// messages that are all still there takes no more: a scan of the whole
// folder then still finds most of them, where a least-recently-used order
// would have dropped each before it was asked for again. A header above a
// size limit is never kept.
//
// Threads: any; the cache has its own lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imapstore/store_types.h"

struct CachedHeader {
  std::string header;     // the header with its empty line, as MessageReader::header()
  int64_t bodyStart = 0;  // offset of the body in the message text
  int64_t size = 0;       // bytes of message text (the file less a scramble marker)
};

// The kept header of the message `entry` of the folder directory `folder`
// whose UIDVALIDITY is `uidValidity`, or null. Nothing is kept or found
// under an empty folder or UIDVALIDITY 0 (a message looked up outside a
// selected folder).
std::shared_ptr<const CachedHeader> FindCachedHeader(const std::string& folder, uint32_t uidValidity,
                                                     const MessageTableEntry& entry);
// A header read from a message's file in the form the cache keeps, or null
// when it is not one the cache would keep (cut short, or above the limit).
std::shared_ptr<const CachedHeader> MakeCachedHeader(const std::string& header, int64_t bodyStart, int64_t size);
// Keeps a header read from the message's file.
void KeepCachedHeader(const std::string& folder, uint32_t uidValidity, const MessageTableEntry& entry,
                      const std::string& header, int64_t bodyStart, int64_t size);
void KeepCachedHeader(const std::string& folder, uint32_t uidValidity, const MessageTableEntry& entry,
                      std::shared_ptr<const CachedHeader> header);

// The messages of `baseNames` left the folder: their headers go.
void ForgetCachedHeaders(const std::string& folder, const std::vector<std::string>& baseNames);
// The folder directory `folder` and every folder below it are gone or
// moved: their headers go.
void ForgetCachedFolderHeaders(const std::string& folder);

// What the cache holds, in all or of one folder.
struct HeaderCacheFigures {
  size_t headers = 0;
  size_t bytes = 0;  // the headers with what keeping each costs
};
HeaderCacheFigures CachedHeaderFigures();
HeaderCacheFigures CachedHeaderFigures(const std::string& folder);
// The bounds of all and of each folder, in bytes as the figures count
// them; 0 puts back the built-in one (tests set small ones).
void SetHeaderCacheBounds(size_t all, size_t perFolder);
// Forgets every header (tests).
void ClearCachedHeaders();
