// Where the login guard keeps its counts (common/login_guard.h): a table of
// fixed-size entries that every service of one home reads and writes, so a
// guesser meets one count whichever port he uses, and a restarted service
// finds the counts as they were.
//
// The table is a file under the home's run/ folder, made at its full size
// with every block allocated: a write into it never meets a full disk. It
// is divided into regions (client addresses, users, names that name no
// user, address-user pairs, and the users' known addresses), each a hash of
// buckets of eight entries; an entry is found by a 64-bit hash of its key,
// salted per table, and a full bucket gives up its quietest entry. So a
// call costs the same few reads and writes however full the table is, and a
// flood in one region (addresses, or names that exist nowhere) never pushes
// out another's entries (the users', the known addresses').
//
// The known addresses of a user are kept in one entry of his own (a few
// addresses, the oldest giving way to his next), which only logins of the
// user himself make or change. Such an entry gives way only to the entry
// of another user of the same domain, and only when its bucket is full:
// however many logins others make, from however many addresses, a user's
// known addresses stay; a domain administrator's own users push out only
// entries of his own domain. A bucket full of other domains' entries takes
// no new one (that user's logins then pass no pause until an entry there
// falls quiet, thirty days after its last login).
//
// Every transaction holds the table's lock (a flock of the file, and a
// mutex for the threads of this process) from its first read to its last
// write. Each entry carries a checksum: a damaged entry reads as empty, so
// damage forgets counts but never makes one up. A header that does not
// match (a damaged or foreign file, a file cut short, a table of an older
// layout) is made afresh in place. The file is read and written with pread
// and pwrite, never mapped, so a file cut short by someone else is an error
// of one call, not a crash. Only a regular file of the process's own user,
// with no other name, is used as the table: a symbolic link, a hard link
// or anything else found under its name is taken off the name (never
// followed or written through), and the table is made anew.
//
// A GuardSlots without a file keeps the same table in memory: the guard's
// counts before a service binds it to its home, and while the file cannot
// be used.
//
// Threads: any; transactions exclude each other.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/thread_annotations.h"
#include "platform/files.h"

// One counted thing. `key` 0 is an empty entry.
struct GuardEntry {
  uint64_t key = 0;
  int64_t touchedMs = 0;        // last use: a full bucket gives up the oldest
  int64_t lastFailureMs = 0;
  int64_t checkingUntilMs = 0;  // `checking` counts only until then
  int32_t failures = 0;
  int32_t checking = 0;         // checks under way, admitted where failures were seen
};

// One known address of a user, with the tries it has of its own.
struct KnownAddress {
  uint64_t address = 0;         // the hash of the address (0: none)
  int64_t knownAtMs = 0;        // the user's last login from it
  int64_t lastFailureMs = 0;
  int64_t checkingUntilMs = 0;
  int32_t failures = 0;         // failures of the user from it
  int32_t checking = 0;
};

// The addresses a user logged in from (the Known region).
inline constexpr int kKnownPerUser = 4;
struct GuardKnown {
  uint64_t key = 0;    // the user's hash; 0: an empty entry
  uint64_t owner = 0;  // the hash of the user's domain
  KnownAddress addresses[kKnownPerUser];
};

enum class GuardRegion : uint32_t { Addresses = 0, Users = 1, Names = 2, Pairs = 3, Known = 4 };
inline constexpr int kGuardRegions = 5;

// Entries per region; each a multiple of the bucket size (8).
struct GuardShape {
  uint32_t entries[kGuardRegions] = {16384, 8192, 4096, 16384, 16384};
};

class GuardSlots {
 public:
  // A table in memory.
  explicit GuardSlots(const GuardShape& shape = GuardShape());
  // A table in the file `path` (made, with its folder, when missing).
  GuardSlots(const GuardShape& shape, std::string path);
  ~GuardSlots();
  GuardSlots(const GuardSlots&) = delete;
  GuardSlots& operator=(const GuardSlots&) = delete;

