// Mailbox message names given under one lock per folder.
//
// The lock file is opened afresh for each name: a cached descriptor would
// outlive a folder that is renamed or deleted and made again, and then lock
// the wrong file.
//
// The record is overwritten in place under its lock, at fixed length; one
// written before folders had a UIDVALIDITY of their own (the boot and the
// last name) keeps that form until the IMAP4 store settles its value, so a
// folder comes through the change with the UIDVALIDITY its clients know.
//
// A record comes under its name only written whole (a part file renamed
// into place): a file made empty under the name and locked after would be
// open to every other process between the two, and one that locked it
// first would meet a folder's record saying nothing. A record made before
// any name is given says so itself (no last name, no UIDVALIDITY).
#include "common/mailbox_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string_view>
#include <unordered_set>

#include "common/clock_floor.h"
#include "common/packed_time.h"
#include "common/part_file.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace mailbox_names {

namespace {

constexpr const char* kRecordFile = kRecordFileName;
constexpr size_t kBootIdLength = 36;
// A clock more than this far behind the last name was set back: waiting for
// it would stop delivery into the folder for as long. A folder at the end of
// its lead lies within a second of it; the minute beyond lets a clock that
// was stepped back by a few seconds (a time service) hold a flood back as
// before, and a clock set back by more (an hour, a day) hold nobody up.
constexpr int kSetBackSeconds = kMaxLeadSeconds + 60;
// Half the year field's sixteen years: a clock this far below the last name
// in the folder's order has passed the turn of the field (or was set back
// by years, which is the same to the folder).
constexpr uint32_t kHalfTurn = 8u << 28;
// The same in seconds, at most: eight years of 366 days.
constexpr int64_t kHalfTurnSeconds = int64_t{8} * 366 * 24 * 60 * 60;

uint32_t WordAt(int64_t t, int uniquifier) { return PackedTimeWord(platform::ToLocalTime(t), uniquifier); }

int YearField(uint32_t word) { return static_cast<int>(word >> 28); }

int DaysInMonth(int month, int yearField) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 31;
  // The year field counts from 1997 in sixteen-year turns: its remainder
  // by four still tells a leap year.
  if (month == 2 && (1997 + yearField) % 4 == 0) return 29;
  return kDays[month - 1];
}

}  // namespace

bool IsNameWord(uint32_t w) {
  const int month = static_cast<int>(w >> 24 & 0xF), day = static_cast<int>(w >> 19 & 0x1F);
  return month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(month, YearField(w)) &&
         (w >> 14 & 0x1F) < 24 && (w >> 8 & 0x3F) < 60 && (w >> 2 & 0x3F) < 60;
}

namespace {

// The boot this system runs in, written into the record for whoever reads
// it by hand: the record is checked against the folder in every boot.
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

// The names a folder holds, as much of them as the choice of a name needs:
// the highest of each year field.
struct Held {
  uint32_t top[16] = {};
  unsigned fields = 0;  // bit f: a name of year field f
};

bool ReadHeld(const std::string& dir, Held& held, std::unordered_set<uint32_t>* names = nullptr) {
  held = Held{};
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = readdir(d)) {
    uint32_t w;
    if (!MessageWord(e->d_name, w)) continue;
    // Only regular files are messages (a folder may be called "5.in").
    struct stat st;
    if (e->d_type != DT_REG &&
        (e->d_type != DT_UNKNOWN || fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)))
      continue;
    const int f = YearField(w);
    if ((held.fields >> f & 1) == 0 || w > held.top[f]) held.top[f] = w;
    held.fields |= 1u << f;
    if (names != nullptr) names->insert(w);
  }
  closedir(d);
  return true;
}

// The highest name held in the order of `rotation`.
bool HighestHeld(const Held& held, int rotation, uint32_t& word) {
  for (int k = 15; k >= 0; --k) {
    const int f = (rotation + k) & 15;
    if ((held.fields >> f & 1) != 0) {
      word = held.top[f];
      return true;
    }
  }
  return false;
}

