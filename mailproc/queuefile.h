// Outgoing queue files: one message for one remote recipient, waiting in the
// main queue (MailPath/forward) or in the queue of a static route
// (MailPath/forward/<route name>) until the SMTP service sends it. Every
// mail service's recipient router writes them; only the SMTP
// service reads and sends them.
//
// Byte layout (written in this order; everything after an optional leading
// 0 byte is scrambled when the control Flags hold SysFlagScrambleMessages):
//   "To: <target>[|<recipient>]\r\n"
//   "From: <originator>\r\n"
//   "Origin: <origin>[ <posted by>]\r\n"   where the message comes from
//                             (QueuedFrom; never sent on)
//   one Received line naming the recipient
//   the message (header completed as for local delivery, then the body)
// A file of an older version has no Origin line: its Received line follows
// the From line. Delivered by this server to itself, such a message is
// taken as mail from outside when that line names the peer it came from
// ("Received: from"; only the mail of an SMTP client is written so), else
// as mail the server made, which acts for nobody.
// Name: "YYMMDDhhmmssUU00.ou?" - creation time, uniquifier, attempt counter
// (hex, "00" when written); extension "ou+" high, "out" normal (and every
// route-queue file), "ou-" low, "ou$" held by a sender.
//
// Files are written under a staging name and renamed into place only when
// complete and synced, so a queue pass never reads half a file and a crash
// leaves no fragment under a queue name.
//
// Threads: any; each call writes its own new file.
#pragma once

#include <cstdint>
#include <string>

#include "mailproc/mail_origin.h"

struct RouteRequest;

// Where a queued message comes from (RouteRequest::origin, mailproc/
// router.h: its MailOriginName on the Origin line) and, of a list's copy,
// whose post it carries (RouteRequest::postedBy, after a blank; empty: its
// originator's). A posting sender that is no single word is written as
// "<>", nobody's: it never lends its list's owner's rights.
struct QueuedFrom {
  MailOrigin origin = MailOrigin::ServerMade;
  std::string postedBy;
};
QueuedFrom QueuedFromRequest(const RouteRequest& request);

// Writes one queue file. `routeName` empty: the main queue, with the class
// the message header asks for; else the route's folder (always ".out"); a
// route name that would leave the forward folder ("/", "\", "..") is
// refused. `toValue` is the text after "To: "; `from` where the message
// comes from. `receivedLocal` and
// `receivedDomain` name the recipient in the Received line, `copyRecipient`
// is handed to the header completion (rewrite of "To:" with `rewriteTo`).
// Returns the class (0 normal, 1 high, 2 low) or -1 when no file was left
// (nothing can be created, the message cannot be read, a write failed).
// `name` (may be null) receives the file's path. `receivedLine` (may be
// null) is written instead of the Received line built from `peer` (a
// service that writes its own trace line with its own version).
int WriteOutgoingQueueFile(const std::string& routeName, const std::string& toValue,
                           const char* originator, const QueuedFrom& from, const std::string& receivedLocal,
                           const std::string& receivedDomain, const char* peer, int spoolFile,
                           const std::string& copyRecipient, bool rewriteTo,
                           const char* envelopeRecipient, std::string* name,
                           const std::string* receivedLine = nullptr);

// The envelope of a queue file as the sender reads it.
struct QueueEnvelope {
  std::string target;      // "local@domain" ("#host" or "[literal]" domains kept)
  std::string recipient;   // the address the message was sent to (the target without "|")
  std::string originator;  // "<" and ">" removed; may be empty
  QueuedFrom from;  // as written, or as an older file is read (above)
  int64_t messageOffset = 0;  // first byte of what is sent on, its Received line (counts the marker byte)
  bool scrambled = false;
};

// Reads the envelope from the first 1,023 bytes of an open queue file (the
// position is left at the start). Returns 0 on success, else 1 "No
// destination address is given", 2 "Invalid mail address" (target local
// part or domain empty), 3 "Invalid file format" (no "From:" line or the
// file cannot be read).
int ReadQueueEnvelope(int file, QueueEnvelope& envelope);

// True when a route name can name a folder below MailPath/forward.
bool IsSafeRouteFolderName(const std::string& routeName);
