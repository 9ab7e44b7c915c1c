#include "platform/directory_names.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/io_workers.h"
#include "platform/shortage.h"

namespace platform {
namespace {

constexpr long kExt4Magic = 0xEF53;
constexpr size_t kSmallBuffer = 32 * 1024;
constexpr size_t kLargeBuffer = 1 << 20;
constexpr uint64_t kNoEnd = UINT64_MAX;

std::atomic<uint64_t> g_readings{0};

// What getdents64 writes: fixed fields, then the name with its NUL.
struct RawEntry {
  uint64_t d_ino;
  int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

UniqueFd OpenAgain(int dirFd) {
  return UniqueFd(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Reads from `fd`'s position to the end, or, with `end` given, up to the
// first entry whose position is `end` or beyond. An entry's position is the
// cookie that seeks to it: the previous record's d_off, or `start` (the
// descriptor's position) for the first one read.
bool ReadRange(int fd, uint64_t start, uint64_t end, size_t bufferSize, std::vector<DirectoryName>& out) {
  std::unique_ptr<char[]> buffer(new char[bufferSize]);
  uint64_t position = start;
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buffer.get(), bufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const RawEntry*>(buffer.get() + at);
      if (end != kNoEnd && position >= end) return true;
      out.push_back(DirectoryName{std::string(e->d_name), e->d_ino, e->d_type});
      position = static_cast<uint64_t>(e->d_off);
      at += e->d_reclen;
    }
  }
}

bool ReadPlain(int dirFd, size_t bufferSize, std::vector<DirectoryName>& out) {
  UniqueFd fd = OpenAgain(dirFd);
  return fd && ReadRange(fd.get(), 0, kNoEnd, bufferSize, out);
}

// Where range `i` of `n` begins: ext4 hands out 64-bit positions as
// (major hash >> 1) << 32 | minor hash, so equal shares of the major hash.
uint64_t RangeStart(unsigned i, unsigned n) { return (static_cast<uint64_t>(i) * (0x80000000ull / n)) << 32; }

struct Range {
  UniqueFd fd;
  uint64_t start = 0, end = kNoEnd;
  std::vector<DirectoryName> names;
  bool ok = false;
  int error = 0;
};

void ReadOne(Range& r) {
  r.ok = ReadRange(r.fd.get(), r.start, r.end, kLargeBuffer, r.names);
  r.error = r.ok ? 0 : errno;
  r.fd.reset();
}

// False when the directory cannot be read this way (then it is read
// plainly); `failed` is set when it was read and the read failed.
// `threadsUsed`: how many threads read it, this one included.
bool ReadParallel(int dirFd, unsigned n, std::vector<DirectoryName>& out, bool& failed, unsigned& threadsUsed) {
  std::vector<Range> ranges(n);
  for (unsigned i = 0; i < n; ++i) {
    Range& r = ranges[i];
    r.fd = OpenAgain(dirFd);
    r.start = RangeStart(i, n);
    if (i + 1 < n) r.end = RangeStart(i + 1, n);
    if (!r.fd) return false;
    // An unindexed directory or a kernel with other positions refuses
    // these (or the first range simply reads everything).
    if (i > 0 && ::lseek(r.fd.get(), static_cast<off_t>(r.start), SEEK_SET) != static_cast<off_t>(r.start))
      return false;
  }
  // The ranges are taken in turn by this thread and as many helpers as the
  // process's budget of disk-waiting threads grants (maybe none).
  std::atomic<unsigned> next{0};
  auto take = [&] {
    for (unsigned i = next.fetch_add(1); i < n; i = next.fetch_add(1)) ReadOne(ranges[i]);
  };
  IoWorkers helpers;
  threadsUsed = 1 + helpers.Start(n - 1, take);
  take();
  helpers.Join();
  for (const Range& r : ranges)
    if (!r.ok) {
      failed = true;
      errno = r.error;
      return true;
    }
  // A range's first entry is taken at the range's start, its true position
  // unknown (the first range's too: a directory of one block lists "." and
  // ".." at their hashes): when the range holds nothing, that entry is the
  // first of a later range, read there too, and the range lists it alone
  // (every entry after it is later still). Such a lone name is dropped when
  // a later range has it; a name has one position, so it cannot belong to
  // both.
  for (unsigned i = 0; i + 1 < n; ++i) {
    if (ranges[i].names.size() != 1) continue;
    const std::string& lone = ranges[i].names[0].name;
    for (unsigned j = i + 1; j < n; ++j) {
      auto& later = ranges[j].names;
      if (std::any_of(later.begin(), later.end(), [&](const DirectoryName& d) { return d.name == lone; })) {
        ranges[i].names.clear();
        break;
      }
    }
  }
  size_t total = 0;
  for (const Range& r : ranges) total += r.names.size();
  out.reserve(total);
  for (Range& r : ranges) std::move(r.names.begin(), r.names.end(), std::back_inserter(out));
  return true;
}

}  // namespace

uint64_t DirectoryReadingsMade() { return g_readings.load(std::memory_order_relaxed); }

bool ReadDirectoryNames(int dirFd, std::vector<DirectoryName>& out, const DirectoryReading& how,
                        unsigned* readersUsed) {
  out.clear();
  g_readings.fetch_add(1, std::memory_order_relaxed);
  if (readersUsed) *readersUsed = 1;
  struct stat st;
  if (::fstat(dirFd, &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  struct statfs fs;
  const bool large = static_cast<uint64_t>(st.st_size) >= how.parallelFromBytes;
  const unsigned n = std::min(how.readers, 64u);
  if (large && n > 1 && ::fstatfs(dirFd, &fs) == 0 && fs.f_type == kExt4Magic) {
    bool failed = false;
    unsigned threads = 1;
    if (ReadParallel(dirFd, n, out, failed, threads)) {
      if (failed) {
        const int err = NoteShortage(errno);
        out.clear();
        errno = err;
        return false;
      }
      if (readersUsed) *readersUsed = threads;
      return true;
    }
    out.clear();
  }
  const size_t buffer = large ? kLargeBuffer : kSmallBuffer;
  if (!ReadPlain(dirFd, buffer, out)) {
    const int err = NoteShortage(errno);
    out.clear();
    errno = err;
    return false;
  }
  return true;
}

}  // namespace platform
