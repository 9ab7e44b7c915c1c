// Whether the disk holds room for another message, asked before a client
// sends one: while the spool or the mail folder is (nearly) full, MAIL and
// RCPT are answered 452 (insufficient system storage, RFC 5321), so the
// client keeps its message and tries later rather than send it all for a
// refusal at its end.
//
// The free space is looked at with statvfs at most once per kRoomRecheckMs
// for each folder (MAIL and RCPT are on the path of every message); a
// probe installed with SetFreeSpaceProbe (smtp/housekeeping.h) is asked
// every time.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int64_t kRoomRecheckMs = 1000;

// Below this many free bytes a folder counts as full.
inline constexpr int64_t kMinRoomForMail = int64_t{2} << 20;

// Bytes available to the service on the file system of `path` (the
// installed probe, else statvfs, uncached); negative when unknown.
int64_t FreeBytesAt(const std::string& path);

// True unless TempPath or MailPath has less than kMinRoomForMail plus
// `announcedSize` (the SIZE a client declared, or 0) bytes free. A folder
// whose free space cannot be read does not refuse anything.
bool MailStoreHasRoom(int64_t announcedSize);
