// The IMAP4 collector's dialogue: collects one remote IMAP4 mailbox (an
// account with AccountFlagImap4) into local mailboxes through the
// collecting service's router. It knows nothing of the IMAP4 service
// itself: the service hands it a connected socket (collect/account_run.h)
// and its router.
//
// The dialogue: LOGIN, SELECT INBOX, then for each message FETCH (UID
// RFC822.SIZE) and, when the message is new (UID bookkeeping: AccountFlagUnread
// without AccountFlagDelete) and within the run's size limit, FETCH
// (BODY[]); in delete mode STORE +FLAGS (\Deleted) for a message that was
// delivered; CLOSE and LOGOUT at the end. Each reply is read up to its
// tagged line however the server splits it over reads, and a literal counts
// only when all its announced bytes arrived.
//
// When a message is let go, what is remembered of it, and what a run after a cut connection does with
// a message it delivered before are the rules both collectors follow
// (collect/remote_mailbox.h); a message is named there by the mailbox's
// UIDVALIDITY and its UID, and without a UIDVALIDITY nothing is kept in
// the ledger. A refused FETCH, a message over the size limit, a time-out or
// a cut connection leaves the message alone, and a broken dialogue ends
// without CLOSE, so nothing flagged is expunged - also a message that still
// carries the \Deleted flag of a broken run is flagged again, not
// delivered twice. Passwords never reach the log.
//
// Threads: each collection on a thread of its own; the UID files of
// different accounts are independent, one account is collected by one
// thread at a time (the table's busy flag).
#pragma once

#include <string>

#include "collect/account_run.h"
#include "collect/collected_delivery.h"

// One mailbox dialogue on `run.sock`; messages are delivered through
// `route`. True when it ran to its end (LOGOUT answered).
bool FetchImapMailbox(const MailboxRun& run, const CollectRouter& route);

// How the IMAP4 service collects: the IMAP4 log ("i"), its dial-up owner
// tag, the remote port (PortEx of the IMAP4 block, 143 when 0), the
// per-user logins, and the dialogue above delivering through `route`.
CollectorKind ImapCollectorKind(CollectRouter route, std::function<bool()> stopping);

// The thread of one remote IMAP4 account's collection: collects the account
// of `request` as ImapCollectorKind says and gives its row of `table` back
// on every way out. False when the collection did not run to its end.
bool ImapCollectAccountThread(const CollectionRequest& request, RemoteAccountTable& table, CollectRouter route,
                              std::function<bool()> stopping);
