// Local delivery: one message into one mailbox as a mailbox message file,
// and the header completion that every stored or queued copy of a message
// goes through.
//
// A mailbox message file is named by the packed delivery time with the
// extension "in" in the mailbox directory below MailPath. It holds an
// optional 0 byte (scrambled file: everything after it went through the
// scramble transform), one "Received:" line, the completed header, the blank
// line and the body. It is written under a hidden name and renamed into
// place only when complete and synced, so a reader never sees part of it.
// A message without a Message-Id gets one of its own on this host (the time,
// the storing process and the mailbox: see NewMailboxMessageId), not one
// made from its file name, which another mailbox may give too.
//
// Threads: any delivering thread; the message file stays the caller's
// (positions move, it is never closed here).
#pragma once

#include <cstdint>
#include <string>

#include "common/msgfiles.h"
#include "mailproc/delivery_context.h"
#include "platform/suite_version.h"

// Version and release tag carried by every "Received:" line: the suite's
// version, unless a service names its own (FormatReceivedLine).
inline constexpr const char* kMailprocVersion = kSuiteVersion;
inline constexpr const char* kReleaseTag = "linux";

// The trace line ahead of a stored or queued message, the one every
// writer of such a line uses (delivery, the routers' queue files, notices,
// the web mail). With a peer text (non-empty):
//   "Received: from %s\r\n          by %s with TAVRIN-SMTP/POP3/IMAP4-Server
//    (v%s %s)\r\n          for <%s>; %s\r\n"
// else the one-line form "Received: by %s with ... (v%s %s) for <%s>; %s\r\n":
// HostName, `version` (the writing service's) and the release tag, the
// address the copy is for, and the local date after ";" as RFC 5322 has it.
std::string FormatReceivedLine(const char* peer, const std::string& recipient,
                               const char* version = kMailprocVersion);

// Stores the message (read from the start of `messageFile`) into mailbox
// directory `mailbox` below MailPath for local@domain. `fileName` (when
// given) receives the full name of the new file. `limitKb` > 0: when the
// *.in files of the mailbox plus this message exceed it and the originator
// is not the mailbox's own address, the sender gets the delivery-problem
// message and nothing is stored. Returns false when the message was not
// stored: over the limit, a mailbox name that leaves MailPath or an empty
// message (each returned to the sender with the reason: trying again
// cannot help), an empty MailPath (refused and logged, never the file
// system root), a file that could not be created or written completely or
// a limited mailbox whose folder could not be read for its size (nothing is
// then left behind, so the caller may keep the message and try again), or a
// mailbox whose names are used up for longer than a bounded
// writer waits (NameWait::Bounded); true when the file is in place.
// StoreLocalMessageResult tells these apart.
bool StoreLocalMessage(const char* mailbox, const char* local, const char* domain,
                       const char* originator, int messageFile, bool rewriteTo,
                       std::string* fileName, int32_t limitKb, const char* peer,
                       const char* envelopeRecipient);

// What became of one StoreLocalMessage call, for a caller that must tell a
// message it may drop from one it must keep and deliver again.
enum class LocalStoreResult {
  Stored,    // the file is in place
  Returned,  // over the mailbox limit: the sender got the message back; done
  Refused,   // the mailbox name leaves MailPath (a record written before
             // the user database judged it, or edited by hand), or the
             // message is empty: trying again cannot help, so the sender
             // got the message back with the reason; done
  Failed,    // no MailPath, the file could not be created or written
             // completely (disk full ...), the size of a limited mailbox
             // could not be read, or a return owed to the sender could not
             // be made now: nothing left behind, try again later
  NoName,    // the mailbox folder has no name free and the caller would not
             // wait for one (NameWait): nothing left behind, try again later
};

// StoreLocalMessage with the reason of a failure. Same arguments and effects;
// `wait` says whether the store waits for a name of a mailbox folder that
// has none free (common/msgfiles.h). `why` (when given) receives the line
// the store logged when it stored nothing ("Cannot save message file for
// local user ...; <reason>\r\n"), for a caller that returns the message
// later with it. Without `logFailure` a failure that may pass (Failed,
// NoName) is told in `why` alone: the attempts of a copy kept for later log
// it once, when it is kept, and again when it goes back to its sender - not
// at every retry of a mailbox that keeps failing. A return or a receipt
// the store makes is routed in `within`, the context of the delivery the
// copy belongs to (mailproc/delivery_context.h; null: one of its own).
LocalStoreResult StoreLocalMessageResult(const char* mailbox, const char* local,
                                         const char* domain, const char* originator,
                                         int messageFile, bool rewriteTo, std::string* fileName,
                                         int32_t limitKb, const char* peer,
                                         const char* envelopeRecipient,
                                         NameWait wait = NameWait::Always, std::string* why = nullptr,
                                         bool logFailure = true, DeliveryContext* within = nullptr);

// The names a mailbox can still take at once (up to `atMost`): a mailbox
// whose names run short takes more mail only at four messages a second.
int FreeMailboxNamesOf(const std::string& mailbox, int atMost);

// Copies the message from the start of `source` into `target` (positioned
// after what the caller wrote already), completing its header: missing
// "Date:", "From:", "X-Envelope-To:" (for a missing "To:"), "Message-Id:"
// (from the base name of `targetName`) and, with the SMTP flag
// SmtpFlagReplyTo, "Reply-To:" are added; with `rewriteTo` every "To:" field
// names `recipient`. A scrambled source is read unscrambled; the target is
// scrambled when SysFlagScrambleMessages is set. Asks for a receipt when the
// message wants one and the SMTP flag SmtpFlagReceipts is set.
// Returns -1 when the source cannot be read or is empty or a write failed,
// else the priority the header asks for: 0 normal, 1 high, 2 low.
int CopyMessageBody(int source, int target, const char* originator, const char* recipient,
                    const char* targetName, bool rewriteTo, const char* envelopeRecipient);
