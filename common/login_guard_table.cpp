/*
 * Keeps fixed-size hash tables of failure counts and of users' known addresses, either in the
 * process's memory or in a file that several processes share. A Transaction takes the table's
 * mutex and, for a file, opens it, locks it and checks its header, and so learns the salt that the
 * hashes need. Find, Make and their Known counterparts then hash a key to one bucket of eight
 * entries, load a copy of it and hand out pointers into that copy. Changes reach the table when
 * Commit writes the entries that differ from what was read; without it they are dropped. The first
 * failure sticks: later lookups give null and Commit gives false.
 */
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
// 2: the known addresses moved from the pairs into entries of their users.
constexpr uint32_t kVersion = 2;
// A key may lie in any of the eight places of the one bucket its hash picks and nowhere else, so a
// lookup reads one bucket, and a full bucket has to give up an entry to take a new one.
constexpr uint32_t kBucketSlots = 8;
constexpr uint32_t kSlotBytes = 64;
constexpr uint32_t kKnownBytes = 192;
constexpr uint32_t kHeaderBytes = 64;
// Counts beyond any a real attack reaches: a damaged value above is cut.
constexpr int32_t kCountMax = 1 << 20;

// An entry as the file holds it.
struct DiskSlot {
  // The salted hash of the name or address, not its text; 0 marks an empty slot.
  uint64_t key;
  int64_t touchedMs, lastFailureMs, checkingUntilMs;
  int32_t failures, checking;
  uint32_t reserved[5];
  // Covers every byte before it, so it has to stay the last field, and the reserved bytes have to
  // be zeroed before it is computed.
  uint32_t check;
};
static_assert(sizeof(DiskSlot) == kSlotBytes);

// A known address is kept as it is in memory (fixed-width fields, no gaps).
static_assert(sizeof(KnownAddress) == 40);
struct DiskKnown {
  uint64_t key, owner;
  KnownAddress addresses[kKnownPerUser];
  uint32_t reserved[3];
  uint32_t check;
};
static_assert(sizeof(DiskKnown) == kKnownBytes);

// FNV-1a over the bytes with a last xor. A change to it makes every header and entry already on
// disk fail its check.
uint32_t Checksum(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 16777619u;
  return h ^ 0x5bd1e995u;
}

// Spreads every input bit over the whole word, because the bucket is picked by a remainder and
// keys that differ little should not crowd into one. Each step can be undone, so two different
// inputs stay different.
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
  // Limits what later arithmetic has to cope with: -5 is read as 0, and 2000000 as 1048576.
  e.failures = std::clamp(d.failures, 0, kCountMax);
  e.checking = std::clamp(d.checking, 0, kCountMax);
  return e;
}

GuardKnown DecodeKnown(const DiskKnown& d) {
  GuardKnown e;
  if (d.key == 0 || Checksum(&d, offsetof(DiskKnown, check)) != d.check) return e;
  e.key = d.key;
  e.owner = d.owner;
  for (int i = 0; i < kKnownPerUser; ++i) {
    e.addresses[i] = d.addresses[i];
    e.addresses[i].failures = std::clamp(e.addresses[i].failures, 0, kCountMax);
    e.addresses[i].checking = std::clamp(e.addresses[i].checking, 0, kCountMax);
  }
  return e;
}

// An entry with key 0 becomes all zero bytes, without a checksum; DecodeKnown looks at the key
// first and takes it as empty. The zeroed start also gives the reserved fields a fixed value under
// the checksum.
DiskKnown EncodeKnown(const GuardKnown& e) {
  DiskKnown d{};
  if (e.key == 0) return d;
  d.key = e.key;
  d.owner = e.owner;
  std::copy(std::begin(e.addresses), std::end(e.addresses), std::begin(d.addresses));
  d.check = Checksum(&d, offsetof(DiskKnown, check));
  return d;
}

// The last login of the user from any of the entry's addresses.
int64_t LastKnownAt(const GuardKnown& e) {
  // Stays 0 when no address is set, which MakeKnown then takes as an entry free for reuse.
  int64_t last = 0;
  for (const KnownAddress& k : e.addresses)
    if (k.address != 0) last = std::max(last, k.knownAtMs);
  return last;
}

DiskSlot Encode(const GuardEntry& e) {
  DiskSlot d{};
  if (e.key == 0) return d;
  d.key = e.key;
  d.touchedMs = e.touchedMs;
  d.lastFailureMs = e.lastFailureMs;
  d.checkingUntilMs = e.checkingUntilMs;
  d.failures = e.failures;
  d.checking = e.checking;
  d.check = Checksum(&d, offsetof(DiskSlot, check));
  return d;
}

