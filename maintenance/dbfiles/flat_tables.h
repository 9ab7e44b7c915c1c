// The seven tables of the flat-file user database seen as raw record images,
// for the tools that work on the files without decoding every field (the
// reorganisation tool, the set-up library's existence tests): the base name,
// the record size, and how to read a record's key, domain and Id.
//
// Every record image starts with its Id (int32 little-endian at byte 0).
// Pure; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace dbfiles {

struct FlatTable {
  char mode;                 // the reorganisation tool's letter: U L R X P S D
  const char* base;          // "tvruser" ...
  int32_t recordSize;        // bytes of one record image
  bool hasDomain;            // users, lists, responders, executables, accounts
  std::string (*key)(const unsigned char* image);
  std::string (*domain)(const unsigned char* image);  // "" for tables without one
};

// The tables in the order U L R X P S D.
const std::vector<FlatTable>& FlatTables();
// The table of a base name, or null.
const FlatTable* FindFlatTable(const std::string& base);

int32_t ImageId(const unsigned char* image);
void SetImageId(unsigned char* image, int32_t id);

// "<dir>/<base>.dat" and ".idx".
std::string DataFile(const std::string& dir, const std::string& base);
std::string IndexFile(const std::string& dir, const std::string& base);
// `path` with its last character replaced by "$" ("tvruser.idx" ->
// "tvruser.id$"): where a file's replacement is written.
std::string DollarName(const std::string& path);

// Calls fn(image, offset) for each whole record of the open data file `fd`,
// from the start; a torn record at the end (an append cut short) is not a
// record. False when a read fails (fn may have been called for some).
bool ForEachImage(int fd, int32_t recordSize, const std::function<void(const unsigned char*, int64_t)>& fn);

}  // namespace dbfiles
