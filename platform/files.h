// The one I/O path for files: every module opens, writes, syncs, renames
// and copies files through these helpers, so that
//   - a descriptor is owned by exactly one object and closed exactly once
//     (UniqueFd), also on early returns;
//   - a write is always whole or reported as failed (WriteAll retries short
//     writes and EINTR);
//   - a file that readers scan for is never seen half-written
//     (WriteFileAtomic, RenameNoReplace after a sync);
//   - tests can make any of these steps fail as a full or broken disk
//     would (the fault seam at the end), without resource-limit tricks.
//
// Failure is a return value (false, or an empty UniqueFd) with errno set
// by the failing call; nothing here logs or throws. Every call may be made
// from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform {

// An owning file descriptor: closes on destruction, move-only. -1 = none.
class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives up ownership; the caller closes the descriptor.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor (errors ignored) and takes `fd`.
  void reset(int fd = -1) noexcept;
  // Closes now and reports close()'s verdict: a file whose data must be on
  // disk checks it (some file systems report a lost write only here).
  // True when nothing was held.
  bool Close() noexcept;

 private:
  int fd_ = -1;
};

// open(2) with O_CLOEXEC added; an empty object (errno set) on failure. An
// open that may create the file (O_CREAT) is the seam's Create step.
UniqueFd OpenFile(const std::string& path, int flags, unsigned mode = 0600);

// OpenFile for a file that lies below `folder` (a folder of the home whose
// files records name): no symbolic link below `folder` is followed, in the
// folders on the way nor in the file's own name, so a link put there after
// the name was judged leads nowhere - ELOOP, or ENOTDIR where a link stands
// for a folder. `folder` itself may be reached through links. EXDEV when
// `path` does not lie below `folder` as both are written or climbs out
// with "..", EISDIR when it is `folder` itself. The seam's Open or Create
// step, as OpenFile.
UniqueFd OpenFileBelow(const std::string& folder, const std::string& path, int flags, unsigned mode = 0600);

// A new, empty file with a unique name "<dir>/<prefix>XXXXXX" (read/write,
// 0600), made exclusively; `name` receives its path. Used for files that
// must not match any reader's wildcard until they are complete (start the
// prefix with "."). The seam's Create step.
UniqueFd CreateUniqueFile(const std::string& dir, const std::string& prefix, std::string& name);

// A new, empty file in the folder `dir` that has no name yet (O_TMPFILE,
// read/write, 0600): no reader can meet it, it goes with its descriptor
// unless NameUnnamedFile names it, and making it leaves the folder's
// entries - and so the folder's own status - as they were. Empty with errno
// EOPNOTSUPP where the file system (or a system without /proc) cannot make
// or later name one: the caller then writes a hidden named file instead.
// The seam's Create step (its path: `dir`).
UniqueFd CreateUnnamedFile(const std::string& dir);

// Gives the file of CreateUnnamedFile the name `to` (in its folder) only
// when `to` does not exist: false with errno EEXIST when it does. The
// seam's Rename step.
bool NameUnnamedFile(int fd, const std::string& to);

// Writes all `size` bytes to `fd`, going on after partial writes and EINTR.
// False (errno set) on failure; what was written before stays written.
bool WriteAll(int fd, const void* data, size_t size);
inline bool WriteAll(int fd, std::string_view data) { return WriteAll(fd, data.data(), data.size()); }

// pwrite(2) of all `size` bytes at `offset`, going on after partial writes
// and EINTR; the descriptor's position does not move. False (errno set) on
// failure. The seam's Write step.
bool WriteAllAt(int fd, const void* data, size_t size, off_t offset);

// pread(2) of exactly `size` bytes at `offset` (EINTR and short reads
// retried). False on a read error, or with errno ENODATA when the file ends
// first.
bool ReadAllAt(int fd, void* buffer, size_t size, off_t offset);

// Makes `fd` at least `size` bytes long with every block allocated
// (posix_fallocate), so that later writes inside it cannot meet a full
// disk. False (errno set) when the room is not there. The seam's Write step.
bool AllocateFile(int fd, off_t size);

