// The SMTP service's recipient router: brings one received message (an open
// spool file) to every recipient of a request (mailproc/recipients.h) -
// local mailboxes, lists, the list server, program aliases, system accounts, administrator
// mailboxes, static-route queues, or outgoing queue files for remote
// recipients - applying rule routes and filter plug-ins, and following
// forward, copy, responder and add-to-list settings by calling itself.
// What every service routes alike lives in mailproc/local_routing.h; this
// router adds what is the SMTP service's own: the queue files (main queue
// and route queues), the release of a route queue due at once, the
// due-at-once result that starts a queue pass, and keeping every file a
// full disk refused for a later attempt.
//
// Paths: every mailbox goes through the local delivery, which refuses a
// mailbox name that leaves MailPath; route-queue folders are refused when
// the route name would leave MailPath/forward. A recipient never names a
// file directly.
//
// Threads: any delivering thread; several messages may be routed at once,
// each delivery in a context of its own (mailproc/delivery_context.h).
// The spool file's position moves; it is never closed here (a filter
// plug-in that consumes the message closes only its own duplicate of it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mailproc/hand_on.h"
#include "mailproc/pending_delivery.h"
#include "mailproc/router.h"

// Routes `request` (mailproc/router.h; `remoteFallback` is not used).
// Returns true when a queue file was written into a class whose schedule is
// due at once (the caller then starts a queue pass).
bool RouteRecipients(const RouteRequest& request);

// RouteRecipients for a caller that removes the message's source once it
// is handed on (a queue file returned or delivered here, old mail
// forwarded): settled when every copy was stored, kept for a later attempt
// or went back to its sender; unsettled when one was given up
// (mailproc/hand_on.h) - the source must then stay. `dueAtOnce` (may be
// null) receives RouteRecipients' result.
HandOn RouteHandingOn(const RouteRequest& request, bool* dueAtOnce = nullptr);

// RouteRecipients without the originator's copy-out: the recipients alone.
bool RouteTokens(const RouteRequest& request);

// Installs RouteRecipients as the router mail processing calls (notices,
// list copies, responder replies, list-server answers). Call at start.
void RegisterSmtpRouter();

// What the router could not write or route now is kept as a DeferredWrite
// (mailproc/pending_delivery.h) for a later attempt from the same message
// file: a mailbox copy of any kind (a user's, a list member's, a forward's,
// a program alias's) the disk or its folder refused, a queue file. Permanent
// refusals (a mailbox over its limit; a name that would leave MailPath,
// whatever its record says; an empty message) are never deferred: the
// message goes back to its sender with the reason.

// Starts (a sink) or ends (nullptr) collecting, in the delivery of
// `context`, the writes of message file `spoolFile` that RouteRecipients
// defers (the owner keeps them with its message). A deferred
// write of any other message file (a notice, a bounce, a message delivered
// to this server by its own sender, a list's copy, or any write while
// nothing collects) is handed over as a pending message of its own
// (HandOverDelivery, mailproc/delivery_parts.h), delivered by the retry
// while the service runs or at the next start. One of a list's copy of the
// collected message that cannot be handed over (a full disk) is collected
// all the same, with the steps that make the copy again
// (DeferredWrite::copySteps).
void CollectDeferredWrites(DeliveryContext& context, std::vector<DeferredWrite>* sink, int spoolFile = -1);

// Writes a deferred file again from `spoolFile` (from the copy its steps
// make of it anew, when it has any). 1 written, 0 failed again for a
// reason that may pass (a copy that cannot be made now too), -1 refused for
// good (logged; nothing to keep). A file kept longer than the queue keeps
// a message it cannot send (ReturnTimer, as seconds) that fails again is
// not kept further: it goes back to its sender with the reason, the log
// names its recipient, and the result is -1. A deferred routing is routed
// again: 1 (what that routing could not do now it keeps again itself, as a
// new deferred write), or 0 when that routing gave up a copy it could
// neither store nor keep (mailproc/hand_on.h): the recipients stay owed;
// -1, logged, when its stored recipients cannot be read. Written or routed
// in `context`, the delivery the write is owed by (null: one of its own).
int RetryDeferredWrite(const DeferredWrite& write, int spoolFile, DeliveryContext* context = nullptr);