  bool InFile() const { return !path_.empty(); }
  const std::string& Path() const { return path_; }

  // The hash an entry of `key` in `region` is found by (never 0).
  uint64_t KeyHash(GuardRegion region, const std::string& key) const TVR_REQUIRES(mutex_);

  // One locked read-modify-write. Entries handed out stay valid until the
  // transaction ends; changes reach the table only by Commit.
  class Transaction {
   public:
    // Locks the table. ok() false (error() says why) when the file could
    // not be opened, locked, read or made afresh.
    explicit Transaction(GuardSlots& slots);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    // True when the table was found damaged and made afresh by this
    // transaction (the caller says so in its log).
    bool Renewed() const { return renewed_; }

    // The entry of `key`, or null. Null also after an I/O error (ok()
    // then turns false).
    GuardEntry* Find(GuardRegion region, const std::string& key);
    // The entry of `key` (not of the Known region), made when missing in
    // place of an empty entry or else the quietest of its bucket.
    GuardEntry* Make(GuardRegion region, const std::string& key, int64_t now);

    // The known addresses of `user`, or null.
    GuardKnown* FindKnown(const std::string& user);
    // The same, made when missing: in place of an empty entry or one with
    // no address known after `knownSince`, else the quietest entry of
    // another user of `domain`. Null when the bucket holds only other
    // domains' users that are still known.
    GuardKnown* MakeKnown(const std::string& user, const std::string& domain, int64_t knownSince);
    // The hash a known address is kept under (never 0).
    uint64_t AddressHash(const std::string& addressKey) const;
    // Writes what changed. False (error() says why) when a write failed.
    bool Commit();

    // Empties the whole table (a test's fresh start).
    bool Clear();

   private:
    struct Bucket;
    struct KnownBucket;
    Bucket* Load(GuardRegion region, uint64_t hash);
    KnownBucket* LoadKnown(uint64_t hash);
    bool Fail(const std::string& what);

    GuardSlots& slots_;
    std::unique_lock<std::mutex> lock_;
    bool ok_ = false;
    bool renewed_ = false;
    bool flocked_ = false;
    std::string error_;
    std::vector<std::unique_ptr<Bucket>> buckets_;
    std::vector<std::unique_ptr<KnownBucket>> knownBuckets_;
  };

 private:
  friend class Transaction;
  // Where a region's entries start in the file, past the header.
  uint64_t RegionOffset(GuardRegion region) const;
  uint64_t FileSize() const;
  // Opens the file when it is not open, or was replaced or removed since.
  bool OpenLocked(std::string& error) TVR_REQUIRES(mutex_);
  // Reads and checks the header; makes the table afresh when it does not match.
  bool CheckHeaderLocked(bool& renewed, std::string& error) TVR_REQUIRES(mutex_);
  bool RenewLocked(std::string& error) TVR_REQUIRES(mutex_);
  bool ReadSlotsLocked(GuardRegion region, uint64_t first, GuardEntry* out, std::string& error) TVR_REQUIRES(mutex_);
  bool WriteSlotLocked(GuardRegion region, uint64_t index, const GuardEntry& e, std::string& error)
      TVR_REQUIRES(mutex_);
  bool ReadKnownLocked(uint64_t first, GuardKnown* out, std::string& error) TVR_REQUIRES(mutex_);
  bool WriteKnownLocked(uint64_t index, const GuardKnown& e, std::string& error) TVR_REQUIRES(mutex_);
  void AllocateMemoryLocked() TVR_REQUIRES(mutex_);

  const GuardShape shape_;
  const std::string path_;
  std::mutex mutex_;
  platform::UniqueFd fd_ TVR_GUARDED_BY(mutex_);
  uint64_t salt_ TVR_GUARDED_BY(mutex_) = 0;
  // The table, when not in a file (made at the first transaction).
  std::vector<GuardEntry> memory_ TVR_GUARDED_BY(mutex_);
  std::vector<GuardKnown> memoryKnown_ TVR_GUARDED_BY(mutex_);
};
