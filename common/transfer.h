// What the administration tools see of the server machine through the
// control protocol: its dial-up entries, log files and drives, directory
// listings, files from an offset and file deletion (the server side, for
// GETSTREAM), and the two client routines that fetch a remote event log
// piece by piece into a local cache copy and delete it.
//
// Linux has one file tree: DRIVES answers one fixed drive "/" (type 3), and
// every path on the wire is a POSIX path. The server side trusts the path
// it is given: the control protocol only lets administrators ask.
//
// Answers are complete texts ending in "\r\n" (DeleteFileReply: "OK\r\n>" or
// "ERR\r\n>"). File results are POSIX descriptors owned by the caller, or -1.
// Threads: any; nothing here keeps state between calls.
#pragma once

#include <cstdint>
#include <string>

// One directory entry as the file-info line carries it.
struct FindRecord {
  int64_t size = 0;
  int32_t attributes = 0;  // FileAttribute... bits
  int32_t time = 0;        // DOS time word of the last write (local time)
  int32_t date = 0;        // DOS date word
  char name[256] = {0};
};

inline constexpr int32_t FileAttributeReadOnly = 0x1;
inline constexpr int32_t FileAttributeHidden = 0x2;
inline constexpr int32_t FileAttributeDirectory = 0x10;
inline constexpr int32_t FileAttributeArchive = 0x20;
// Set by the listing on a directory that holds entries passing its mask.
inline constexpr int32_t FileAttributeHasEntries = 0x1000;

// Drive type codes.
inline constexpr int32_t DriveTypeRemovable = 2;
inline constexpr int32_t DriveTypeFixed = 3;

// --- Server side --------------------------------------------------------------

// An argument as these routines read it: blanks at its start skipped, cut at
// the first CR or LF.
std::string TransferArgument(const std::string& arg);

// RASENTRY: "name|name|...\r\n" of the dial-up phone book, "|\r\n" when empty.
std::string ListRasEntries();
// LOGS: `arg` is a decimal mask; bit 1 the SMTP logs ("s*.txt" in LogPath),
// bit 2 POP3 ("p*.txt"), bit 4 IMAP4 ("i*.txt"), in that order, each name
// followed by "|"; "|\r\n" when none.
std::string ListLogFiles(const std::string& arg);
// DRIVES: "/3|\r\n".
std::string ListDrives();
// DIREC: `arg` is "pattern|mask" (pattern: a path whose last part may hold
// wildcards). Writes one file-info line per entry into the listing file
// `listingPath` (created or emptied, mode 0600) and returns it open for
// reading at its start; -1 when it cannot be created. "." and ".." are left
// out; with a non-zero mask, entries whose attributes share no bit with it.
int WriteDirectoryListing(const std::string& arg, const std::string& listingPath);
// "%s|%ld|%ld|%ld|%ld\r\n": name, attributes, size, time word, date word.
std::string FormatFileInfoLine(const FindRecord& rec);
// Reads a file-info line back (CRLF optional); false when it has fewer than
// five fields. The record is zeroed first.
bool ParseFileInfoLine(const std::string& line, FindRecord& rec);
// FILE: `arg` is "path|offset"; the file open for reading at the offset, at
// its end when the offset is negative or beyond it; -1 when it cannot be
// opened (or is not a regular file).
int OpenFileAtOffset(const std::string& arg);
// DELFILE: `arg` is a path; "OK\r\n>" when the file was deleted, else "ERR\r\n>".
std::string DeleteFileReply(const std::string& arg);

// --- Client side ----------------------------------------------------------------

// Deletes the log `logName` (a file name in the server's LogPath). With a
// control socket (> 0): the local cache copy is deleted and
// "GETSTREAM DELFILE <LogPath>/<logName>\r\n" is sent; true unless the
// answer holds "ERR" (no answer at all counts as failure). Without one, the
// file in the local LogPath is deleted.
bool DeleteRemoteLogFile(const std::string& logName, int sock, const std::string& host);

// Appends the part of the remote log not fetched yet to its cache copy
// "<CachePath>/<host>.<logName>" (CachePath read again from the control
// Parameters key): asks "GETSTREAM FILE <LogPath>/<logName>|<size of the
// copy>\r\n" and appends what arrives up to "\r\n.\r\n", or until nothing
// more arrives within `waitMs`. What arrived is kept when the end marker
// never comes; the next fetch asks from there. Returns 1 and sets
// `localName`; 0 when the copy cannot be opened or the request not sent.
int FetchRemoteLogFile(const std::string& logName, int sock, const std::string& host, std::string& localName,
                       int waitMs = 2000);
