// Read access to a table of the flat-file store with its files kept open
// between look-ups. A message passes through several look-ups of the same
// few tables; opening, locking and checking both files each time was most
// of the system calls a message cost.
//
// The process keeps a small pool of open (data file, index) pairs per
// table. A TableReader takes one pair for itself, so no two threads ever
// share an open file (flock() locks belong to the open file: a shared one
// would let one thread's unlock end another's lock). Each look-up still
// takes the table lock of userdb/flatfile_io.h and, under it, checks with
// one stat() per file that the name still leads to the open file; a file
// the maintenance tools renamed over it, or that was removed and made
// again, is opened afresh. Contents are never cached: every record and
// index entry is read from the file under the lock, so what another
// process wrote before the lock was granted is seen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace userdb {

class TableReader {
 public:
  TableReader();
  ~TableReader();
  TableReader(const TableReader&) = delete;
  TableReader& operator=(const TableReader&) = delete;

  // Shared lock on "<table>.dat" and, when `lockIndex`, on "<table>.idx"
  // (the index is covered by the data file's lock; its own lock only makes
  // a tool that holds the index alone be waited for). False when either
  // file cannot be opened or locked.
  bool Open(const std::string& table, bool lockIndex);

  int dat() const;
  int idx() const;
  // Whole entries in the index as it stood when the lock was granted.
  int64_t indexEntries() const { return entries_; }

  struct Files;

 private:
  void Release(bool keep);

  std::string table_;
  std::unique_ptr<Files> files_;
  bool indexLocked_ = false;
  int64_t entries_ = 0;
};

}  // namespace userdb
