// The IMAP4 service's recipient router: brings one message (an open spool
// file) to every recipient of a request - local mailboxes, lists, the
// list server, program aliases, system accounts, administrator mailboxes,
// static-route queues, or outgoing queue files that the SMTP service sends.
// It serves what the IMAP4 service produces itself: mail collected from
// remote accounts and the messages mail processing generates inside this
// program (notices, list copies, replies).
//
// Thin on the shared mailbox router (mailproc/mailbox_router.h), with the
// POP3 service's rule for remote mail: a recipient outside the local
// domains is queued only when the call that reaches it has `remoteFallback`
// set (mail processing and every forward, copy or list member routed on set
// it; the collectors do not, so an address a collected message's header
// names never makes this server relay it). What is its own: the rule text is the header and its size only, a rule that matches
// nothing is followed by the routes by recipient field, forwards are
// routed again with the rules, unknown users follow only their domain's
// forward, a mail-host route writes its queue file and nothing starts a
// release, every trace line is the "Received: by" form of this service,
// and the result tells whether any recipient was handled. A recipient whose
// queue file cannot be written is not handled and is logged.
//
// Threads: any delivering thread; several messages may be routed at once.
// The spool file's position moves; it is never closed here.
#pragma once

#include "collect/collected_delivery.h"
#include "mailproc/router.h"

// Routes `request` (mailproc/router.h; `envelopeRecipient` is not used).
// True when at least one recipient was handled; false at once without
// recipients, originator or message file.
bool ImapRouteRecipients(const RouteRequest& request);

// Routes a collected message and says whether it may be let go: some
// recipient handled and no copy failed (a full disk, a queue file that
// could not be written); the recipients that reached nobody are listed.
DeliveryOutcome ImapDeliverMessage(const RouteRequest& request);

// Installs ImapRouteRecipients as the router mail processing calls.
void RegisterImapRouter();
