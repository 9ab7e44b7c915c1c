// The POP3 fetcher: collects remote POP3 accounts (those without
// AccountFlagImap4) into local mailboxes through the service's router.
//
// The dialogue: USER, PASS, STAT, then for each message (in unread mode -
// AccountFlagUnread without AccountFlagDelete - and in delete mode first
// UIDL, skipping UIDs fetched before) LIST, RETR when it is within the run's
// size limit, and in delete mode DELE; NOOP (without delete mode) and QUIT
// at the end.
//
// The server removes what DELE marked only when it answers QUIT. A message
// counts only when it arrived whole: its end marker seen, its dot-stuffing
// undone (it is stored as its sender wrote it, like mail received over
// SMTP). When a message is let go, what is remembered of it, and what a run
// after a cut connection does with a message it delivered before are the
// rules both collectors follow (collect/remote_mailbox.h); a message is
// named there by its UIDL. A refused RETR, a message over the size limit,
// a time-out, a cut connection or a delivery that reached nobody leaves the
// remote copy and its UID alone. A broken dialogue ends without QUIT, so
// the server removes nothing. Passwords never reach the log.
//
// Threads: each collection runs on a thread of its own.
#pragma once

#include <functional>

#include "collect/account_run.h"
#include "collect/collected_delivery.h"

// One mailbox dialogue on `run.sock`; messages are delivered through
// `route`. True when the dialogue reached its end (QUIT answered).
bool FetchPop3Mailbox(const MailboxRun& run, const CollectRouter& route);

// How the POP3 service collects: the POP3 log, the dial-up owner tag, the
// remote port (PortEx of the POP3 block, 110 when 0), the per-user logins,
// and the dialogue above delivering through Pop3DeliverMessage.
CollectorKind Pop3CollectorKind(std::function<bool()> stopping);

// The thread of one remote POP3 account's collection: collects the account
// of `request` as Pop3CollectorKind says and gives its row of `table` back
// on every way out. False when the collection did not run to its end.
bool Pop3FetchAccountThread(const CollectionRequest& request, RemoteAccountTable& table,
                            std::function<bool()> stopping);