// Reads up to `size` bytes from the current position (short reads retried
// until end of file) into `out`; shorter only at end of file. False on a
// read error (`out` then empty).
bool ReadUpTo(int fd, std::string& out, size_t size);

// pread(2) of only what is already in memory (EINTR retried): a range not
// all in memory comes back short, or -1 with errno EAGAIN when none of it
// is. -1 with EOPNOTSUPP when the file system cannot tell; what that means
// (wait, or take it as waiting) is the caller's choice.
ssize_t ReadAtNoWait(int fd, void* buffer, size_t size, off_t offset);

// Copies the bytes of `source` from `offset` to its end (read with pread,
// so the source position does not move) to `target` at its current
// position. False when a read or a write fails. `copied` (when given)
// receives the bytes written.
bool CopyFileData(int source, int64_t offset, int target, int64_t* copied = nullptr);

// fsync of an open file (the seam's Sync step).
bool SyncFile(int fd);

// rename(2), replacing `to` (the seam's Rename step).
bool RenameFile(const std::string& from, const std::string& to);

// Renames `from` to `to` only when `to` does not exist: false with errno
// EEXIST when it does, so two writers never take one name (rename with
// RENAME_NOREPLACE; link + unlink on file systems without it). The seam's
// Rename step.
bool RenameNoReplace(const std::string& from, const std::string& to);

// RenameNoReplace without the fallback: false with errno EINVAL (or ENOSYS)
// on a file system without RENAME_NOREPLACE (NFS, many FUSE mounts). For a
// caller whose source may be renamed by another writer at the same time:
// link + unlink lets two such renames both succeed, leaving two names, so
// it must fall back under a lock of its own. The seam's Rename step.
bool RenameExclusive(const std::string& from, const std::string& to);
// The same for two names of the directory `dirFd` (held open).
bool RenameExclusiveAt(int dirFd, const std::string& from, const std::string& to);

// Appends `data` to the file at `path` (created with `mode` when missing)
// in one write with O_APPEND, so concurrent appenders never interleave
// within an entry. False when the file cannot be opened or written.
bool AppendToFile(const std::string& path, std::string_view data, unsigned mode = 0644);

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

// The path open descriptor `fd` names now (from /proc/self/fd), or "".
std::string DescriptorPath(int fd);

// Free bytes on the file system holding `path`, or -1.
long long FreeDiskBytes(const std::string& path);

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
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;
  bool ok() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// Test seam: makes a coming file operation fail as a full or broken disk,
// or a process out of descriptors, would. The `skip`+1-th operation of kind
// `step` in this process fails with `err` (noted as a shortage when it is
// one: platform/shortage.h); later ones succeed again. With `pathPart` only
// operations on files whose path holds that text count (descriptors are
// looked up in /proc/self/fd), so a log line written meanwhile does not
// take the fault.
// Steps: Open (OpenFile without O_CREAT), Create (OpenFile with O_CREAT,
// CreateUniqueFile, CreateUnnamedFile, WriteFileAtomic), Write (each write
// of WriteAll and WriteAllAt, AllocateFile), Sync (SyncFile,
// WriteFileAtomic), Rename (RenameFile, RenameNoReplace, NameUnnamedFile,
// WriteFileAtomic), Read (each ReadUpTo).
// Process-wide; tests set it, run the code under test and clear it.
enum class FileFault { None, Create, Write, Sync, Rename, Open, Read };
void SetFileFaultForTest(FileFault step, int err, int skip = 0, const std::string& pathPart = "");
void ClearFileFaultForTest();

// Test seam: `hook` runs just before every Create and Rename step, with the
// path the step is about to create (for a rename: its target), on the
// calling thread. A test uses it to let "another writer" take a name at the
// worst moment. Empty `hook`: none. Process-wide, like the fault.
void SetFileHookForTest(std::function<void(FileFault step, const std::string& path)> hook);

// Test seam: with `lacking`, every rename without replacing behaves as on a
// file system without RENAME_NOREPLACE (EINVAL), so the fallbacks run.
// Process-wide, like the fault.
void SetNoReplaceRenameLackingForTest(bool lacking);

}  // namespace platform
