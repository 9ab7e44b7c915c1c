// Reading every name of a directory at once, as fast as the file system
// lets a cold directory be read.
//
// A directory of 100,000 files that is not in memory costs a few hundred
// milliseconds to list with one reader, nearly all of it waiting for the
// disk one block at a time. On ext4 a large directory is a hash tree and
// the position of each entry is its hash, so several readers, each started
// at its own hash range on a descriptor of its own, read the tree's blocks
// at once; the names come back in the same order as from one reader.
// Everything else (other file systems, small or unindexed directories, a
// kernel that refuses the positions) is read by one plain reader.
//
// The promise is readdir's: a name that is in the directory all the while
// is listed exactly once; a name added, removed or renamed meanwhile is
// listed at most once under that name (the file may show under its old and
// its new name, or under neither, as readdir allows). "." and ".." are
// listed like any other name.
//
// Threads: any; a parallel read takes up to `readers` - 1 threads from the
// process's budget of disk-waiting threads (io_workers.h), reads with its
// caller's thread too, and joins them all before it returns. With the
// budget spent the caller reads every range itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct DirectoryName {
  std::string name;
  uint64_t inode = 0;
  unsigned char type = 0;  // DT_* as the file system reported it (DT_UNKNOWN: look at the file)
};

struct DirectoryReading {
  // Directories of at least this size (st_size) on ext4 are read in
  // parallel; below it, one reader is as quick.
  uint64_t parallelFromBytes = 1u << 20;
  // At most this many readers (and threads) for one directory.
  unsigned readers = 8;
};

// Appends the names of the open directory `dirFd` to `out` (cleared first).
// The directory is read through descriptors of its own, so `dirFd`'s
// position is left as it was. False (errno set, `out` empty) when the
// directory cannot be read. `readersUsed` (when given) receives how many
// threads read it: 1 when the directory was read by one plain reader or by
// the caller alone.
bool ReadDirectoryNames(int dirFd, std::vector<DirectoryName>& out, const DirectoryReading& how = {},
                        unsigned* readersUsed = nullptr);

// How many times this process has called ReadDirectoryNames: a statistic,
// by which tests count the readings a piece of work costs.
uint64_t DirectoryReadingsMade();

}  // namespace platform
