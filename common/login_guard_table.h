// Where the login guard keeps its counts (common/login_guard.h): a table of
// fixed-size entries that every service of one home reads and writes, so a
// guesser meets one count whichever port he uses, and a restarted service
// finds the counts as they were.
//
// The table is a file under the home's run/ folder, made at its full size
// with every block allocated: a write into it never meets a full disk. It
// is divided into regions (client addresses, users, names that name no
// user, and address-user pairs), each a hash of buckets of eight entries;
// an entry is found by a 64-bit hash of its key, salted per table, and a
// full bucket gives up its quietest entry. So a call costs the same few
// reads and writes however full the table is, and a flood in one region
// (addresses, or names that exist nowhere) never pushes out another's
// entries (the users', the known addresses').
//
// Every transaction holds the table's lock (a flock of the file, and a
// mutex for the threads of this process) from its first read to its last
// write. Each entry carries a checksum: a damaged entry reads as empty, so
// damage forgets counts but never makes one up. A header that does not
// match (a damaged or foreign file, a file cut short) is made afresh in
// place. The file is read and written with pread and pwrite, never mapped,
// so a file cut short by someone else is an error of one call, not a
// crash.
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
  int64_t knownAtMs = 0;        // pairs: the last login of the user from the address (0: none)
  int32_t failures = 0;
  int32_t checking = 0;         // checks under way, admitted where failures were seen
};

enum class GuardRegion : uint32_t { Addresses = 0, Users = 1, Names = 2, Pairs = 3 };
inline constexpr int kGuardRegions = 4;

// Entries per region; each a multiple of the bucket size (8).
struct GuardShape {
  uint32_t entries[kGuardRegions] = {16384, 8192, 4096, 16384};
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
    // The entry of `key`, made when missing in place of an empty entry or
    // else the quietest of its bucket; a known pair (knownAtMs after
    // `knownSince`) gives way only to another (`known` set), and only when
    // every entry of the bucket is one. Null when nothing may give way.
    GuardEntry* Make(GuardRegion region, const std::string& key, int64_t now, bool known = false,
                     int64_t knownSince = 0);
    // Writes what changed. False (error() says why) when a write failed.
    bool Commit();

    // Empties the whole table (a test's fresh start).
    bool Clear();

   private:
    struct Bucket;
    Bucket* Load(GuardRegion region, uint64_t hash);
    bool Fail(const std::string& what);

    GuardSlots& slots_;
    std::unique_lock<std::mutex> lock_;
    bool ok_ = false;
    bool renewed_ = false;
    bool flocked_ = false;
    std::string error_;
    std::vector<std::unique_ptr<Bucket>> buckets_;
  };

 private:
  friend class Transaction;
  uint64_t RegionStart(GuardRegion region) const;
  uint64_t FileSize() const;
  // Opens the file when it is not open, or was replaced or removed since.
  bool OpenLocked(std::string& error) TVR_REQUIRES(mutex_);
  // Reads and checks the header; makes the table afresh when it does not match.
  bool CheckHeaderLocked(bool& renewed, std::string& error) TVR_REQUIRES(mutex_);
  bool RenewLocked(std::string& error) TVR_REQUIRES(mutex_);
  bool ReadSlotsLocked(uint64_t first, size_t count, GuardEntry* out, std::string& error) TVR_REQUIRES(mutex_);
  bool WriteSlotLocked(uint64_t index, const GuardEntry& e, std::string& error) TVR_REQUIRES(mutex_);

  const GuardShape shape_;
  const std::string path_;
  std::mutex mutex_;
  platform::UniqueFd fd_ TVR_GUARDED_BY(mutex_);
  uint64_t salt_ TVR_GUARDED_BY(mutex_) = 0;
  std::vector<GuardEntry> memory_ TVR_GUARDED_BY(mutex_);  // the table, when not in a file
};
