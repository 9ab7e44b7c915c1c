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
// (its spool and envelope synced). A settled message is marked in place in
// the journal, which takes no new room on the disk: a full disk cannot make
// a delivered message look unsettled. A journal file whose messages have
// all settled is removed.
//
// After a kill or a power cut, ReplayAcceptJournal (at start, before the
// pending deliveries are recovered) brings back the spool and envelope of
// every journalled message that has not settled, from the journal, synced,
// and removes the journal files. A spool that is still whole is kept, and so
// is an envelope that still begins with the journalled text: what its
// delivery recorded since (the recipients still owed) is not thrown away.
// A message may then be delivered twice only where its delivery went on
// after its last record (a kill in the middle, or a power cut that lost the
// unsynced mark or record), never lost.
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
  int64_t offset = 0;  // where its record starts in the file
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

// Restores what the journal files in `dir` hold of unsettled messages (see
// above for what of the files on disk is kept) and removes the files (except those of this process). Returns the number of
// messages restored. Call before sessions commit.
int ReplayAcceptJournal(const std::string& dir);

}  // namespace smtp_internal
