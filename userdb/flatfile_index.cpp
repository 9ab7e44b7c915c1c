#include "userdb/flatfile_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/clock.h"
#include "userdb/flatfile_io.h"
#include "userdb/record_codec.h"

namespace userdb {

namespace {

unsigned char KeyByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') ? static_cast<unsigned char>(u - 32) : u;
}

using Entry = IndexEntry;

// A key field ends at its first NUL.
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

std::string_view CutKey(std::string_view key) {
  key = UpToNul(key);
  return key.substr(0, std::min<size_t>(key.size(), kIndexKeyLength));
}

bool ReadEntry(int fd, int64_t number, Entry& e) { return ReadIndexEntry(fd, number, e); }

void EncodeEntry(std::string_view key, int64_t offset, unsigned char* out) {
  std::memset(out, 0, kIndexEntrySize);
  std::string_view k = CutKey(key);
  std::memcpy(out, k.data(), k.size());
  PutInt32(out + kIndexKeyWidth, static_cast<int32_t>(offset));
}

// The entry number of the n-th entry equal to `key`, or -1. `key` is cut.
int64_t FindEntry(int fd, int64_t count, std::string_view key, int n, int32_t* offset) {
  if (count <= 0 || n < 0) return -1;
  Entry e;
  int64_t lo = 0, hi = count - 1;
  while (hi - lo >= 15) {
    int64_t mid = (lo + hi) / 2;
    if (!ReadEntry(fd, mid, e)) return -1;
    int c = KeyCompare(key, e.key);
    if (c < 0) {
      hi = mid;
    } else if (c > 0) {
      lo = mid;
    } else {
      int64_t first = mid;
      while (first > 0) {
        Entry prev;
        if (!ReadEntry(fd, first - 1, prev) || !KeyEqual(key, prev.key)) break;
        --first;
      }
      int64_t at = first + n;
      if (!ReadEntry(fd, at, e)) return -1;
      if (!KeyEqual(key, e.key)) return -1;
      *offset = e.offset;
      return at;
    }
  }
  bool begun = false;
  for (int64_t i = lo; i <= hi; ++i) {
    if (!ReadEntry(fd, i, e)) return -1;
    if (KeyEqual(key, e.key)) {
      if (n == 0) {
        *offset = e.offset;
        return i;
      }
      --n;
      begun = true;
    } else if (begun) {
      return -1;
    }
  }
  return -1;
}

}  // namespace

bool ReadIndexEntry(int fd, int64_t number, IndexEntry& e) {
  unsigned char buf[kIndexEntrySize];
  if (number < 0 || !ReadExact(fd, buf, sizeof buf, number * kIndexEntrySize)) return false;
  DecodeIndexEntry(buf, e);
  return true;
}

void DecodeIndexEntry(const unsigned char* in, IndexEntry& e) {
  std::memcpy(e.key, in, kIndexKeyWidth);
  e.key[kIndexKeyWidth - 1] = '\0';
  e.offset = GetInt32(in + kIndexKeyWidth);
}

