#include "mailproc/mailbox_claims.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "platform/home.h"

namespace mailbox_claims {

namespace {

// A claim's slot: its bytes and its claimant's process id (for whoever
// reads the file; whether the claim lives is told by the slot's lock).
struct Slot {
  int64_t bytes = 0;
  int64_t pid = 0;
};
constexpr off_t kSlot = sizeof(Slot);
// Live claims on one mailbox at once, at most; a claimant past them is
// told to try later.
constexpr size_t kMaxSlots = 65536;

int64_t Plus(int64_t a, int64_t b) {
  if (b > 0 && a > INT64_MAX - b) return INT64_MAX;
  return a + b;
}

std::string ClaimsFolder() { return platform::JoinPath(platform::TavrinRunDir(), "mailbox-claims"); }

// The claims file of the mailbox whose folder is `dir` (made when it is
// missing): named by the folder's identity, so two spellings of one path,
// or a path renamed meanwhile, meet one count.
bool ClaimsPath(const std::string& dir, std::string& path) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 &&
      (errno != ENOENT || !platform::MakeDirs(dir) || ::stat(dir.c_str(), &st) != 0))
    return false;
  char name[64];
  std::snprintf(name, sizeof name, "%llx-%llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  path = platform::JoinPath(ClaimsFolder(), name);
  return true;
}

bool LockFile(int fd) {
  while (::flock(fd, LOCK_EX) != 0)
    if (errno != EINTR) return false;
  return true;
}

// The claims file `path` opened anew and locked: the file the path names
// now, since the releaser of a last claim takes the file away (under its
// lock, so one who waited for it meanwhile finds it without a name and
// opens the path again). `create`: made when missing; else an empty object
// with errno ENOENT.
platform::UniqueFd OpenLocked(const std::string& path, bool create) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int flags = create ? O_RDWR | O_CREAT : O_RDWR;
    platform::UniqueFd fd = platform::OpenFile(path, flags, 0600);
    if (!fd && create && errno == ENOENT) {
      platform::MakeDirs(ClaimsFolder(), 0700);
      fd = platform::OpenFile(path, flags, 0600);
    }
    if (!fd || !LockFile(fd.get())) return platform::UniqueFd();
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return platform::UniqueFd();
    if (st.st_nlink > 0) return fd;
  }
  errno = EAGAIN;
  return platform::UniqueFd();
}

bool ReadSlots(int fd, std::vector<Slot>& slots) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  const size_t count = std::min(static_cast<size_t>(st.st_size / kSlot), kMaxSlots);
  slots.assign(count, Slot{});
  return count == 0 || platform::ReadAllAt(fd, slots.data(), count * kSlot, 0);
}

struct flock SlotRange(size_t i, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(i) * kSlot;
  range.l_len = kSlot;
  return range;
}

// Whether another open file holds slot `i`'s lock: its claimant lives.
// What cannot be told counts as living.
bool Living(int fd, size_t i) {
  struct flock range = SlotRange(i, F_WRLCK);
  if (::fcntl(fd, F_OFD_GETLK, &range) != 0) return true;
  return range.l_type != F_UNLCK;
}

bool TakeSlot(int fd, size_t i) {
  struct flock range = SlotRange(i, F_WRLCK);
  return ::fcntl(fd, F_OFD_SETLK, &range) == 0;
}

// The bytes of the live claims of `slots` (read from `fd`, whose file lock
// is held); the slots of claimants that are gone are cleared.
int64_t LiveBytes(int fd, std::vector<Slot>& slots) {
  int64_t sum = 0;
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i].bytes <= 0) continue;
    if (Living(fd, i)) {
      sum = Plus(sum, slots[i].bytes);
      continue;
    }
    slots[i] = Slot{};
    platform::WriteAllAt(fd, &slots[i], kSlot, static_cast<off_t>(i) * kSlot);
  }
  return sum;
}

}  // namespace

Claim& Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    slot_ = other.slot_;
  }
  return *this;
}

void Claim::Release() {
  if (!fd_) return;
  const int fd = fd_.get();
  // The slot itself needs no clearing: its lock goes with the descriptor,
  // and a slot without its lock counts for nothing. The file goes when no
  // other claim lives in it.
  if (LockFile(fd)) {
    std::vector<Slot> slots;
    bool last = ReadSlots(fd, slots);
    for (size_t i = 0; last && i < slots.size(); ++i)
      if (static_cast<off_t>(i) * kSlot != slot_ && slots[i].bytes > 0 && Living(fd, i)) last = false;
    if (last) ::unlink(path_.c_str());
  }
  fd_.reset();
  path_.clear();
}

Verdict ClaimRoom(const Request& request, Claim& claim) {
  claim.Release();
  std::string path;
  if (!ClaimsPath(request.box.dir, path)) return Verdict::Unknown;
  // The size is read (or found kept) before the lock, so that under it a
  // look at each folder's status confirms it and no claimant of this
  // mailbox waits for another's listing.
  if (!mailbox_size::MailboxBytes(request.box)) return Verdict::Unknown;
  bool fresh = false;
  for (;;) {
    platform::UniqueFd fd = OpenLocked(path, true);
    if (!fd) return Verdict::Unknown;
    std::vector<Slot> slots;
    if (!ReadSlots(fd.get(), slots)) return Verdict::Unknown;
    const int64_t others = LiveBytes(fd.get(), slots);
    const std::optional<int64_t> held = mailbox_size::MailboxBytes(request.box);
    if (!held) return Verdict::Unknown;
    if (Plus(Plus(*held, others), std::max<int64_t>(request.bytes, 0)) > request.limitBytes) {
      if (fresh) return Verdict::OverLimit;
      // A refusal reads the mailbox itself (the size kept may miss a
      // moment's change), outside the lock; then it is judged again.
      fd.reset();
      if (!mailbox_size::MailboxBytes(request.box, true)) return Verdict::Unknown;
      fresh = true;
      continue;
    }
    size_t slot = 0;
    while (slot < slots.size() && !(slots[slot].bytes <= 0 && TakeSlot(fd.get(), slot))) ++slot;
    if (slot == slots.size() && (slot >= kMaxSlots || !TakeSlot(fd.get(), slot))) return Verdict::Unknown;
    const Slot mine{std::max({request.hold, request.bytes, int64_t{1}}), static_cast<int64_t>(::getpid())};
    if (!platform::WriteAllAt(fd.get(), &mine, kSlot, static_cast<off_t>(slot) * kSlot)) return Verdict::Unknown;
    ::flock(fd.get(), LOCK_UN);
    claim.fd_ = std::move(fd);
    claim.path_ = std::move(path);
    claim.slot_ = static_cast<off_t>(slot) * kSlot;
    return Verdict::Claimed;
  }
}

int64_t ClaimedBytes(const mailbox_size::Mailbox& box) {
  struct stat st {};
  if (::stat(box.dir.c_str(), &st) != 0) return 0;
  std::string path;
  if (!ClaimsPath(box.dir, path)) return 0;
  platform::UniqueFd fd = OpenLocked(path, false);
  std::vector<Slot> slots;
  if (!fd || !ReadSlots(fd.get(), slots)) return 0;
  return LiveBytes(fd.get(), slots);
}

}  // namespace mailbox_claims
