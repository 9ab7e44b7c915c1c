// The server side of one SMTP conversation, free of sockets: the connection
// layer hands in complete command lines and raw message-data blocks and gets
// back the reply text and what to do next. A whole dialogue can therefore be
// driven by calling these functions.
//
// Flow per connection:
//   session = NewSmtpSession(client, listen, conn)
//   for each command line:   action = DispatchSmtpCommand(*session, line, reply)
//       write reply; action ReplyActionData: read message data next;
//       session->state == SmtpStateClosing: close once the reply is written
//   for each data block:     r = ReceiveMessageData(*session, data, n)
//       r.complete: write r.reply, then treat data[r.consumed..n) as command
//       input (a client may pipeline its next command behind the end marker)
//   at the end (QUIT, error, lost connection, service stop):
//       CloseSmtpSession(session)
//
// Durability. A message answered with 250 is never lost: before the 250
// reply a small envelope file (originator, peer text, envelope recipient,
// both recipient lists) is written next to the spool file, and both are
// covered by a sync - one of the accept journal shared by the sessions
// that finish together (smtp/accept_journal.h), or for a large message
// their own (spool fsync; envelope temp + fsync + rename). Delivery is deferred: the
// connection layer hands the message to the service's delivery lanes
// (smtp/delivery_queue.h); a session driven without them delivers it at
// the next MAIL, RSET or the end of the session. Every mailbox and queue
// file is on disk before the envelope and then the spool are removed. A delivery records in the
// envelope what it still owes after each step (the local recipients, the
// remote ones, the files that could not be written), in room set aside
// when the envelope was written, so a full disk cannot keep it from
// recording; where even that room is used up, the delivery stops before
// its next step of long work (a list's next member) and keeps what it did
// in memory for the retry, which records that first. A process killed in
// between leaves spool + envelope behind;
// the next start takes them up again (TakeUpPendingDeliveries) and
// delivers what they still owe beside its new sessions. Data of a message
// whose end marker never arrived is discarded: a lost connection during
// DATA delivers nothing.
//
// Message data is stored as its sender wrote it: the wire's dot-stuffing is
// undone on receipt (common/dotstuff.h), and every wire out stuffs again.
// The end marker is exactly CRLF "." CRLF wherever it falls in the reads
// (the start of the data counts as following a CRLF). NUL bytes are dropped
// from the data.
//
// Threads: a session is used by one thread at a time (the connection has one
// outstanding I/O). Different sessions run concurrently on different threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <memory>
#include <string_view>

#include "common/dotstuff.h"
#include "common/hop_count.h"
#include "mailproc/router.h"
#include "platform/files.h"
#include "platform/suite_version.h"
#include "smtp/accept_journal.h"
#include "smtp/message_claims.h"

enum SmtpSessionState : int32_t {
  SmtpStateGreeted = 0,     // also after HELO/EHLO, RSET, and a delivered message
  SmtpStateOriginator = 1,  // MAIL accepted
  SmtpStateRecipients = 2,  // at least one RCPT accepted
  SmtpStateReceived = 3,    // message accepted (250), delivery pending
  SmtpStateClosing = 4,     // QUIT or "550 Too many recipients": close after the reply
};

// What the connection layer does after writing the reply.
enum ReplyAction : int32_t {
  ReplyActionNone = 0,   // no session
  ReplyActionError = 1,  // reply, then read the next command (refusals)
  ReplyActionOk = 2,     // reply, then read the next command
  ReplyActionData = 5,   // reply ("354"), then read message data
};

// The longest command line served, its CRLF included (RFC 5321: long
// addresses with their parameters reach it). A longer one is answered
// "500 Line too long" and not run.
inline constexpr size_t kSmtpMaxCommandLine = 512;

// The version the greeting names: the suite's.
inline constexpr const char* kSmtpVersion = kSuiteVersion;

struct SmtpSession {
  int32_t state = SmtpStateGreeted;
  std::string originator;        // "local@domain", bare local part, or empty for "<>"
  Recipients localList;          // classified by RCPT, routed locally
  Recipients remoteList;         // recipients that leave the server
  platform::UniqueFd spool;      // open spool of the received message (owned)
  std::string spoolName;         // its path (TempPath)
  std::string envelopeName;      // recovery envelope of an accepted message
  int64_t acceptedSize = -1;     // the spool's size as its envelope says it was accepted (-1: not known)
  smtp_internal::JournalTicket journal;  // its place in the accept journal until it settles
  smtp_internal::MessageClaim claim;     // held from the spool's creation until its delivery lets go
  std::string recordedState;     // the recipients still owed as its envelope last recorded them
  std::string clientAddress;     // dotted client address
  std::string listenAddress;     // "0.0.0.0" or the special address
  std::string heloName;          // HELO/EHLO argument (client address until given)
  std::string peerText;          // "%s (%s)" / "%s (%s [%s])" for Received lines
  std::string envelopeRecipient; // last RCPT address as written ("%s@%s")
  int32_t connection = 0;        // connection number for the event log
  int32_t esmtp = 0;             // 1 after EHLO
  int32_t senderLocalOnly = 0;
  int32_t senderNotLocal = 0;
  int32_t senderDomainNotLocal = 0;
  // The MAIL command's user lookup of the sender, taken by the delivery of
  // the same message (each message asks the database once for its sender).
  OriginatorUserAnswer originatorUser;
  // The users the RCPT commands of this message found, taken by its
  // delivery in the same way (one question per recipient, not two).
  std::vector<RecipientUserAnswer> recipientUsers;
  int32_t truncated = 0;         // the message passed the size limit (refused at its end)
  int64_t dataStartMs = 0;       // clock when "354" was answered
  int64_t dataBytes = 0;         // bytes received since "354"
  bool queuePassDue = false;     // the last router call asked for a queue pass
  // Mailbox and queue files a delivery could not write yet (encoded
  // DeferredWrite lines): kept in the recovery envelope and written again
  // by the retry while the service runs, or at the next start.
  std::vector<std::string> deferredWrites;
  // Parts of the delivery that are done although the recipient they serve
  // is still owed (mailproc/delivery_parts.h): kept in the recovery
  // envelope, so that a later attempt does only what is left.
  std::vector<std::string> doneParts;