// Compares raw bytes, so the entry types have to stay plain data without pointers or strings. A
// difference in padding costs at most a needless write; a changed field is not missed.
template <class E>
bool SameEntry(const E& a, const E& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads errno, so it has to come right after the call that failed, before anything else can change
// it.
std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

// The first bytes of the file: what the table is, and its salt.
struct Header {
  char magic[8];
  uint32_t version;
  uint32_t slotBytes;
  uint32_t bucketSlots;
  uint32_t slots[kGuardRegions];
  uint64_t salt;
  uint32_t reserved2[3];
  uint32_t check;
};
static_assert(sizeof(Header) == kHeaderBytes);

}  // namespace

// The transaction's working copy of one bucket. Each is held by its own unique_ptr, so pointers
// handed out by Find and Make stay good while further buckets are loaded.
struct GuardSlots::Transaction::Bucket {
  GuardRegion region = GuardRegion::Addresses;
  uint64_t first = 0;  // index of its first entry in its region
  GuardEntry entries[kBucketSlots];
  GuardEntry read[kBucketSlots];  // as read, to write back only what changed
};

struct GuardSlots::Transaction::KnownBucket {
  uint64_t first = 0;
  GuardKnown entries[kBucketSlots];
  GuardKnown read[kBucketSlots];
};

namespace {

// Every region at least one bucket, of whole buckets.
GuardShape WholeBuckets(GuardShape shape) {
  // Rounds down to a multiple of eight, but not below eight: 100 becomes 96, and 5 becomes 8.
  // BucketFirst divides by the number of buckets and relies on there being at least one.
  for (uint32_t& n : shape.entries) n = std::max(kBucketSlots, n - n % kBucketSlots);
  return shape;
}

}  // namespace

// The salt is made at once, since no header will supply one; the entries themselves are allocated
// by the first transaction.
GuardSlots::GuardSlots(const GuardShape& shape) : shape_(WholeBuckets(shape)) {
  std::lock_guard<std::mutex> lock(mutex_);
  salt_ = NewSalt();
}

// Touches no file yet. The first transaction opens or makes it, and the salt comes from its
// header.
GuardSlots::GuardSlots(const GuardShape& shape, std::string path)
    : shape_(WholeBuckets(shape)), path_(std::move(path)) {}

GuardSlots::~GuardSlots() = default;

namespace {

// The first entry of a region among those of its size: the Known region
// comes last, the others before it, in their order.
uint64_t EntriesBefore(const GuardShape& shape, GuardRegion region) {
  uint64_t start = 0;
  for (uint32_t r = 0; r < static_cast<uint32_t>(region) && r < static_cast<uint32_t>(GuardRegion::Known); ++r)
    start += shape.entries[r];
  return start;
}

}  // namespace

uint64_t GuardSlots::RegionOffset(GuardRegion region) const {
  // Works for the Known region too, as all regions before it have 64-byte slots: with 96 entries
  // in front, a region starts at 64 + 96 * 64 = 6208.
  return kHeaderBytes + EntriesBefore(shape_, region) * kSlotBytes;
}

uint64_t GuardSlots::FileSize() const {
  return RegionOffset(GuardRegion::Known) +
         static_cast<uint64_t>(shape_.entries[static_cast<uint32_t>(GuardRegion::Known)]) * kKnownBytes;
}

void GuardSlots::AllocateMemoryLocked() {
  // The Known region has at least one bucket, so an empty vector can only mean that nothing was
  // allocated yet.
  if (!memoryKnown_.empty()) return;
  memory_.assign(EntriesBefore(shape_, GuardRegion::Known), GuardEntry());
  memoryKnown_.assign(shape_.entries[static_cast<uint32_t>(GuardRegion::Known)], GuardKnown());
}