// The rotation that puts `word` above every name held: the oldest year
// field held, counted on from the word's own, goes to the bottom.
int TurnedRotation(uint32_t word, const Held& held) {
  const int c = YearField(word);
  for (int k = 1; k < 16; ++k) {
    const int f = (c + k) & 15;
    if ((held.fields >> f & 1) != 0) return f;
  }
  return c;
}

// `thisBoot`: the record was last written in the boot this system runs in.
bool ParseRecord(std::string_view text, FolderRecord& r, bool& thisBoot) {
  r = FolderRecord{};
  thisBoot = false;
  if (text.size() < kBootIdLength + 3 || text[kBootIdLength] != ' ') return false;
  thisBoot = text.substr(0, kBootIdLength) == std::string_view(BootId()).substr(0, kBootIdLength);
  const std::string rest(text.substr(kBootIdLength + 1));
  const char* p = rest.c_str();
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(p, &end, 10);
  if (end == p || errno != 0 || v < INT32_MIN || v > UINT32_MAX) return false;
  // A last name no clock gives (a damaged record: 0xFFFFFFFF) counts for
  // none: the folder's own names still do.
  const uint32_t last = static_cast<uint32_t>(v);
  if (IsNameWord(last)) {
    r.haveLast = true;
    r.last = last;
  }
  if (*end == '\n') {
    r.legacy = true;  // written before folders had a UIDVALIDITY of their own
    return true;
  }
  if (*end != ' ') return false;
  p = end;
  while (*p == ' ') ++p;
  if (*p < '0' || *p > '9') return false;
  unsigned long long validity = std::strtoull(p, &end, 10);
  if (errno != 0 || validity > UINT32_MAX || *end != ' ') return false;
  p = end;
  long rotation = std::strtol(p, &end, 10);
  if (end == p || rotation < 0 || rotation > 15 || *end != '\n') return false;
  r.uidValidity = static_cast<uint32_t>(validity);
  r.rotation = static_cast<int>(rotation);
  return true;
}

// The record's content; false (and no record) when it is empty or damaged.
// With `wait` false a record not in memory is not read: false with errno
// EWOULDBLOCK. `thisBoot` (may be null): whether it was written in this
// boot.
bool ReadRecord(int fd, FolderRecord& r, bool wait = true, bool* thisBoot = nullptr) {
  bool sameBoot = false;
  if (thisBoot != nullptr) *thisBoot = false;
  char buf[128];
  ssize_t n;
  if (wait) {
    n = pread(fd, buf, sizeof buf, 0);
  } else {
    n = platform::ReadAtNoWait(fd, buf, sizeof buf, 0);
    if (n < 0 && (errno == EAGAIN || errno == EOPNOTSUPP)) {
      r = FolderRecord{};
      errno = EWOULDBLOCK;
      return false;
    }
  }
  if (n > 0 && ParseRecord(std::string_view(buf, static_cast<size_t>(n)), r, sameBoot)) {
    if (thisBoot != nullptr) *thisBoot = sameBoot;
    return true;
  }
  r = FolderRecord{};
  return false;
}

// A record made afresh, before any name was given under it (or one that
// reads the same): it says no more than none at all.
bool SaysNothing(const FolderRecord& r) {
  return !r.haveLast && r.uidValidity == 0 && r.rotation == 0 && !r.legacy;
}

std::string FormatRecord(const FolderRecord& r) {
  char buf[128];
  const long last = r.haveLast ? static_cast<long>(static_cast<int32_t>(r.last)) : 0L;
  if (r.legacy && r.rotation == 0)
    std::snprintf(buf, sizeof buf, "%.36s %11ld\n", BootId().c_str(), last);
  else
    std::snprintf(buf, sizeof buf, "%.36s %11ld %10u %2d\n", BootId().c_str(), last, r.uidValidity, r.rotation);
  return buf;
}

