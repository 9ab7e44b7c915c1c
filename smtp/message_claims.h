// Which accepted messages in the spool folders a delivery holds right now.
//
// A message answered 250 has a spool and an envelope in TempPath until it
// is delivered. While a session or a delivery thread works on it, nothing
// else may; once its delivery has let it go (it kept files for later: a
// full disk, a user database that could not answer) the retry takes it up.
// The retry cannot tell the two apart from the files, so whoever works on
// a message holds its claim, from the creation of its spool to the moment
// its files are in their final state. The retry takes every envelope whose
// message nobody holds.
//
// Threads: any. Claims (and owed states remembered) are per process: the SMTP service is the only
// process that delivers from its spool folders.
#pragma once

#include <string>
#include <vector>

#include "mailproc/recipients.h"
#include "smtp/accept_journal.h"

namespace smtp_internal {

// Held claim on one spool path; released when destroyed or reset. Move-only.
class MessageClaim {
 public:
  MessageClaim() = default;
  ~MessageClaim() { reset(); }
  MessageClaim(MessageClaim&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  MessageClaim& operator=(MessageClaim&& other) noexcept {
    if (this != &other) {
      reset();
      path_ = std::move(other.path_);
      other.path_.clear();
    }
    return *this;
  }
  MessageClaim(const MessageClaim&) = delete;
  MessageClaim& operator=(const MessageClaim&) = delete;

  explicit operator bool() const { return !path_.empty(); }
  void reset();

 private:
  friend MessageClaim ClaimMessage(const std::string& spoolPath);
  std::string path_;
};

// The claim on `spoolPath`, or an empty one when another holds it.
MessageClaim ClaimMessage(const std::string& spoolPath);

// What a delivery still owes and what its steps did when even its envelope
// could not record it (no room set aside was left and no new file could be
// made), with its place in the accept journal: kept in memory, so that the
// retry of this process records it first and goes on from there, serves
// nobody twice, and settles the journal record once the message is safe or
// delivered. Taking it forgets it.
struct OwedInMemory {
  Recipients localList, remoteList;
  std::vector<std::string> deferredWrites;  // encoded DeferredWrite lines
  std::vector<std::string> doneParts;
  JournalTicket journal;
};
void RememberOwed(const std::string& spoolPath, OwedInMemory owed);
bool TakeRememberedOwed(const std::string& spoolPath, OwedInMemory& owed);

// The place in the accept journal of a message whose attempt ended before
// its delivery did (its files could not be read then): it waits here for
// the next attempt of this process that loads the message
// (LoadPendingMessage), whose end settles it as any delivery's end does -
// a lane's next turn, the retry, the lanes' take-up from the spool folder.
// Never settled while it waits: should the process die first, the next
// start restores the message from the journal. Taking it forgets it; the
// ticket is empty when none waits.
void ParkJournalPlace(const std::string& spoolPath, JournalTicket ticket);
JournalTicket TakeJournalPlace(const std::string& spoolPath);

}  // namespace smtp_internal