// Hashes salt, region and key, so the same text has unrelated keys in two regions and in two
// tables. It needs the salt of the current table: for a file, CheckHeaderLocked must have run in
// this transaction. A result of 0 is turned into 1, because 0 marks an empty entry.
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
  if (fd_ && ::lstat(path_.c_str(), &onDisk) == 0 && ::fstat(fd_.get(), &held) == 0 && onDisk.st_dev == held.st_dev &&
      onDisk.st_ino == held.st_ino)
    return true;
  // Not open yet, or the file was removed or replaced: the services meet
  // in the file the path names now.
  fd_.reset();
  // A bare file name or one directly under the root needs no directory made. If making it fails,
  // the open below fails and reports that.
  const size_t slash = path_.find_last_of('/');
  if (slash != std::string::npos && slash > 0) platform::MakeDirs(path_.substr(0, slash), 0755);
  // Each round either takes the file, gives up, or removes a name that does not fit and tries
  // again. The limit ends the loop if something keeps putting such a name back.
  for (int attempt = 0; attempt < 8; ++attempt) {
    platform::UniqueFd fd = platform::OpenFile(path_, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (!fd && errno != ELOOP) break;
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) != 0) break;
    // A link count of one rules out a second name for the same file. A symbolic link does not get
    // this far: O_NOFOLLOW makes the open fail with ELOOP, and the name is unlinked below.
    if (fd && S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == ::geteuid()) {
      fd_ = std::move(fd);
      // The salt of the file held before does not fit this one; CheckHeaderLocked sets the right
      // one.
      salt_ = 0;
      return true;
    }
    // A link, or a file that is not the table's own: writing it would
    // write whatever it leads to. Only the name goes.
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) break;
  }
  error = ErrnoText("cannot open " + path_ + " as a file of its own");
  return false;
}

// Runs under the file lock. Cutting to zero and growing again leaves zero bytes, which read as
// empty entries. The header is written last: if the work stops before that, the next transaction
// finds no valid header and starts over. The new salt reaches the other processes when their next
// transaction reads the header.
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

// Runs in every transaction, as another process may have renewed the file since the last one. The
// size must match exactly and every region must have the size this process was given, otherwise
// the offsets computed here would point at the wrong entries.
bool GuardSlots::CheckHeaderLocked(bool& renewed, std::string& error) {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) {
    error = ErrnoText("cannot read " + path_);
    return false;
  }
  Header h{};
  const bool read = platform::ReadAllAt(fd_.get(), &h, sizeof h, 0);
  bool fits = static_cast<uint64_t>(st.st_size) == FileSize() && read &&
              std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version == kVersion &&
              h.slotBytes == kSlotBytes && h.bucketSlots == kBucketSlots &&
              h.check == Checksum(&h, offsetof(Header, check));
  for (int r = 0; fits && r < kGuardRegions; ++r) fits = h.slots[r] == shape_.entries[r];
  if (fits) {
    salt_ = h.salt;
    return true;
  }
  // A new file is empty, and a table of an older layout says so; anything
  // else that does not match was damaged.
  const bool older = read && std::memcmp(h.magic, kMagic, sizeof kMagic) == 0 && h.version < kVersion;
  // Stays false for a new file of size 0 and for a valid magic with version 1, true for a file cut
  // short or with a bad checksum.
  renewed = st.st_size != 0 && !older;
  return RenewLocked(error);
}

// Here `first` counts entries within the region and has to be the start of a bucket, as
// BucketFirst gives it; eight entries are copied from there.
bool GuardSlots::ReadSlotsLocked(GuardRegion region, uint64_t first, GuardEntry* out, std::string& error) {
  if (!InFile()) {
    std::copy_n(memory_.begin() + static_cast<std::ptrdiff_t>(EntriesBefore(shape_, region) + first), kBucketSlots,
                out);
    return true;
  }
  DiskSlot d[kBucketSlots];
  if (!platform::ReadAllAt(fd_.get(), d, sizeof d, static_cast<off_t>(RegionOffset(region) + first * kSlotBytes))) {
    error = ErrnoText("cannot read " + path_);
    return false;
  }
  for (size_t i = 0; i < kBucketSlots; ++i) out[i] = Decode(d[i]);
  return true;
}

bool GuardSlots::WriteSlotLocked(GuardRegion region, uint64_t index, const GuardEntry& e, std::string& error) {
  if (!InFile()) {
    memory_[EntriesBefore(shape_, region) + index] = e;
    return true;
  }
  const DiskSlot d = Encode(e);
  if (!platform::WriteAllAt(fd_.get(), &d, sizeof d, static_cast<off_t>(RegionOffset(region) + index * kSlotBytes))) {
    error = ErrnoText("cannot write " + path_);
    return false;
  }
  return true;
}

bool GuardSlots::ReadKnownLocked(uint64_t first, GuardKnown* out, std::string& error) {
  if (!InFile()) {
    std::copy_n(memoryKnown_.begin() + static_cast<std::ptrdiff_t>(first), kBucketSlots, out);
    return true;
  }
  DiskKnown d[kBucketSlots];
  if (!platform::ReadAllAt(fd_.get(), d, sizeof d,
                           static_cast<off_t>(RegionOffset(GuardRegion::Known) + first * kKnownBytes))) {
    error = ErrnoText("cannot read " + path_);
    return false;
  }
  for (size_t i = 0; i < kBucketSlots; ++i) out[i] = DecodeKnown(d[i]);
  return true;
}