// Writes `text` over the record `fd`, held under its exclusive lock.
// `size`: the file's length, kept up to date.
bool WriteRecordText(int fd, std::string_view text, off_t& size) {
  const off_t length = static_cast<off_t>(text.size());
  if (pwrite(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return false;
  // Anything beyond (a damaged record was longer) would be read as part of it.
  if (size > length && ftruncate(fd, length) != 0) return false;
  size = length;
  return true;
}

bool WriteRecord(int fd, const FolderRecord& r, off_t& size) { return WriteRecordText(fd, FormatRecord(r), size); }

// Puts `text` under the record's name in `dir` unless a record is there
// already (false, errno EEXIST): written into a part file beside it first,
// so no reader ever meets the name on an empty or half-written record. The
// part file is locked until it has only that name: a file system without
// an exclusive rename links it under the record's name before the part
// file's goes, and a reader that met a record of two links would take it
// for one linked to a file elsewhere.
bool PutWholeRecord(const std::string& dir, std::string_view text) {
  std::string temp;
  platform::UniqueFd fd = platform::CreateUniqueFile(dir, PartFilePrefix(), temp);
  if (!fd) return false;
  if (platform::WriteAll(fd.get(), text) && flock(fd.get(), LOCK_EX) == 0 &&
      platform::RenameNoReplace(temp, dir + "/" + kRecordFile))
    return true;
  const int err = errno;
  ::unlink(temp.c_str());
  errno = err;
  return false;
}

// Opens the folder's record and locks it (`lock`: LOCK_EX or LOCK_SH), made
// when missing with `create` (whole, saying nothing yet). Only a regular
// file of one link that is still the one under the record's name will do:
// anything else there (a hard link to a file elsewhere, a symbolic link, a
// FIFO) is taken off the name, never written, and the open starts over. A
// shared lock is on whichever record was opened, unless `current`: a lock
// that is to keep writers out must be on the one they lock. False with
// errno set (ENOENT without `create` when there is none).
bool OpenRecord(const std::string& dir, bool create, int lock, platform::UniqueFd& out, struct stat& st,
                bool current = false) {
  const std::string path = dir + "/" + kRecordFile;
  for (int attempt = 0; attempt < 64; ++attempt) {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ELOOP && ::unlink(path.c_str()) == 0) continue;
      // Made by this writer or another one meanwhile: opened as any record.
      if (errno == ENOENT && create && (PutWholeRecord(dir, FormatRecord(FolderRecord{})) || errno == EEXIST))
        continue;
      return false;
    }
    platform::UniqueFd record(fd);
    while (flock(fd, lock) != 0) {
      if (errno != EINTR) return false;
    }
    if (fstat(fd, &st) != 0) return false;
    // Removed with its folder, or replaced, while this waited for the lock:
    // a lock on it would exclude no one.
    if (st.st_nlink == 0) continue;
    // A reader is served by the record it opened, replaced since or not.
    const bool check = (lock & LOCK_EX) != 0 || current;
    struct stat named;
    if (check && lstat(path.c_str(), &named) != 0) {
      if (!create && errno == ENOENT) return false;
      continue;
    }
    if (check && (named.st_dev != st.st_dev || named.st_ino != st.st_ino)) continue;
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
      ::unlink(path.c_str());
      continue;
    }
    out = std::move(record);
    return true;
  }
  errno = ELOOP;
  return false;
}

std::string NameOf(const std::string& dir, uint32_t word, const std::string& extension) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "/%ld.", static_cast<long>(static_cast<int32_t>(word)));
  return dir + buf + extension;
}

// The higher of the record's last name and the highest held, in the order
// of `rotation`.
bool LastName(const FolderRecord& r, const Held& held, int rotation, uint32_t& last) {
  uint32_t top = 0;
  const bool haveHeld = HighestHeld(held, rotation, top);
  if (r.haveLast && (!haveHeld || UidOfName(r.last, rotation) >= UidOfName(top, rotation))) {
    last = r.last;
    return true;
  }
  last = top;
  return haveHeld;
}

