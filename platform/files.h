// File helpers every module shares: the one way a file is written so that a
// reader never sees it half-written.
#pragma once

#include <string>

namespace platform {

// Writes `data` to a temporary file in the same directory (a name that starts
// with ".tmp." so no reader's wildcard takes it), fsyncs it, sets `mode`,
// renames it over `path` and fsyncs the directory. On any failure the
// temporary file is removed, `path` is unchanged, false is returned and
// `err` (when given) names the step and errno.
bool WriteFileAtomic(const std::string& path, const std::string& data, unsigned mode = 0644,
                     std::string* err = nullptr);

// Reads a whole file; false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string& out);

// fsync of a file or directory by path; false on failure.
bool SyncPath(const std::string& path);

// Free bytes on the file system holding `path`, or -1.
long long FreeDiskBytes(const std::string& path);

// Writes all `size` bytes to `fd`, going on after partial writes and EINTR.
// False (errno set) on failure; what was written before stays written.
bool WriteAll(int fd, const void* data, size_t size);

// An exclusive flock() on the file `path` (created 0644 when missing), held
// until the object is destroyed: one read-modify-write at a time across
// processes. Meant for a lock file of its own when the guarded file is
// replaced by rename. Waits until the lock is granted (EINTR is retried).
// ok() is false, errno from open(), when the lock file cannot be opened.
// flock() locks belong to the open file, so two objects in one process also
// exclude each other.
class ExclusiveFileLock {
 public:
  explicit ExclusiveFileLock(const std::string& path);
  ~ExclusiveFileLock();
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Test seam: makes a coming file operation fail as a full or broken disk
// would. The `skip`+1-th operation of kind `step` in this process (through
// WriteFileAtomic or WriteAll) fails with `err`; later ones succeed again.
// Process-wide; tests set it, run the code under test and clear it.
enum class FileFault { None, Create, Write, Sync, Rename };
void SetFileFaultForTest(FileFault step, int err, int skip = 0);
void ClearFileFaultForTest();

}  // namespace platform