bool GuardSlots::WriteKnownLocked(uint64_t index, const GuardKnown& e, std::string& error) {
  if (!InFile()) {
    memoryKnown_[index] = e;
    return true;
  }
  const DiskKnown d = EncodeKnown(e);
  if (!platform::WriteAllAt(fd_.get(), &d, sizeof d,
                            static_cast<off_t>(RegionOffset(GuardRegion::Known) + index * kKnownBytes))) {
    error = ErrnoText("cannot write " + path_);
    return false;
  }
  return true;
}

// Two locks are needed: flock belongs to the open file, which the threads of this process share,
// so it keeps out other processes while the mutex keeps out other threads. The header is checked
// only once the lock is held, because another process may be rewriting it. An early return leaves
// ok_ unset and the reason in error_.
GuardSlots::Transaction::Transaction(GuardSlots& slots) : slots_(slots), lock_(slots.mutex_) {
  if (!slots_.InFile()) {
    slots_.AllocateMemoryLocked();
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
  // Runs before the members are destroyed, so the file lock is released while the mutex is still
  // held and no other thread can swap the descriptor in between.
  if (flocked_) ::flock(slots_.fd_.get(), LOCK_UN);
}

// Keeps the first error, which is the cause of those after it, and returns false so that callers
// can return its result directly.
bool GuardSlots::Transaction::Fail(const std::string& what) {
  ok_ = false;
  if (error_.empty()) error_ = what;
  return false;
}

namespace {

// With 96 entries there are 12 buckets; hash 29 gives 29 % 12 = 5, so the bucket starts at entry
// 40 and ends at 47.
uint64_t BucketFirst(const GuardShape& shape, GuardRegion region, uint64_t hash) {
  return (hash % (shape.entries[static_cast<uint32_t>(region)] / kBucketSlots)) * kBucketSlots;
}

}  // namespace

GuardSlots::Transaction::Bucket* GuardSlots::Transaction::Load(GuardRegion region, uint64_t hash) {
  if (!ok_) return nullptr;
  const uint64_t first = BucketFirst(slots_.shape_, region, hash);
  // A bucket already loaded is used again. A second copy would miss changes not yet committed and
  // could give the same free place to two keys.
  for (const auto& b : buckets_)
    if (b->region == region && b->first == first) return b.get();
  auto b = std::make_unique<Bucket>();
  b->region = region;
  b->first = first;
  std::string error;
  if (!slots_.ReadSlotsLocked(region, first, b->entries, error)) {
    Fail(error);
    return nullptr;
  }
  std::copy(std::begin(b->entries), std::end(b->entries), b->read);
  buckets_.push_back(std::move(b));
  return buckets_.back().get();
}

GuardSlots::Transaction::KnownBucket* GuardSlots::Transaction::LoadKnown(uint64_t hash) {
  if (!ok_) return nullptr;
  const uint64_t first = BucketFirst(slots_.shape_, GuardRegion::Known, hash);
  for (const auto& b : knownBuckets_)
    if (b->first == first) return b.get();
  auto b = std::make_unique<KnownBucket>();
  b->first = first;
  std::string error;
  if (!slots_.ReadKnownLocked(first, b->entries, error)) {
    Fail(error);
    return nullptr;
  }
  std::copy(std::begin(b->entries), std::end(b->entries), b->read);
  knownBuckets_.push_back(std::move(b));
  return knownBuckets_.back().get();
}

// Null means either that the key has no entry or that the transaction failed; a later Commit
// returns false in the second case.
GuardEntry* GuardSlots::Transaction::Find(GuardRegion region, const std::string& key) {
  const uint64_t hash = slots_.KeyHash(region, key);
  Bucket* b = Load(region, hash);
  if (!b) return nullptr;
  for (GuardEntry& e : b->entries)
    if (e.key == hash) return &e;
  return nullptr;
}

GuardEntry* GuardSlots::Transaction::Make(GuardRegion region, const std::string& key, int64_t now) {
  const uint64_t hash = slots_.KeyHash(region, key);
  Bucket* b = Load(region, hash);
  if (!b) return nullptr;
  // An empty entry first, else the quietest.
  GuardEntry* place = nullptr;
  for (GuardEntry& e : b->entries) {
    if (e.key == hash) return &e;
    // An empty place, once found, is kept; otherwise the smallest touchedMs wins. With touched
    // times 500, 300 and 100 the entry of 100 is given up and its counts are forgotten. The whole
    // bucket is still searched, since the key itself may lie behind an empty place.
    if (!place || (place->key != 0 && (e.key == 0 || e.touchedMs < place->touchedMs))) place = &e;
  }
  *place = GuardEntry();
  place->key = hash;
  place->touchedMs = now;
  return place;
}

// Equals the key of the address's own entry in the Addresses region, and changes with the table's
// salt.
uint64_t GuardSlots::Transaction::AddressHash(const std::string& addressKey) const {
  return slots_.KeyHash(GuardRegion::Addresses, addressKey);
}

GuardKnown* GuardSlots::Transaction::FindKnown(const std::string& user) {
  const uint64_t hash = slots_.KeyHash(GuardRegion::Known, user);
  KnownBucket* b = LoadKnown(hash);
  if (!b) return nullptr;
  for (GuardKnown& e : b->entries)
    if (e.key == hash) return &e;
  return nullptr;
}

// Returns null when all eight places hold users of other domains who still have a known address,
// so the caller has to manage without an entry. An existing entry is returned as it is, even if
// its addresses have lapsed.
GuardKnown* GuardSlots::Transaction::MakeKnown(const std::string& user, const std::string& domain,
                                               int64_t knownSince) {
  const uint64_t hash = slots_.KeyHash(GuardRegion::Known, user);
  // The prefix byte sets the hash of a domain apart from that of a user whose key has the same
  // text.
  const uint64_t owner = slots_.KeyHash(GuardRegion::Known, "\x01" + domain);
  KnownBucket* b = LoadKnown(hash);
  if (!b) return nullptr;
  // An entry nobody uses (empty, or no address known any more), else the
  // quietest of the same domain's users; never another domain's.
  GuardKnown* unused = nullptr;
  GuardKnown* sameDomain = nullptr;
  for (GuardKnown& e : b->entries) {
    if (e.key == hash) return &e;
    const int64_t last = LastKnownAt(e);
    if (e.key == 0 || last <= knownSince) {
      // With knownSince 1000, entries last used at 900 and 700 are both free to take, and the one
      // of 700 is chosen unless an empty one turns up.
      if (!unused || (unused->key != 0 && (e.key == 0 || last < LastKnownAt(*unused)))) unused = &e;
    } else if (e.owner == owner && (!sameDomain || last < LastKnownAt(*sameDomain))) {
      sameDomain = &e;
    }
  }
  GuardKnown* place = unused ? unused : sameDomain;
  if (!place) return nullptr;
  *place = GuardKnown();
  place->key = hash;
  place->owner = owner;
  return place;
}

// Writes entry by entry. Those written before a failure stay written, as nothing is rolled back.
bool GuardSlots::Transaction::Commit() {
  if (!ok_) return false;
  for (const auto& b : buckets_) {
    for (uint32_t i = 0; i < kBucketSlots; ++i) {
      if (SameEntry(b->entries[i], b->read[i])) continue;
      std::string error;
      if (!slots_.WriteSlotLocked(b->region, b->first + i, b->entries[i], error)) return Fail(error);
      // Makes the written state the new base, so a second Commit writes only what changed after
      // this one.
      b->read[i] = b->entries[i];
    }
  }
  for (const auto& b : knownBuckets_) {
    for (uint32_t i = 0; i < kBucketSlots; ++i) {
      if (SameEntry(b->entries[i], b->read[i])) continue;
      std::string error;
      if (!slots_.WriteKnownLocked(b->first + i, b->entries[i], error)) return Fail(error);
      b->read[i] = b->entries[i];
    }
  }
  return true;
}

bool GuardSlots::Transaction::Clear() {
  if (!ok_) return false;
  // The loaded copies go first: a later Commit could otherwise write old entries, keyed with the
  // old salt, into the fresh table. Pointers from earlier lookups are invalid from here on.
  buckets_.clear();
  knownBuckets_.clear();
  if (!slots_.InFile()) {
    std::fill(slots_.memory_.begin(), slots_.memory_.end(), GuardEntry());
    std::fill(slots_.memoryKnown_.begin(), slots_.memoryKnown_.end(), GuardKnown());
    slots_.salt_ = NewSalt();
    return true;
  }
  std::string error;
  return slots_.RenewLocked(error) || Fail(error);
}