// A record is written stamped with this boot, and names are then given
// from it alone: one that cannot vouch for itself (none yet, or one of
// another boot, whose last write a crash may have lost while keeping the
// message) is first brought up to the highest name the folder holds.
bool CheckAgainstFolder(const std::string& dir, FolderRecord& r, bool thisBoot) {
  if (thisBoot && r.haveLast) return true;
  Held held;
  if (!ReadHeld(dir, held)) return false;
  uint32_t last = 0;
  if (LastName(r, held, r.rotation, last)) {
    r.last = last;
    r.haveLast = true;
  }
  return true;
}

}  // namespace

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


bool TimeOfName(uint32_t word, int64_t now, int64_t changed, int64_t& time) {
  if (!IsNameWord(word)) return false;
  // The latest moment the name can mean: a clock gives names at most its
  // lead (and a minute) ahead of itself, and never half a turn or more
  // ahead of it, so of the clock that stood at the file's change either.
  int64_t latest = now + kSetBackSeconds;
  if (MayBeTrueTime(changed)) latest = std::min(latest, changed + kHalfTurnSeconds + kSetBackSeconds);
  const int top = platform::ToLocalTime(latest).year;
  platform::LocalTime lt;
  lt.month = static_cast<int>(word >> 24 & 0xF);
  lt.day = static_cast<int>(word >> 19 & 0x1F);
  lt.hour = static_cast<int>(word >> 14 & 0x1F);
  lt.minute = static_cast<int>(word >> 8 & 0x3F);
  lt.second = static_cast<int>(word >> 2 & 0x3F);
  // The field's year at or below the latest one, a turn earlier when its
  // moment still lies beyond.
  lt.year = top - ((top - 1997 - YearField(word)) & 15);
  time = platform::FromLocalTime(lt);
  if (time > latest) {
    lt.year -= 16;
    time = platform::FromLocalTime(lt);
  }
  return MayBeTrueTime(time);
}

uint32_t UidOfName(uint32_t word, int rotation) { return word - (static_cast<uint32_t>(rotation & 15) << 28); }

uint32_t NameOfUid(uint32_t uid, int rotation) { return uid + (static_cast<uint32_t>(rotation & 15) << 28); }

