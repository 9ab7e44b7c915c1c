// Mailbox message names given under one lock per folder.
//
// The lock file is opened afresh for each name: a cached descriptor would
// outlive a folder that is renamed or deleted and made again, and then lock
// the wrong file. One open, one flock, one read and one write per message
// cost less than looking for a name under each of its sixty-four extensions.
#include "common/mailbox_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/packed_time.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace mailbox_names {

namespace {

constexpr const char* kRecordFile = ".tvrnames";
constexpr size_t kBootIdLength = 36;
// A clock more than this far behind the last name was set back: waiting for
// it would stop delivery into the folder for as long.
constexpr int kSetBackSeconds = 2 * kMaxLeadSeconds;

uint32_t WordAt(int64_t t, int uniquifier) { return PackedTimeWord(platform::ToLocalTime(t), uniquifier); }

int DaysInMonth(int month, int yearField) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  // The year field counts from 1997 in sixteen-year turns: its remainder
  // by four still tells a leap year.
  if (month == 2 && (1997 + yearField) % 4 == 0) return 29;
  return kDays[month - 1];
}

// The boot this system runs in: a record written in another may not have
// reached the disk before the machine went down.
const std::string& BootId() {
  static const std::string id = [] {
    std::string text;
    if (!platform::ReadFile("/proc/sys/kernel/random/boot_id", text)) return std::string("unknown");
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    text.resize(kBootIdLength, ' ');
    return text;
  }();
  return id;
}

// The base name of a mailbox message file as its UID; false for any other file.
bool MessageWord(const char* name, uint32_t& word) {
  if (name[0] == '.') return false;
  const char* dot = std::strrchr(name, '.');
  if (dot == nullptr || dot == name || (dot[1] != 'i' && dot[1] != 'I')) return false;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(name, &end, 10);
  if (end != dot || errno != 0 || v < INT32_MIN || v > UINT32_MAX) return false;
  word = static_cast<uint32_t>(v);
  return true;
}

// The highest message name in the folder.
bool HighestInFolder(const std::string& dir, uint32_t& highest) {
  highest = 0;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool found = false;
  while (struct dirent* e = readdir(d)) {
    uint32_t w;
    if (!MessageWord(e->d_name, w)) continue;
    if (!found || w > highest) highest = w;
    found = true;
  }
  closedir(d);
  return found;
}

// The folder's last given name, from its record when the record is from
// this boot, else from the folder itself (and the record, when readable,
// as a floor: it names what was given, even when its message is gone).
bool LastName(int fd, const std::string& dir, uint32_t& last) {
  char buf[64] = {};
  ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
  bool haveRecord = false;
  bool trusted = false;
  if (n > static_cast<ssize_t>(kBootIdLength + 1) && buf[kBootIdLength] == ' ') {
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(buf + kBootIdLength + 1, &end, 10);
    if (end != buf + kBootIdLength + 1 && *end == '\n' && errno == 0 && v >= INT32_MIN && v <= UINT32_MAX) {
      last = static_cast<uint32_t>(v);
      haveRecord = true;
      trusted = std::memcmp(buf, BootId().data(), kBootIdLength) == 0;
    }
  }
  if (trusted) return true;
  uint32_t highest = 0;
  if (HighestInFolder(dir, highest) && (!haveRecord || highest > last)) {
    last = highest;
    return true;
  }
  return haveRecord;
}

bool WriteRecord(int fd, uint32_t word) {
  char buf[64];
  // Fixed length: the record is overwritten in place, never shortened.
  int len = std::snprintf(buf, sizeof buf, "%.36s %11ld\n", BootId().c_str(),
                          static_cast<long>(static_cast<int32_t>(word)));
  return len > 0 && pwrite(fd, buf, static_cast<size_t>(len), 0) == len;
}

std::string NameOf(const std::string& dir, uint32_t word, const std::string& extension) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "/%ld.", static_cast<long>(static_cast<int32_t>(word)));
  return dir + buf + extension;
}

}  // namespace

uint32_t Successor(uint32_t word) {
  if ((word & 3) != 3) return word + 1;
  int second = static_cast<int>(word >> 2 & 0x3F) + 1;
  int minute = static_cast<int>(word >> 8 & 0x3F);
  int hour = static_cast<int>(word >> 14 & 0x1F);
  int day = static_cast<int>(word >> 19 & 0x1F);
  int month = static_cast<int>(word >> 24 & 0xF);
  int year = static_cast<int>(word >> 28 & 0xF);
  if (second > 59) {
    second = 0;
    if (++minute > 59) {
      minute = 0;
      if (++hour > 23) {
        hour = 0;
        if (++day > DaysInMonth(month, year)) {
          day = 1;
          if (++month > 12) {
            month = 1;
            year = (year + 1) & 0xF;
          }
        }
      }
    }
  }
  return static_cast<uint32_t>(year) << 28 | static_cast<uint32_t>(month) << 24 | static_cast<uint32_t>(day) << 19 |
         static_cast<uint32_t>(hour) << 14 | static_cast<uint32_t>(minute) << 8 |
         static_cast<uint32_t>(second) << 2;
}

bool NextName(uint32_t last, bool haveLast, int64_t now, uint32_t& next) {
  const uint32_t first = WordAt(now, 0);
  if (!haveLast || last < first) {
    next = first;
    return true;
  }
  const uint32_t following = Successor(last);
  if (following <= WordAt(now + kMaxLeadSeconds, 3) || last > WordAt(now + kSetBackSeconds, 3)) {
    next = following;
    return true;
  }
  return false;
}

bool PlaceUnderNextName(const std::string& dir, const std::string& extension, bool claim,
                        const std::function<Place(const std::string& path)>& place, std::string& path,
                        const std::function<bool()>& waitForClock) {
  const std::string recordPath = dir + "/" + kRecordFile;
  for (;;) {
    int fd;
    do {
      fd = ::open(recordPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return false;
    platform::UniqueFd record(fd);
    while (flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    // A folder removed while empty took its record along: a lock on the
    // unlinked file would exclude no one.
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (st.st_nlink == 0) continue;
    uint32_t last = 0;
    bool haveLast = LastName(fd, dir, last);
    uint32_t word;
    while (NextName(last, haveLast, platform::Now(), word)) {
      path = NameOf(dir, word, extension);
      // The record moves first: a writer killed between the two steps
      // costs a name, never gives one twice.
      if (claim && !WriteRecord(fd, word)) return false;
      Place result = place(path);
      if (result == Place::Done) return true;
      if (result == Place::Failed) return false;
      last = word;
      haveLast = true;
    }
    // The lead is used up: let the clock move on, without the lock.
    record.Close();
    if (!waitForClock()) {
      errno = EWOULDBLOCK;
      return false;
    }
  }
}

bool RemoveFolderIfEmpty(const std::string& dir) {
  const std::string recordPath = dir + "/" + kRecordFile;
  platform::UniqueFd record(::open(recordPath.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (record) {
    while (flock(record.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool empty = true;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != kRecordFile) empty = false;
  }
  closedir(d);
  if (!empty) return false;
  if (record) ::unlink(recordPath.c_str());
  return ::rmdir(dir.c_str()) == 0;
}

}  // namespace mailbox_names
