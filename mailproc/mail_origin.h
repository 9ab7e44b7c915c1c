// Where a message being routed comes from, as this server knows it.
//
// The server acts as a message's envelope sender in two places: the list
// server carries out the commands of mail sent to it (with the sender's
// rights on each list), and a user with "senders join" adds the sender of
// his mail to a list. Only mail a person sent may do that - mail that came
// in from outside, or a user's own web mail. What the server makes on
// someone's behalf (a list's copy under its owner's name, an auto-reply
// under its user's, a list-server reply, a notice, a return, a receipt, old
// mail forwarded, a copy for a CopyIn or CopyOut address) names a sender
// the server chose, whatever its text says; taken as that sender's request
// it would lend the server's authority to whoever shaped the text.
//
// So every RouteRequest carries a MailOrigin (mailproc/router.h) that only
// the server's own code sets: the doors where mail enters name Outside or
// WebMail, each generator names its own kind, and a request derived from
// another (a forward, a copy, a rule route, a retry kept for later, a
// queued message the queue hands to this server itself) keeps what it was
// derived from: what is kept on disk names it (mailproc/pending_delivery.h,
// mailproc/queuefile.h). A request nobody named is ServerMade: a new
// path that forgets its origin acts for nobody, rather than for anybody.
// The origin is never read from a message; a server-made message that
// leaves and comes back in is known by its Auto-Submitted mark instead
// (mailproc/auto_submitted.h).
//
// Threads: any; pure functions.
#pragma once

#include <cstdint>
#include <string>

enum class MailOrigin : uint8_t {
  ServerMade = 0,  // made by this server, kind not named: acts for nobody
  Outside,         // came in from outside: an SMTP client, a collected remote account
  WebMail,         // a user's own web mail, sent as that user
  Copy,            // the copy of a person's mail for his CopyIn or CopyOut address
  ListCopy,        // a mailing list's copy for its members and its owner
  AutoReply,       // an auto-responder's answer
  ListServer,      // the list server's answers and its messages to owners and new members
  Notice,          // a system notice, a return, a receipt
  Forward,         // old mail the mailbox expiry forwards
};

// A word for the log and for the pending envelope ("outside", "listcopy",
// ...), and back; false for a word that names no origin.
const char* MailOriginName(MailOrigin origin);
bool ParseMailOrigin(const std::string& name, MailOrigin& origin);

// What the mail is, in the words of a log line ("a mailing list's copy").
std::string MailOriginText(MailOrigin origin);

// Mail a person sent: the server may act as its envelope sender.
bool SentByAPerson(MailOrigin origin);

// The origin of a copy the server makes of mail of `origin` for a CopyIn
// or CopyOut address: a person's mail becomes Copy; server-made mail stays
// what it was.
MailOrigin CopyOrigin(MailOrigin origin);