uint32_t Successor(uint32_t word) {
  if ((word & 3) != 3) return word + 1;
  int second = static_cast<int>(word >> 2 & 0x3F) + 1;
  int minute = static_cast<int>(word >> 8 & 0x3F);
  int hour = static_cast<int>(word >> 14 & 0x1F);
  int day = static_cast<int>(word >> 19 & 0x1F);
  int month = static_cast<int>(word >> 24 & 0xF);
  int year = YearField(word);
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

bool NextName(uint32_t last, bool haveLast, int64_t now, uint32_t& next, int rotation) {
  auto order = [rotation](uint32_t w) { return UidOfName(w, rotation); };
  const uint32_t first = WordAt(now, 0);
  if (!haveLast || order(last) < order(first) || order(last) - order(first) >= kHalfTurn) {
    next = first;
    return true;
  }
  const uint32_t following = Successor(last);
  if (order(following) <= order(WordAt(now + kMaxLeadSeconds, 3)) ||
      order(last) > order(WordAt(now + kSetBackSeconds, 3))) {
    next = following;
    return true;
  }
  return false;
}

size_t PlaceUnderNextNames(const std::string& dir, size_t count,
                           const std::function<const std::string&(size_t index)>& extensionOf, bool claim,
                           const std::function<Place(size_t index, const std::string& path)>& place,
                           std::string& path, const std::function<bool()>& waitForClock) {
  size_t done = 0;
  while (done < count) {
    platform::UniqueFd record;
    struct stat st;
    if (!OpenRecord(dir, true, LOCK_EX, record, st)) return done;
    const int fd = record.get();
    off_t size = st.st_size;
    // An empty record (just made) or a damaged one says nothing: the
    // folder's UIDs start anew, above the names it holds. A record of
    // another boot may have lost its last write to a crash that kept the
    // message: the folder is read once to see.
    FolderRecord r;
    bool thisBoot = false;
    const bool known = ReadRecord(fd, r, true, &thisBoot);
    Held held;
    bool listed = false;
    if (!known || !thisBoot || !r.haveLast) {
      if (!ReadHeld(dir, held)) return done;
      listed = true;
    }
    int rotation = r.rotation;
    uint32_t last = 0;
    bool haveLast = LastName(r, held, rotation, last);
    bool turned = false;
    uint32_t word;
    while (done < count && NextName(last, haveLast, platform::Now(), word, rotation)) {
      if (haveLast && UidOfName(word, rotation) <= UidOfName(last, rotation)) {
        // The year field came round to the folder's turn: a new rotation,
        // and with it a new UIDVALIDITY, in which the names given before
        // no longer count. Which years the folder holds decides it.
        if (!listed) {
          if (!ReadHeld(dir, held)) return done;
          listed = true;
          haveLast = LastName(r, held, rotation, last);
          continue;
        }
        if (turned) {
          errno = EOVERFLOW;
          return done;
        }
        turned = true;
        rotation = TurnedRotation(word, held);
        r.uidValidity = 0;
        r.legacy = false;
        r.haveLast = false;
        haveLast = HighestHeld(held, rotation, last);
        continue;
      }
      path = NameOf(dir, word, extensionOf(done));
      // The record moves first: a writer killed between the two steps
      // costs a name, never gives one twice.
      if (claim) {
        r.last = word;
        r.haveLast = true;
        r.rotation = rotation;
        if (!WriteRecord(fd, r, size)) return done;
      }
      const Place result = place(done, path);
      if (result == Place::Failed) return done;
      if (result == Place::Done) ++done;
      last = word;
      haveLast = true;
    }
    if (done == count) break;
    // The lead is used up: let the clock move on, without the lock.
    record.Close();
    if (!waitForClock()) {
      errno = EWOULDBLOCK;
      return done;
    }
  }
  return done;
}

bool PlaceUnderNextName(const std::string& dir, const std::string& extension, bool claim,
                        const std::function<Place(const std::string& path)>& place, std::string& path,
                        const std::function<bool()>& waitForClock) {
  return PlaceUnderNextNames(
             dir, 1, [&extension](size_t) -> const std::string& { return extension; }, claim,
             [&place](size_t, const std::string& p) { return place(p); }, path, waitForClock) == 1;
}

int FreeNames(const std::string& dir, int atMost) {
  platform::UniqueFd fd;
  struct stat st;
  FolderRecord r;
  // No folder or no record yet, or one that says nothing: the first writer
  // starts the folder's names anew, at the clock.
  if (!OpenRecord(dir, false, LOCK_SH, fd, st) || !ReadRecord(fd.get(), r) || !r.haveLast) return atMost;
  fd.Close();
  uint32_t last = r.last, word;
  const int64_t now = platform::Now();
  int free = 0;
  while (free < atMost && NextName(last, true, now, word, r.rotation)) {
    // A folder at its turn takes a new rotation, and with it names anew.
    if (UidOfName(word, r.rotation) <= UidOfName(last, r.rotation)) return atMost;
    ++free;
    last = word;
  }
  return free;
}

bool RaiseLastName(const std::string& dir, uint32_t word, int rotation) {
  platform::UniqueFd fd;
  struct stat st;
  FolderRecord r;
  if (!OpenRecord(dir, false, LOCK_EX, fd, st)) return errno == ENOENT;
  off_t size = st.st_size;
  // A record that says nothing, one of another boot or one of another order
  // (the folder turned since the caller looked) is read against the folder
  // by its next writer.
  bool thisBoot = false;
  if (!ReadRecord(fd.get(), r, true, &thisBoot) || !thisBoot || !r.haveLast || r.rotation != rotation ||
      UidOfName(word, rotation) <= UidOfName(r.last, rotation))
    return true;
  r.last = word;
  return WriteRecord(fd.get(), r, size);
}

int PlaceUnderOwnNames(const std::string& dir, const std::function<std::vector<NamedArrival>()>& listArrivals,
                       int sourceRotation, const std::function<Place(size_t index, const std::string& path)>& place,
                       bool* renewed) {
  if (renewed != nullptr) *renewed = false;
  platform::UniqueFd record;
  struct stat st;
  if (!OpenRecord(dir, true, LOCK_EX, record, st)) return -1;
  const std::vector<NamedArrival> arrivals = listArrivals();
  if (arrivals.empty()) return 0;
  const int fd = record.get();
  off_t size = st.st_size;
  FolderRecord r;
  // One made afresh (by this call, when the folder had none) is none of its own.
  const bool known = ReadRecord(fd, r) && !SaysNothing(r);
  // Which base names the folder holds: a message must never share one
  // (its UID) with another under a different extension.
  Held held;
  std::unordered_set<uint32_t> names;
  if (!ReadHeld(dir, held, &names)) return -1;
  // A folder without a record of its own, and without messages, takes the
  // order the names came in.
  const int rotation = known ? r.rotation : held.fields == 0 ? sourceRotation : 0;
  uint32_t last = 0;
  const bool haveLast = LastName(r, held, rotation, last);
  auto uid = [rotation](uint32_t w) { return UidOfName(w, rotation); };
  std::vector<size_t> order(arrivals.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return uid(arrivals[a].word) < uid(arrivals[b].word); });

  uint32_t top = last;
  bool haveTop = haveLast, broken = false;
  int placed = 0;
  auto placedAs = [&](uint32_t word) {
    ++placed;
    names.insert(word);
    if (!haveTop || uid(word) > uid(top)) top = word;
    haveTop = true;
  };
  std::vector<size_t> fresh;
  for (size_t i : order) {
    const uint32_t word = arrivals[i].word;
    if (names.count(word) != 0) {
      fresh.push_back(i);
      continue;
    }
    const Place result = place(i, NameOf(dir, word, arrivals[i].extension));
    if (result == Place::Taken) fresh.push_back(i);
    if (result != Place::Done) continue;
    // A name at or below one the folder gave before: a client may have
    // seen UIDs above it.
    if (haveLast && uid(word) <= uid(last)) broken = true;
    placedAs(word);
  }
  // Names held already: the next ones past everything, as a new message
  // would get (the lead does not hold back a move).
  for (size_t i : fresh) {
    uint32_t word = 0;
    if (!haveTop || !NextName(top, true, platform::Now(), word, rotation) || uid(word) <= uid(top))
      word = haveTop ? Successor(top) : WordAt(platform::Now(), 0);
    for (int tries = 0; tries < 64; ++tries, word = Successor(word)) {
      if (names.count(word) != 0) continue;
      const Place result = place(i, NameOf(dir, word, arrivals[i].extension));
      if (result == Place::Done) placedAs(word);
      if (result != Place::Taken) break;
    }
  }
  if (placed == 0) return 0;
  r.last = top;
  r.haveLast = haveTop;
  r.rotation = rotation;
  if (broken || !known) {
    r.uidValidity = 0;
    r.legacy = false;
    if (renewed != nullptr) *renewed = broken;
  }
  if (!WriteRecord(fd, r, size)) return -1;
  return placed;
}

