// The headers of messages read lately, kept once per process, so a FETCH of
// every header or a SEARCH on header fields over a folder that was read
// before opens no message file.
//
// A message file never changes once it is in place (flags change its name,
// not its text), so a header stays true for the message named by its folder
// and base name for as long as the file's size and time are the ones the
// session's table knows; any other size or time is another message.
//
// Kept per folder, so that a scan of a whole folder finds all it read last
// time: when the bound is reached, the folders used least recently go first,
// whole; a folder that alone fills the bound keeps the headers it has and
// takes no more (a scan then still finds most of them, where a shared
// least-recently-used list would have dropped each before it was asked for
// again). A header above a size limit is never kept.
//
// Threads: any; the cache has its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imapstore/store_types.h"

struct CachedHeader {
  std::string header;     // the header with its empty line, as MessageReader::header()
  int64_t bodyStart = 0;  // offset of the body in the message text
  int64_t size = 0;       // bytes of message text (the file less a scramble marker)
};

// The kept header of the message `entry` of folder directory `folder`, or null.
std::shared_ptr<const CachedHeader> FindCachedHeader(const std::string& folder, const MessageTableEntry& entry);
// A header read from a message's file in the form the cache keeps, or null
// when it is not one the cache would keep (cut short, or above the limit).
std::shared_ptr<const CachedHeader> MakeCachedHeader(const std::string& header, int64_t bodyStart, int64_t size);
// Keeps a header read from the message's file.
void KeepCachedHeader(const std::string& folder, const MessageTableEntry& entry, const std::string& header,
                      int64_t bodyStart, int64_t size);
void KeepCachedHeader(const std::string& folder, const MessageTableEntry& entry,
                      std::shared_ptr<const CachedHeader> header);
// Forgets every header (tests).
void ClearCachedHeaders();
