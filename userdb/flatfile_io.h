// File access of the flat-file store: an open file that holds a flock()
// for as long as it lives, and whole positioned reads and writes. Files are
// opened and written through platform's file layer (platform/files.h), so
// its fault seam reaches the store as it reaches every other writer.
//
// How the store shares its files: every operation on a table holds a lock on
// the table's data file (.dat) for the whole operation — shared for reads,
// exclusive for anything that writes the data file or the index. The index
// (.idx) is only touched under that lock, so no reader ever sees an index
// whose entries are being moved. List member and file rows are locked on
// their own file. flock() locks belong to the open file, so they order the
// threads of one process as well as separate processes; tools that write
// the files directly (installer, reorganisation, converter) take the same
// locks through this header.
//
// Files the store creates are readable by their owner only (0600): the data
// files hold scrambled passwords, and the scramble is no protection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/files.h"

namespace userdb {

inline constexpr unsigned kStoreFileMode = 0600;

class LockedFile {
 public:
  enum class Lock { Shared, Exclusive };

  LockedFile() = default;
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // Opens `path` with open(2) `flags` (O_CREAT creates it 0600) and waits
  // for the lock; when the file was replaced by another under that name
  // meanwhile, the new one is opened and locked instead. False when it
  // cannot be opened or locked. With `below`, the file is opened as
  // platform::OpenFileBelow opens it: no link below that folder is
  // followed.
  bool Open(const std::string& path, int flags, Lock lock, const std::string& below = std::string());
  void Close();

  int fd() const { return fd_.get(); }
  bool is_open() const { return static_cast<bool>(fd_); }
  // Size in bytes, or -1.
  int64_t Size() const;

 private:
  platform::UniqueFd fd_;  // closing it releases the lock
};

// Reads exactly `n` bytes at `offset`; false on an error (errno set) or a
// short read, the end of the file (errno 0).
bool ReadExact(int fd, void* buf, size_t n, int64_t offset);
// Writes all `n` bytes at `offset` (platform::WriteAll); false on any
// failure. The descriptor's position moves: descriptors of the store are
// never shared between threads.
bool WriteExact(int fd, const void* buf, size_t n, int64_t offset);

}  // namespace userdb