  // Data receiver state (see ReceiveMessageData).
  DotUnstuffer decoder{true};    // wire data to message text (NUL bytes dropped)
  ReceivedFieldCounter hops;     // the servers the message passed (refused past the limit)
  bool spoolFailed = false;      // a spool write failed: the message is refused
};

// A new session in state 0 (client address also as HELO name); logs
// "SMTP-User %s connect". The first call also installs the SMTP router
// (RegisterSmtpRouter) for the messages mail processing generates.
std::unique_ptr<SmtpSession> NewSmtpSession(const char* clientAddress, const char* listenAddress,
                                            int32_t connection = 0);

// Runs one command line (trailing CR, LF, blanks and tabs are ignored) and
// returns the action. A line longer than kSmtpMaxCommandLine (counting a
// CRLF, given or not) gets "500 Line too long"; a NUL, CR or LF inside the
// argument of a command that takes an address gets "501 Syntax Error";
// elsewhere a NUL ends the command. `reply` receives the complete reply
// text (CRLF terminated, possibly several lines). DATA answered with
// ReplyActionData starts the data phase (the start time and byte count are
// set here). A command refused while the process ran short of descriptors
// or memory (platform/shortage.h) is answered "451 Requested action
// aborted; ..." instead of its 5xx: the refusal rests on what could not be
// read, and a sending server would return the message for good.
ReplyAction DispatchSmtpCommand(SmtpSession& session, std::string_view line, std::string& reply);

// Whether running the command line may wait for something outside the
// process: a command that looks an address up in the user database (MAIL,
// RCPT, VRFY, EXPN, ETRN, SEND, SAML, SOML) and HELO or EHLO when they look
// the client's name up in the DNS. The connection layer runs those where
// waiting holds up no other session.
bool SmtpCommandMayWait(std::string_view line);

struct SmtpDataResult {
  bool complete = false;  // the data phase ended; `reply` is the final reply
  std::string reply;
  size_t consumed = 0;    // bytes of the block that belonged to the message (marker included)
};

// Consumes one block of message data. Until the end marker arrives the whole
// block is consumed and `complete` is false. With the marker the spool (the
// text without the marker) is flushed to disk, the envelope written, and the reply is
// "250 ... Message accepted for delivery" (state 3); a message over
// ESMTPMaxMsgSize (SmtpFlagMaxSize set) is answered "552 ..." and dropped,
// as is one whose spool could not be written ("451 ..."), state 0.
SmtpDataResult ReceiveMessageData(SmtpSession& session, const char* data, size_t length);

// Ends the session: an accepted message is delivered (local list, then
// remote list), an unfinished one is discarded, and the session is freed.
// Null is ignored.
void CloseSmtpSession(std::unique_ptr<SmtpSession> session);

// A message an earlier run accepted and did not (completely) deliver: its
// envelope ("<spool>.env"), and the claim that keeps every other delivery
// of this process off it until it is delivered.
struct PendingMessage {
  std::string envelope;
  smtp_internal::MessageClaim claim;
};

// What a start takes up again of the messages accepted before the service
// last ended ("*.spl.env" envelopes in TempPath, or in MailPath when
// TempPath could not be used): what only the accept journal holds is
// written back, what was never accepted removed (spools of messages whose
// data never ended, envelopes a kill cut off before their 250) and so are
// the lists' copies of distributions that ended with their process, and
// every message still owed is claimed and returned. Quick: it reads the folder
// listings and the journal, no message. Call once at start, after the
// settings, the user database and the router are ready and before the
// first connection (a session's spool has no envelope yet).
std::vector<PendingMessage> TakeUpPendingDeliveries();

// Delivers the messages of `pending` in turn, to what each envelope still
// owes. Runs beside new sessions; `stop` (when given) is asked before each
// message, and the rest is left for the next start once it says so.
// Returns the number of messages taken up.
int DeliverPendingMessages(std::vector<PendingMessage>& pending, const std::function<bool()>& stop);

// Both in one go, on the calling thread. Returns the number of messages
// delivered.
int RecoverPendingDeliveries();

// While the service runs: delivers what deliveries had to leave for later
// (a full disk, a user database that could not answer): every message with
// an envelope that no session or delivery thread holds (smtp/message_claims.h),
// to the recipients and files its envelope still owes. One retry runs at a
// time (a call that meets a running one returns 0), and a retry stops at
// the first message the user database still cannot serve. Returns the
// number of messages taken up.
int RetryKeptDeliveries();
