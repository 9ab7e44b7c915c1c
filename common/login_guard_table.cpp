#include "common/login_guard_table.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "platform/home.h"

namespace {

constexpr char kMagic[8] = {'T', 'V', 'R', 'G', 'U', 'A', 'R', 'D'};
constexpr uint32_t kVersion = 1;
constexpr uint32_t kBucketSlots = 8;
constexpr uint32_t kSlotBytes = 64;
constexpr uint32_t kHeaderBytes = 64;
// Counts beyond any a real attack reaches: a damaged value above is cut.
constexpr int32_t kCountMax = 1 << 20;

// An entry as the file holds it.
struct DiskSlot {
  uint64_t key;
  int64_t touchedMs, lastFailureMs, checkingUntilMs, knownAtMs;
  int32_t failures, checking;
  uint32_t reserved[3];
  uint32_t check;
};
static_assert(sizeof(DiskSlot) == kSlotBytes);

uint32_t Checksum(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h ^ 0x5bd1e995u;
}

uint64_t Mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

uint64_t NewSalt() {
  uint64_t salt = 0;
  if (getrandom(&salt, sizeof salt, 0) != sizeof salt) salt = static_cast<uint64_t>(::getpid()) * 0x9e3779b97f4a7c15ull;
  return salt;
}

GuardEntry Decode(const DiskSlot& d) {
  GuardEntry e;
  // An empty entry, or one whose bytes do not add up, is no entry.
  if (d.key == 0 || Checksum(&d, offsetof(DiskSlot, check)) != d.check) return e;
  e.key = d.key;
  e.touchedMs = d.touchedMs;
  e.lastFailureMs = d.lastFailureMs;
  e.checkingUntilMs = d.checkingUntilMs;
  e.knownAtMs = d.knownAtMs;
  e.failures = std::clamp(d.failures, 0, kCountMax);
  e.checking = std::clamp(d.checking, 0, kCountMax);
  return e;
}

DiskSlot Encode(const GuardEntry& e) {
  DiskSlot d{};
  if (e.key == 0) return d;
  d.key = e.key;
  d.touchedMs = e.touchedMs;
  d.lastFailureMs = e.lastFailureMs;
  d.checkingUntilMs = e.checkingUntilMs;
  d.knownAtMs = e.knownAtMs;
  d.failures = e.failures;
  d.checking = e.checking;
  d.check = Checksum(&d, offsetof(DiskSlot, check));
  return d;
}

bool SameEntry(const GuardEntry& a, const GuardEntry& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The first bytes of the file: what the table is, and its salt.
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t slotBytes;
  uint32_t bucketSlots;
  uint32_t slots[kGuardRegions];
  uint32_t reserved1;
  uint64_t salt;
  uint32_t reserved2[3];
  uint32_t check;
};
static_assert(sizeof(Header) == kHeaderBytes);

}  // namespace

struct GuardSlots::Transaction::Bucket {
  uint64_t first = 0;  // index of its first entry in the whole table
  GuardEntry entries[kBucketSlots];
  GuardEntry read[kBucketSlots];  // as read, to write back only what changed
};

GuardSlots::GuardSlots(const GuardShape& shape) : shape_(shape) {
  std::lock_guard<std::mutex> lock(mutex_);
  salt_ = NewSalt();
  uint64_t total = 0;
  for (uint32_t n : shape_.entries) total += n;
  memory_.assign(total, GuardEntry());
}

GuardSlots::GuardSlots(const GuardShape& shape, std::string path) : shape_(shape), path_(std::move(path)) {}

GuardSlots::~GuardSlots() = default;

uint64_t GuardSlots::RegionStart(GuardRegion region) const {
  uint64_t start = 0;
  for (uint32_t r = 0; r < static_cast<uint32_t>(region); ++r) start += shape_.entries[r];
  return start;
}

uint64_t GuardSlots::FileSize() const {
  return kHeaderBytes + RegionStart(static_cast<GuardRegion>(kGuardRegions)) * kSlotBytes;
}