int KeyCompare(std::string_view a, std::string_view b) {
  a = UpToNul(a);
  b = UpToNul(b);
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = KeyByte(a[i]), y = KeyByte(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int CompareDomainPattern(std::string_view a, std::string_view b) {
  a = UpToNul(a);
  b = UpToNul(b);
  std::string_view pattern, text;
  if (a.find('*') != std::string_view::npos) {
    pattern = a;
    text = b;
  } else if (b.find('*') != std::string_view::npos) {
    pattern = b;
    text = a;
  } else {
    return KeyCompare(a, b);
  }
  // Segments before the last "*" are matched one after the other from the
  // start of the text (so a "*" between two of them matches nothing); the
  // segment after the last "*" is matched against the end of the text.
  size_t pos = 0;
  size_t last = pattern.rfind('*');
  size_t start = 0;
  while (start <= last) {
    size_t star = pattern.find('*', start);
    std::string_view seg = pattern.substr(start, star - start);
    if (pos + seg.size() > text.size()) return 1;
    if (KeyCompare(seg, text.substr(pos, seg.size())) != 0) return 1;
    pos += seg.size();
    start = star + 1;
  }
  std::string_view tail = pattern.substr(last + 1);
  if (text.size() < tail.size()) return 1;
  return KeyCompare(tail, text.substr(text.size() - tail.size())) == 0 ? 0 : 1;
}

int64_t IndexFind(std::string_view key, const std::string& indexPath, int n) {
  platform::UniqueFd fd = platform::OpenFile(indexPath, O_RDONLY);
  if (!fd) return -1;
  struct stat st;
  int64_t count = ::fstat(fd.get(), &st) == 0 ? st.st_size / kIndexEntrySize : 0;
  return IndexFindIn(fd.get(), count, key, n);
}

int64_t IndexFindIn(int fd, int64_t entries, std::string_view key, int n) {
  int32_t offset = -1;
  int64_t at = FindEntry(fd, entries, CutKey(key), n, &offset);
  return at < 0 ? -1 : offset;
}

bool IndexInsert(std::string_view key, int64_t offset, const std::string& indexPath, IndexInsertForm form) {
  if (CutKey(key).empty() && !form.allowEmptyKey) return false;
  platform::UniqueFd file = platform::OpenFile(indexPath, O_RDWR | O_CREAT, kStoreFileMode);
  return file && IndexInsertIn(file.get(), key, offset, form);
}

bool IndexInsertIn(int fd, std::string_view key, int64_t offset, IndexInsertForm form) {
  std::string_view k = CutKey(key);
  if (k.empty() && !form.allowEmptyKey) return false;
  unsigned char entry[kIndexEntrySize];
  EncodeEntry(k, offset, entry);

  struct stat st;
  if (::fstat(fd, &st) != 0) return false;
  const int64_t count = st.st_size / kIndexEntrySize;
  // The entry a new one goes before, and with it every later one, moves one
  // place on. The index grows first, by the last entry alone: only that
  // write takes new room, so a full disk fails it before any entry has
  // moved, and the index is cut back to what it was.
  Entry e;
  int64_t slot = count;
  if (count > 0) {
    if (!ReadEntry(fd, count - 1, e)) return false;
    if (KeyCompare(k, e.key) < 0) {
      // Find the slot by halving; an entry equal to the key, or a read that
      // fails, ends the search where it stands.
      int64_t lo = 0, hi = form.searchFromCount ? count : count - 1, prev = -1;
      for (;;) {
        int64_t mid = (lo + hi) / 2;
        if (!ReadEntry(fd, mid, e) || KeyEqual(k, e.key)) {
          slot = mid;
          break;
        }
        bool lower = KeyCompare(k, e.key) < 0;
        if (mid == prev) {
          slot = lower ? lo : hi;
          break;
        }
        if (lower) hi = mid; else lo = mid;
        prev = mid;
      }
    }
  }
  const size_t tail = static_cast<size_t>((count - slot) * kIndexEntrySize);
  std::vector<unsigned char> buf(kIndexEntrySize + tail);
  std::memcpy(buf.data(), entry, kIndexEntrySize);
  if (!ReadExact(fd, buf.data() + kIndexEntrySize, tail, slot * kIndexEntrySize)) return false;
  const int64_t end = count * kIndexEntrySize;
  if (!WriteExact(fd, buf.data() + tail, kIndexEntrySize, end)) {
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
      // A torn entry past the last whole one is never read: counts round down.
    }
    return false;
  }
  return tail == 0 || WriteExact(fd, buf.data(), tail, slot * kIndexEntrySize);
}

void IndexRemove(std::string_view key, const std::string& indexPath, int n) {
  platform::UniqueFd file = platform::OpenFile(indexPath, O_RDWR);
  if (!file) return;
  const int fd = file.get();
  struct stat st;
  int64_t count = ::fstat(fd, &st) == 0 ? st.st_size / kIndexEntrySize : 0;
  int32_t offset = -1;
  int64_t at = FindEntry(fd, count, CutKey(key), n, &offset);
  if (at >= 0) {
    size_t tail = static_cast<size_t>((count - at - 1) * kIndexEntrySize);
    std::vector<unsigned char> buf(tail);
    if (ReadExact(fd, buf.data(), tail, (at + 1) * kIndexEntrySize) &&
        WriteExact(fd, buf.data(), tail, at * kIndexEntrySize)) {
      if (::ftruncate(fd, static_cast<off_t>((count - 1) * kIndexEntrySize)) != 0) {
        // The entries moved already; a failed cut leaves a duplicate of the
        // last entry, which lookups pass over like any stale entry.
      }
    }
  }
}

int32_t RecordIdTime(int64_t now) {
  platform::LocalTime t = platform::ToUtcTime(now);
  int64_t packed = (static_cast<int64_t>(t.year % 32) << 20) | (static_cast<int64_t>(t.month) << 16) |
                   (static_cast<int64_t>(t.day) << 11) | (static_cast<int64_t>(t.hour) << 6) |
                   static_cast<int64_t>(t.minute);
  // Five, not six, bits: seconds 32..59 share their top bit with the
  // lowest minute bit. Kept so Ids look like those other writers make.
  return static_cast<int32_t>((packed << 5) | (t.second & 63));
}

namespace {

// The last Id issued from the sequence file open (and locked) as `fd`;
// 0 for a new file or one whose value is damage. False when it cannot be
// read.
bool ReadLastIssued(int fd, int64_t& last) {
  last = 0;
  unsigned char buf[4];
  if (!ReadExact(fd, buf, 4, 0)) return errno == 0;  // shorter than a value: none yet
  const int64_t stored = GetInt32(buf);
  // A value out of range is damage, not history: ignore it.
  if (stored > 0 && stored < INT32_MAX - (1 << 24)) last = stored;
  return true;
}

bool WriteLastIssued(int fd, int64_t value) {
  unsigned char buf[4];
  PutInt32(buf, static_cast<int32_t>(value));
  return WriteExact(fd, buf, 4, 0);
}

// Guards the sequence within this process (its file lock orders the
// processes), and the last Id this process issued: a sequence file removed
// meanwhile never makes it give one again.
std::mutex g_sequenceMu;
int64_t g_lastIssued = 0;  // guarded by g_sequenceMu

// Opens and locks the sequence file of `directory` and reads the last Id
// issued (by any process); false when either fails.
bool OpenSequence(const std::string& directory, LockedFile& seq, int64_t& last) {
  if (!seq.Open(directory + "/tvrid.seq", O_RDWR | O_CREAT, LockedFile::Lock::Exclusive)) return false;
  if (!ReadLastIssued(seq.fd(), last)) return false;
  last = std::max(last, g_lastIssued);
  return true;
}

}  // namespace

std::optional<int32_t> NewRecordId(const std::string& directory) {
  int64_t value = RecordIdTime(platform::Now());

  std::lock_guard<std::mutex> lock(g_sequenceMu);
  LockedFile seq;
  int64_t last = 0;
  if (!OpenSequence(directory, seq, last)) return std::nullopt;
  if (value <= last) value += 10 * ((last - value) / 10 + 1);
  if (value >= INT32_MAX) value = last + 1;  // cannot happen before 2048 + damage
  // An Id the file does not remember could be given again by another
  // process: not issued.
  if (!WriteLastIssued(seq.fd(), value)) return std::nullopt;
  g_lastIssued = value;
  return static_cast<int32_t>(value);
}

std::optional<int32_t> FirstRecordIdToNumber(const std::string& directory) {
  int64_t value = RecordIdTime(platform::Now());
  std::lock_guard<std::mutex> lock(g_sequenceMu);
  LockedFile seq;
  int64_t last = 0;
  if (!OpenSequence(directory, seq, last)) return std::nullopt;
  if (value <= last) value = last + 1;
  return static_cast<int32_t>(value);
}

bool NoteRecordIdsNumbered(const std::string& directory, int32_t lastNumbered) {
  std::lock_guard<std::mutex> lock(g_sequenceMu);
  LockedFile seq;
  int64_t last = 0;
  if (!OpenSequence(directory, seq, last)) return false;
  if (lastNumbered <= last) return true;
  if (!WriteLastIssued(seq.fd(), lastNumbered)) return false;
  g_lastIssued = lastNumbered;
  return true;
}

}  // namespace userdb
