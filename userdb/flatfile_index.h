// The index files of the flat-file store and the helpers every table shares.
//
// An index (.idx) is a run of 55-byte entries, no header, sorted by key:
//   offset 0  char[51]  the first 50 characters of the record's key, NUL-terminated, zero-filled
//   offset 51 int32 LE  byte offset of the record in the data file
// Several entries may hold equal keys (the same user alias in two domains).
//
// Key order (KeyCompare): bytes compared as unsigned values after mapping
// a..z onto A..Z and nothing else; a text that is the beginning of another
// sorts first. Every comparison "ignoring case" of the store uses it.
//
// The index functions open the index by path and close it before they
// return (IndexFindIn and IndexInsertIn use one the caller holds open). They take no lock themselves: callers hold the table lock of
// userdb/flatfile_io.h (tools that rebuild an index do the same).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace userdb {

inline constexpr int32_t kIndexEntrySize = 55;
inline constexpr int32_t kIndexKeyWidth = 51;   // 50 characters and a NUL
inline constexpr int32_t kIndexKeyLength = 50;

// One index entry as read from the file (key always NUL-terminated).
struct IndexEntry {
  char key[kIndexKeyWidth];
  int32_t offset;
};
// Reads entry `number` of an open index; false on an error or past the end.
bool ReadIndexEntry(int fd, int64_t number, IndexEntry& entry);
// Decodes the kIndexEntrySize bytes of an entry as they lie in the file.
void DecodeIndexEntry(const unsigned char* in, IndexEntry& entry);

// <0, 0, >0; a text ends at its first NUL.
int KeyCompare(std::string_view a, std::string_view b);
inline bool KeyEqual(std::string_view a, std::string_view b) { return KeyCompare(a, b) == 0; }

// 0 when the two domain texts match. Whichever holds a "*" is the pattern
// ("*" alone matches everything, "*.example" every text ending so, "ex*"
// every text beginning so); without a "*", KeyCompare.
int CompareDomainPattern(std::string_view a, std::string_view b);

// Data-file offset of the n-th (from 0) entry whose key equals `key` (cut to
// 50 characters), or -1. Binary search while 15 or more entries remain, then
// a linear scan, as the index format's other writers expect.
int64_t IndexFind(std::string_view key, const std::string& indexPath, int n);
// The same in an index already open as `fd` that holds `entries` entries.
int64_t IndexFindIn(int fd, int64_t entries, std::string_view key, int n);
// The forms of the insert. The store refuses an empty key (a record without
// one is a deleted record); the installer and the reorganisation tool enter
// it all the same, so that an index rebuilt from a data file has one entry
// per record. The reorganisation tool's search starts one place higher (at
// the entry count rather than the last entry), which decides where a key
// goes among equal keys.
struct IndexInsertForm {
  bool allowEmptyKey = false;
  bool searchFromCount = false;
};
inline constexpr IndexInsertForm kStoreInsert{};
inline constexpr IndexInsertForm kInstallerInsert{.allowEmptyKey = true};
inline constexpr IndexInsertForm kReorgInsert{.allowEmptyKey = true, .searchFromCount = true};

// Adds an entry for `key` (cut to 50) and `offset`, keeping the order;
// creates the index when missing. An equal key goes after all equal entries
// when it is not lower than the last entry. False for an empty key (unless
// the form allows it) or when the index cannot be written.
bool IndexInsert(std::string_view key, int64_t offset, const std::string& indexPath,
                 IndexInsertForm form = kStoreInsert);
// The same in an index already open for reading and writing as `fd`. A
// failed insert leaves the entries as they were (the index grows by one
// entry before any entry moves, and is cut back when that fails).
bool IndexInsertIn(int fd, std::string_view key, int64_t offset, IndexInsertForm form = kStoreInsert);
// Removes the n-th entry equal to `key`; nothing when there is none.
void IndexRemove(std::string_view key, const std::string& indexPath, int n);

// The time part of every record Id: the UTC time `now` packed (year % 32,
// month, day, hour, minute, then shifted by five bits and OR-ed with the
// second masked to six bits). Positive.
int32_t RecordIdTime(int64_t now);

// A new record Id: the current UTC time packed (year % 32, month, day, hour,
// minute, then shifted by five bits and OR-ed with the second), raised in
// steps of 10 above the last Id issued. The last Id lives in
// "<directory>/tvrid.seq" (locked while it is read and written), so Ids stay
// unique and rising across threads, processes and restarts. None when that
// file cannot be opened, read or written (errno set; a process out of
// descriptors notes its shortage): an Id only this process knows of could
// be given to another record by another process, so a save without one
// stores nothing.
std::optional<int32_t> NewRecordId(const std::string& directory);

// For a tool that numbers many records of a table at once while it holds
// the table's lock (the compaction, whose Ids grow by 1): the first Id to
// give, the packed time now raised above the last Id issued; then, once
// they are numbered, the last one given, which the sequence remembers so
// that no save gives it again. None (false) when the sequence file cannot
// be used.
std::optional<int32_t> FirstRecordIdToNumber(const std::string& directory);
bool NoteRecordIdsNumbered(const std::string& directory, int32_t lastNumbered);

}  // namespace userdb