uint64_t GuardSlots::KeyHash(GuardRegion region, const std::string& key) const {
  uint64_t h = 14695981039346656037ull;
  auto add = [&h](const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
  };
  add(&salt_, sizeof salt_);
  const uint32_t r = static_cast<uint32_t>(region);
  add(&r, sizeof r);
  add(key.data(), key.size());
  h = Mix(h);
  return h == 0 ? 1 : h;
}

bool GuardSlots::OpenLocked(std::string& error) {
  struct stat onDisk {}, held {};
  if (fd_ && ::stat(path_.c_str(), &onDisk) == 0 && ::fstat(fd_.get(), &held) == 0 && onDisk.st_dev == held.st_dev &&
      onDisk.st_ino == held.st_ino)
    return true;
  // Not open yet, or the file was removed or replaced: the services meet
  // in the file the path names now.
  fd_.reset();
  const size_t slash = path_.find_last_of('/');
  if (slash != std::string::npos && slash > 0) platform::MakeDirs(path_.substr(0, slash), 0755);
  fd_ = platform::OpenFile(path_, O_RDWR | O_CREAT, 0600);
  if (!fd_) {
    error = ErrnoText("cannot open " + path_);
    return false;
  }
  salt_ = 0;
  return true;
}

bool GuardSlots::RenewLocked(std::string& error) {
  // Made afresh in place, not replaced: every service holds this file open.
  if (::ftruncate(fd_.get(), 0) != 0 || !platform::AllocateFile(fd_.get(), static_cast<off_t>(FileSize()))) {
    error = ErrnoText("cannot make " + path_);
    return false;
  }
  Header h{};
  std::memcpy(h.magic, kMagic, sizeof kMagic);
  h.version = kVersion;
  h.slotBytes = kSlotBytes;
  h.bucketSlots = kBucketSlots;
  for (int r = 0; r < kGuardRegions; ++r) h.slots[r] = shape_.entries[r];
  h.salt = NewSalt();
  h.check = Checksum(&h, offsetof(Header, check));
  if (!platform::WriteAllAt(fd_.get(), &h, sizeof h, 0)) {
    error = ErrnoText("cannot write " + path_);
    return false;
  }
  salt_ = h.salt;
  return true;
}

bool GuardSlots::CheckHeaderLocked(bool& renewed, std::string& error) {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    error = ErrnoText("cannot read " + path_);
    return false;
  }
  Header h{};
  bool fits = static_cast<uint64_t>(st.st_size) == FileSize() && platform::ReadAllAt(fd_.get(), &h, sizeof h, 0) &&
              std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion &&
              h.slotBytes == kSlotBytes && h.bucketSlots == kBucketSlots &&
              h.check == Checksum(&h, offsetof(Header, check));
  for (int r = 0; fits && r < kGuardRegions; ++r) fits = h.slots[r] == shape_.entries[r];
  if (fits) {
    salt_ = h.salt;
    return true;
  }
  // A new file is empty; anything else that does not match was damaged.
  renewed = st.st_size != 0;
  return RenewLocked(error);
}

bool GuardSlots::ReadSlotsLocked(uint64_t first, size_t count, GuardEntry* out, std::string& error) {
  if (!InFile()) {
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(first), count, out);
    return true;
  }
  DiskSlot d[kBucketSlots];
  count = std::min<size_t>(count, kBucketSlots);
  if (!platform::ReadAllAt(fd_.get(), d, count * sizeof(DiskSlot),
                           static_cast<off_t>(kHeaderBytes + first * kSlotBytes))) {
    error = ErrnoText("cannot read " + path_);
    return false;
  }
  for (size_t i = 0; i < count; ++i) out[i] = Decode(d[i]);
  return true;
}

bool GuardSlots::WriteSlotLocked(uint64_t index, const GuardEntry& e, std::string& error) {
  if (!InFile()) {
    memory_[index] = e;
    return true;
  }
  const DiskSlot d = Encode(e);
  if (!platform::WriteAllAt(fd_.get(), &d, sizeof d, static_cast<off_t>(kHeaderBytes + index * kSlotBytes))) {
    error = ErrnoText("cannot write " + path_);
    return false;
  }
  return true;
}

