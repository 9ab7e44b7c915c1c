// What is on its way into a mailbox and not written yet, counted once for
// every writer of the installation: the sessions of the IMAP4 service
// (APPEND, COPY) and the deliveries of the SMTP service and of the
// collecting services, each its own process. A writer claims its bytes
// before it writes, and the claim counts against the mailbox's limit until
// the writer releases it (once its message has its name, or when it gives
// up), so writers at once pass the limit by the lines a delivery adds at
// most - not once per session, as when each judged the mailbox on disk
// alone.
//
// Where the count lives: one small file per mailbox in the run folder
// ("run/mailbox-claims/<device>-<inode>" of the mailbox's folder, so every
// spelling of its path meets the same count), a slot per live claim. A
// claimant judges and records its claim under the file's exclusive flock(),
// and holds a lock of its own (an open-file-description lock) on its slot
// while the claim lives. The kernel drops that lock with the claimant's
// last descriptor, however it ends: a slot whose lock is gone is a dead
// process's claim and counts for nothing (the next claimant clears it). So
// no claim outlives its process, and no pid is trusted. The file goes when
// its last claim is released.
//
// What the mailbox holds on disk comes from mailproc/mailbox_size.h (a size
// kept while the folders read the same); a claim that the kept size would
// refuse reads the mailbox afresh first, outside the lock, so a wrong keep
// never refuses mail.
//
// Threads: any; a Claim is owned by one thread at a time. Each Claim holds
// one descriptor while it lives.
#pragma once

#include <cstdint>
#include <string>

#include "mailproc/mailbox_size.h"
#include "platform/files.h"

namespace mailbox_claims {

enum class Verdict {
  Claimed,    // the bytes fit: the claim holds them
  OverLimit,  // what the mailbox holds, what others claimed and these bytes pass the limit
  Unknown,    // the mailbox or its claims could not be read: try again later
};

struct Request {
  mailbox_size::Mailbox box;
  int64_t limitBytes = 0;  // the mailbox's limit (above 0)
  int64_t bytes = 0;       // what is to be added, weighed against the limit
  // What the claim holds for the others until released: `bytes`, or more
  // where the writer adds lines of its own (0: `bytes`).
  int64_t hold = 0;
};

// Bytes claimed in one mailbox: held until released or destroyed.
class Claim {
 public:
  Claim() = default;
  ~Claim() { Release(); }
  Claim(Claim&& other) noexcept = default;
  Claim& operator=(Claim&& other) noexcept;
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;

  bool held() const { return static_cast<bool>(fd_); }
  // Gives the bytes back: they count no more (call it once what they were
  // for is written, or will not be).
  void Release();

 private:
  friend Verdict ClaimRoom(const Request& request, Claim& claim);
  platform::UniqueFd fd_;  // the claims file, opened for this claim alone; its slot lock lives with it
  std::string path_;
  int64_t slot_ = 0;       // the slot's offset
};

// Claims room for `request.bytes` in `request.box` when what the mailbox
// holds, what live claims of others hold and these bytes stay within the
// limit; `claim` then holds it (any claim it held before is released
// first). The mailbox's folder is made when it is missing (its identity
// names the count). May wait for other claimants of the same mailbox, never
// for long; reads the mailbox only as mailbox_size::MailboxBytes does.
Verdict ClaimRoom(const Request& request, Claim& claim);

// The bytes live claims hold in `box` now (0 when none, or when they
// cannot be read): a report for tests and tools.
int64_t ClaimedBytes(const mailbox_size::Mailbox& box);

}  // namespace mailbox_claims
