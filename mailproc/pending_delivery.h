// A message whose delivery is owed, in the one form the SMTP service's
// recovery takes up: its spool "<TempPath>/tvr....spl" (in MailPath when
// TempPath cannot be used) and its recovery envelope "<spool>.env" beside
// it. The SMTP service writes one for each message it accepts (its 250
// comes only once both are safe); any service whose delivery must leave a
// recipient or a file for later hands it over in this form
// (HandOverDelivery, mailproc/delivery_parts.h), and the SMTP service
// delivers it locally, as it delivers what its own stopped deliveries left.
//
// At any moment:
//   spool + envelope  owed, not (completely) delivered: deliver again
//   spool alone       never owed (data that never ended): dropped at a start,
//                     unless its writer holds it (see below)
//
// What a delivery still owes. The envelope starts with what the message
// owes (the local and the remote recipients, files and recipients kept for
// later as "deferred" lines); after each step of its delivery that leaves
// something to do, the delivery appends a block with what is still owed.
// The last complete block counts; a block cut short, or torn (bytes a
// power cut left as zeros), is ignored, and so is anything after the
// envelope's own lines that is no block. The room for these blocks is set
// aside (fallocate, past the end of the file) when the envelope is
// written: appending into it never fails for want of room.
// A part of a recipient's delivery that is done while the recipient is
// still owed (the mailbox copy of a program alias, stored before its
// program runs) is a "done" line of the block (mailproc/delivery_parts.h):
// the next attempt serves that recipient without it. Within a step, what
// each recipient's delivery did and left owed is added as it ends, by a
// block that adds its deferred and done lines to the state before it
// ("state-more"): the next attempt passes over those recipients.
//
// Text:
//   TAVRIN-SMTP-ENVELOPE 1
//   originator / peer / recipient / client <value>
//   replaces <name>   (a hand-over that took a queue file's place, below)
//   size <bytes>      (the spool as it was accepted or handed over; an
//                     envelope of an earlier version has none)
//   then blocks: "state", local, remote, deferred and done lines, "state-end";
//   or "state-more", deferred and done lines, "state-end" (added to the state)
// The first block, written with the envelope, holds what the message owes
// from the start (an envelope of an earlier version held its local, remote,
// deferred and done lines among its own lines, and is read as it was).
// A line counts only with its end, and an envelope counts only once read
// to the end of that first block: one cut or torn before (outside damage,
// an emptied file) is no envelope - delivered to the part of it that is
// left, the message would be lost to the rest - and the SMTP service keeps
// its message aside (smtp/kept_aside.h).
//
// Held messages. A writer still at work on a pending message it wrote (a
// program alias's run that its hand-over guards) holds a lock on its
// envelope, and on its spool from its making until the envelope is in
// place: the SMTP service takes up no message that is held
// (PendingHeldElsewhere), in whatever process its holder runs, and its
// start removes a spool alone only under a hold of its own, after it has
// looked for the envelope once more (an envelope comes only while its
// spool is held). The lock ends with the holder, a crash too - then the
// message is the SMTP service's.
//
// A hand-over that takes the place of a queue file (a message the SMTP
// service sends to itself) moves that file aside under a name that holds
// its spool's name before the envelope is written, and names it in the
// envelope ("replaces"): at a start, a file moved aside that an envelope
// names was handed over and goes; one that none names goes back into the
// queue. So a crash at any point delivers the message once.
//
// Threads: any; no state of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailproc/router.h"
#include "platform/files.h"

// A mailbox or queue file a router could not write for a reason that may
// pass (disk full, a folder that cannot be created), with everything needed
// to write it again later from the same message file. Or (`route`)
// recipients that could not be routed now (a user database that did not
// answer, a program the service's stop ended, a mailbox that takes no more
// messages just now): they are routed again from the start, with the flags
// of the request that routed them.
struct DeferredWrite {
  bool queue = false;              // false: a mailbox file; true: a queue file
  bool route = false;              // recipients to route again (toValue, their stored form,
                                   // mailproc/recipient_codec.h), as the request's flags say
  bool routeLocal = false, routeRules = false, routeFull = false;
  std::string box;                 // mailbox directory, or route name ("" = outgoing queue)
  std::string local, domain;       // recipient (mailbox) or Received-line address (queue)
  std::string originator, peer, envelopeRecipient;
  std::string toValue, copyRecipient;  // queue file only
  int32_t limitKb = 0;
  bool rewriteTo = false;
  // When it was first kept (seconds since 1970; 0 when not known, as in a
  // write an older version kept): a mailbox or queue file that cannot be
  // written before the queue's return time goes back to its sender.
  int64_t keptSince = 0;
  // Of a copy of the message that a step of its delivery made (a list's,
  // for its members; mailproc/delivery_parts.h, TrackedCopy) rather than of
  // the message file itself: the steps that make the copy again from the
  // message file, outermost first. Written again from that copy.
  std::vector<std::string> copySteps;
  // Where the message of the request it was kept from comes from
  // (mailproc/mail_origin.h): routed again later, it is what it was.
  MailOrigin origin = MailOrigin::ServerMade;
  // Of a list's copy: whose post it carries, where that is not its
  // originator (RouteRequest::postedBy); "" otherwise.
  std::string postedBy;
};