GuardSlots::Transaction::Transaction(GuardSlots& slots) : slots_(slots), lock_(slots.mutex_) {
  if (!slots_.InFile()) {
    ok_ = true;
    return;
  }
  if (!slots_.OpenLocked(error_)) return;
  int r;
  do {
    r = ::flock(slots_.fd_.get(), LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    error_ = ErrnoText("cannot lock " + slots_.path_);
    return;
  }
  flocked_ = true;
  ok_ = slots_.CheckHeaderLocked(renewed_, error_);
}

GuardSlots::Transaction::~Transaction() {
  if (flocked_) ::flock(slots_.fd_.get(), LOCK_UN);
}

bool GuardSlots::Transaction::Fail(const std::string& what) {
  ok_ = false;
  if (error_.empty()) error_ = what;
  return false;
}

GuardSlots::Transaction::Bucket* GuardSlots::Transaction::Load(GuardRegion region, uint64_t hash) {
  if (!ok_) return nullptr;
  const uint32_t buckets = std::max<uint32_t>(1, slots_.shape_.entries[static_cast<uint32_t>(region)] / kBucketSlots);
  const uint64_t first = slots_.RegionStart(region) + (hash % buckets) * kBucketSlots;
  for (const auto& b : buckets_)
    if (b->first == first) return b.get();
  auto b = std::make_unique<Bucket>();
  b->first = first;
  std::string error;
  if (!slots_.ReadSlotsLocked(first, kBucketSlots, b->entries, error)) {
    Fail(error);
    return nullptr;
  }
  std::copy(std::begin(b->entries), std::end(b->entries), b->read);
  buckets_.push_back(std::move(b));
  return buckets_.back().get();
}

GuardEntry* GuardSlots::Transaction::Find(GuardRegion region, const std::string& key) {
  const uint64_t hash = slots_.KeyHash(region, key);
  Bucket* b = Load(region, hash);
  if (!b) return nullptr;
  for (GuardEntry& e : b->entries)
    if (e.key == hash) return &e;
  return nullptr;
}

GuardEntry* GuardSlots::Transaction::Make(GuardRegion region, const std::string& key, int64_t now, bool known,
                                          int64_t knownSince) {
  const uint64_t hash = slots_.KeyHash(region, key);
  Bucket* b = Load(region, hash);
  if (!b) return nullptr;
  // An empty entry first; else the quietest of those that are not known
  // addresses; else (only for a known one) the quietest known address.
  GuardEntry* empty = nullptr;
  GuardEntry* plain = nullptr;
  GuardEntry* knownOne = nullptr;
  for (GuardEntry& e : b->entries) {
    if (e.key == hash) return &e;
    if (e.key == 0) {
      if (!empty) empty = &e;
    } else if (e.knownAtMs > knownSince) {
      if (!knownOne || e.touchedMs < knownOne->touchedMs) knownOne = &e;
    } else if (!plain || e.touchedMs < plain->touchedMs) {
      plain = &e;
    }
  }
  GuardEntry* place = empty ? empty : plain ? plain : known ? knownOne : nullptr;
  if (!place) return nullptr;
  *place = GuardEntry();
  place->key = hash;
  place->touchedMs = now;
  return place;
}

bool GuardSlots::Transaction::Commit() {
  if (!ok_) return false;
  for (const auto& b : buckets_) {
    for (uint32_t i = 0; i < kBucketSlots; ++i) {
      if (SameEntry(b->entries[i], b->read[i])) continue;
      std::string error;
      if (!slots_.WriteSlotLocked(b->first + i, b->entries[i], error)) return Fail(error);
      b->read[i] = b->entries[i];
    }
  }
  return true;
}

bool GuardSlots::Transaction::Clear() {
  if (!ok_) return false;
  buckets_.clear();
  if (!slots_.InFile()) {
    std::fill(slots_.memory_.begin(), slots_.memory_.end(), GuardEntry());
    slots_.salt_ = NewSalt();
    return true;
  }
  std::string error;
  return slots_.RenewLocked(error) || Fail(error);
}
