// The POP3 service's recipient router: brings one message (an open spool
// file) to every recipient of a request - local mailboxes, lists, the
// list server, program aliases, system accounts, administrator mailboxes,
// static-route queues, or outgoing queue files that the SMTP service sends.
// It serves what the POP3 service produces itself: mail collected from
// remote POP3 accounts and the messages mail processing generates inside
// this program (notices, list copies, replies).
//
// Thin on the shared mailbox router (mailproc/mailbox_router.h), with the
// IMAP4 service's rule for remote mail: a recipient outside the local
// domains is queued for the SMTP service only when the call that reaches it
// has `remoteFallback` set (mail processing and every forward, copy or list
// member routed on set it; the collectors do not, so an address a collected
// message's header names never makes this server relay it). What is its
// own: an unknown user's domain forward back to himself is not followed,
// the lines it logs go to the POP3 log, and the result tells whether any
// recipient was handled. A recipient whose queue file cannot be written is
// not handled and is logged.
//
// Threads: any delivering thread; several messages may be routed at once.
// The spool file's position moves; it is never closed here.
#pragma once

#include "collect/collected_delivery.h"
#include "mailproc/router.h"

// Routes `request` (mailproc/router.h; `envelopeRecipient` is not used).
// True when at least one recipient was handled; false at once without
// recipients, originator or message file.
bool Pop3RouteRecipients(const RouteRequest& request);

// Pop3RouteRecipients with everything it routed on below it summed up in
// the outcome, for a caller that must know whether the message may be let
// go (the fetcher deleting the remote copy): a copy that could not be
// written (a full disk, a queue file refused) marks it failed, and the
// recipients that reached nobody are listed.
DeliveryOutcome Pop3DeliverMessage(const RouteRequest& request);

// Installs Pop3RouteRecipients as the router mail processing calls.
void RegisterPop3Router();
