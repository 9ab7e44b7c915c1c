// The SMTP service's recipient router: brings one received message (an open
// spool file) to every recipient token of a RecipientList - local mailboxes,
// lists, the list server, program aliases, system accounts, administrator
// mailboxes, static-route queues, or outgoing queue files for remote
// recipients - applying rule routes and filter plug-ins, and following
// forward, copy, responder and add-to-list settings by calling itself.
//
// Paths: every mailbox goes through the local delivery, which refuses a
// mailbox name that leaves MailPath; route-queue folders are refused when
// the route name would leave MailPath/forward. Token text never names a
// file directly.
//
// Threads: any delivering thread; several messages may be routed at once.
// The spool file's position moves; it is never closed here (a filter
// plug-in that consumes the message closes only its own duplicate of it).
#pragma once

#include <cstdint>
#include <string>

// Arguments as in mailproc/router.h (RecipientRouter). Returns true when a
// queue file was written into a class whose schedule is due at once (the
// caller then starts a queue pass).
bool RouteRecipients(int32_t depth, std::string& list, const char* originator,
                     const char* spoolName, int spoolFile, bool local, bool fullProcessing,
                     bool rewriteTo, bool ruleFlag, int32_t unused, std::string* served,
                     const char* peer, const char* envelopeRecipient);

// Installs RouteRecipients as the router mail processing calls (notices,
// list copies, responder replies, list-server answers). Call at start.
void RegisterSmtpRouter();