bool ReadFolderRecord(const std::string& dir, FolderRecord& record, bool wait) {
  platform::UniqueFd fd;
  struct stat st;
  record = FolderRecord{};
  return OpenRecord(dir, false, wait ? LOCK_SH : LOCK_SH | LOCK_NB, fd, st) && ReadRecord(fd.get(), record, wait);
}

bool SettleFolderRecord(const std::string& dir, const std::function<uint32_t(bool legacy)>& validityFor,
                        FolderRecord& record, bool wait) {
  {
    platform::UniqueFd fd;
    struct stat st;
    if (OpenRecord(dir, false, wait ? LOCK_SH : LOCK_SH | LOCK_NB, fd, st)) {
      if (ReadRecord(fd.get(), record, wait) && record.uidValidity != 0 && !record.legacy && record.haveLast)
        return true;
    } else if (errno != ENOENT) {
      return false;
    }
  }
  if (!wait) {
    errno = EWOULDBLOCK;
    return false;
  }
  platform::UniqueFd fd;
  struct stat st;
  if (!OpenRecord(dir, true, LOCK_EX, fd, st)) return false;
  off_t size = st.st_size;
  bool thisBoot = false;
  ReadRecord(fd.get(), record, true, &thisBoot);
  if (record.uidValidity != 0 && !record.legacy && record.haveLast) return true;
  if (record.uidValidity == 0 || record.legacy) {
    const uint32_t validity = validityFor(record.legacy);
    if (validity == 0) return false;
    record.uidValidity = validity;
    record.legacy = false;
  }
  const bool named = record.haveLast;
  if (!CheckAgainstFolder(dir, record, thisBoot)) return false;
  const uint32_t first = WordAt(platform::Now(), 0);
  if (!named && (!record.haveLast || UidOfName(record.last, record.rotation) < UidOfName(first, record.rotation))) {
    // Names given from here on lie above this moment and every name held.
    record.last = first;
    record.haveLast = true;
  }
  return WriteRecord(fd.get(), record, size);
}