// The origin of a write kept by a version that stored none: the door that
// wrote it, as its stored form shows it. A copy's steps are a mailing
// list's copy; a peer's text, the mail of an SMTP client or of a remote
// account a collector read (only those doors hold one); a routing with
// local delivery and full processing but no rules, a user's web mail (only
// web mail routes a person's message so); anything else, what the server
// made (a notice, a reply, a list server's message, a message it sent to
// itself): it acts for nobody.
MailOrigin OriginOfUnnamedWrite(const DeferredWrite& write);

// The deferred write of any kind for the message `request` routes, with
// what every kind takes from the request, kept since now.
DeferredWrite DeferredFor(const RouteRequest& request, bool queue, const std::string& box,
                          const std::string& local, const std::string& domain);
// `recipients` of `request`, routed again later as `request` routed them.
DeferredWrite DeferredRouting(const RouteRequest& request, const Recipients& recipients);

// One line of text for the envelope, and back. Decoding fails on a line
// that is not such a text, and on a routing whose recipients are not their
// stored form; a line that names no origin is read as OriginOfUnnamedWrite
// says.
std::string EncodeDeferredWrite(const DeferredWrite& write);
bool DecodeDeferredWrite(const std::string& text, DeferredWrite& write);

// The envelope's fields.
struct PendingEnvelope {
  std::string originator, peer, recipient, client;
  std::string replaces;  // the name of the queue file moved aside for it, if any
  // The spool's size when it was accepted or handed over; -1 when not
  // known (an envelope of an earlier version). A spool of another size was
  // cut short or changed since: it is not delivered (smtp/kept_aside.h).
  int64_t size = -1;
  Recipients localList, remoteList;  // stored by mailproc/recipient_codec.h
  std::vector<std::string> deferredWrites;  // EncodeDeferredWrite lines
  std::vector<std::string> doneParts;       // mailproc/delivery_parts.h
};

// What the message still owes, as envelope lines (a block's body).
std::string PendingStateText(const PendingEnvelope& envelope);
// The whole text of a new envelope.
std::string PendingEnvelopeText(const PendingEnvelope& envelope);
// Reads an envelope's text: its fields, and what is owed from its last
// complete block. False when it cannot be read whole - no envelope at all,
// one cut or torn before the end of what it owes (a line counts only with
// its end), or one whose size is no number, or one whose recipients or
// deferred lines are no such thing (the envelope is read as a stranger's
// input) - with what could not be read in `why`: delivered to the part
// that is left, the message would be lost to the rest.
bool ParsePendingEnvelope(const std::string& text, PendingEnvelope& envelope, std::string* why = nullptr);

// The name an envelope is written under until its rename makes it a
// "*.spl.env": no reader takes it half-written, and what a kill leaves
// under it is swept at the SMTP service's next start.
inline constexpr const char* kEnvelopeTempPrefix = ".tmp.env.";

// Sets aside room behind an envelope of `textSize` bytes open as `fd` for
// the blocks its delivery records later (a few of its own size and one
// line per recipient). False only when the disk has no room for it.
bool ReserveEnvelopeRoom(int fd, const PendingEnvelope& envelope, size_t textSize);

// Writes `text` as the envelope of `spoolName` (temp + reserved room +
// fsync + rename, the folder synced). With `hold` the envelope is held by
// that descriptor (locked before the rename) until it is closed. False
// when it could not be written; nothing is left of it then.
bool WritePendingEnvelope(const std::string& spoolName, const PendingEnvelope& envelope, const std::string& text,
                          platform::UniqueFd* hold = nullptr);

// Appends the block of `state` (PendingStateText) to `envelopeName`, into
// its room. Unsynced. False when it could not.
bool AppendPendingState(const std::string& envelopeName, const std::string& state);
// The same into the envelope open as `fd` (one its writer holds).
bool AppendPendingState(int fd, const std::string& state);
// Appends a block to `envelopeName` that adds `deferredWrites` and
// `doneParts` to what it owes and has done. Unsynced. False when it could not.
bool AppendPendingMore(const std::string& envelopeName, const std::vector<std::string>& deferredWrites,
                       const std::vector<std::string>& doneParts);
// The same into the envelope open as `fd` (one its writer holds).
bool AppendPendingMore(int fd, const std::vector<std::string>& deferredWrites,
                       const std::vector<std::string>& doneParts);

// True when the file `path` (a spool or an envelope) is held by a writer at
// work on it, in this process or another: the one hold of every file at
// work in the shared folders (platform/file_holds.h), which a spool made by
// CreateTempFile and an envelope carry from their making.
bool PendingHeldElsewhere(const std::string& path);
