// The accept journal: one disk sync for the messages of several sessions
// that end their data at the same time.
//
// Accepting a message used to cost three syncs before its 250 reply (the
// spool, the envelope, the folder). With the journal the spool and the
// envelope are written without a sync, and a copy of both is appended to a
// journal file in the temporary folder; sessions that commit while a sync
// is running wait for the next one, and that one sync covers them all. A
// message is "settled" once its own files no longer need the journal: it
// was delivered (the mailbox files are synced), or kept for a later attempt
// (its spool and envelope synced). A settled message gets a short mark in
// the journal; a journal file whose messages have all settled is removed.
//
// After a kill or a power cut, ReplayAcceptJournal (at start, before the
// pending deliveries are recovered) writes the spool and envelope of every
// journalled message that has not settled again, synced, from the journal,
// and removes the journal files. A message may then be delivered twice
// (killed after its delivery, before its mark), never lost.
//
// Messages larger than kJournalMaxMessage bytes are not copied: their
// spool and envelope are synced themselves, as before.
//
// Threads: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace smtp_internal {

inline constexpr int64_t kJournalMaxMessage = 1 << 20;

struct JournalSegment;

// What a committed message holds of the journal until it settles.
struct JournalTicket {
  std::shared_ptr<JournalSegment> segment;
  uint64_t record = 0;
  explicit operator bool() const { return segment != nullptr; }
};

// Appends the message (spool path, envelope text, spool contents) to the
// journal of `dir` and returns once a sync covers it. False when it could
// not be written or synced: the message is not accepted then.
bool JournalCommit(const std::string& dir, const std::string& spoolPath, const std::string& envelope,
                   const std::string& data, JournalTicket& ticket);

// Marks the message of `ticket` settled and clears the ticket. Null
// tickets are ignored.
void JournalSettle(JournalTicket& ticket);

// Restores what the journal files in `dir` hold of unsettled messages and
// removes the files (except those of this process). Returns the number of
// messages restored. Call before sessions commit.
int ReplayAcceptJournal(const std::string& dir);

}  // namespace smtp_internal