bool RenewFolderIdentity(const std::string& dir) {
  platform::UniqueFd fd;
  struct stat st;
  if (!OpenRecord(dir, false, LOCK_EX, fd, st)) return errno == ENOENT;
  off_t size = st.st_size;
  FolderRecord r;
  bool thisBoot = false;
  ReadRecord(fd.get(), r, true, &thisBoot);
  r.uidValidity = 0;
  r.legacy = false;
  return CheckAgainstFolder(dir, r, thisBoot) && WriteRecord(fd.get(), r, size);
}

bool UnderFolderLock(const std::string& dir, const std::function<bool()>& work) {
  platform::UniqueFd fd;
  struct stat st;
  if (!OpenRecord(dir, true, LOCK_EX, fd, st)) return false;
  return work();
}

bool UnderSharedFolderLock(const std::string& dir, const std::function<bool()>& work) {
  platform::UniqueFd fd;
  struct stat st;
  // Held until `work` returns. Without a record no writer named a message
  // here yet (a session's folder has one: its identity is settled before it
  // is read); a record this process may not open is of a folder it could
  // not write either.
  OpenRecord(dir, false, LOCK_SH, fd, st, true);
  return work();
}

bool RemoveFolderIfEmpty(const std::string& dir) {
  const std::string recordPath = dir + "/" + kRecordFile;
  platform::UniqueFd record;
  struct stat st;
  const bool haveRecord = OpenRecord(dir, false, LOCK_EX, record, st);
  if (!haveRecord && errno != ENOENT) return false;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return false;
  bool empty = true;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != ".." && n != kRecordFile) empty = false;
  }
  closedir(d);
  if (!empty) return false;
  char saved[128];
  ssize_t savedLength = haveRecord ? pread(record.get(), saved, sizeof saved, 0) : 0;
  if (haveRecord) ::unlink(recordPath.c_str());
  if (::rmdir(dir.c_str()) == 0) return true;
  // Something arrived between the look and rmdir (a part file of a writer
  // that waits for this lock): the folder stays, and with it what its
  // record said, or names could go back below ones clients have seen. It
  // comes back whole, as every record does. A writer that made a record of
  // its own meanwhile and gave a name from it keeps it: a record made
  // afresh gives the folder a new UIDVALIDITY. One that still says nothing
  // (or nothing readable) gave no name yet, and takes what was saved.
  if (haveRecord && savedLength > 0) {
    const std::string_view text(saved, static_cast<size_t>(savedLength));
    if (!PutWholeRecord(dir, text) && errno == EEXIST) {
      platform::UniqueFd again;
      struct stat now;
      FolderRecord r;
      if (OpenRecord(dir, false, LOCK_EX, again, now) && (!ReadRecord(again.get(), r) || SaysNothing(r))) {
        off_t size = now.st_size;
        (void)WriteRecordText(again.get(), text, size);
      }
    }
  }
  return false;
}

}  // namespace mailbox_names
