// The POP3 fetcher: collects remote POP3 accounts (those without
// AccountFlagImap4) into local mailboxes through the service's router.
//
// The dialogue: USER, PASS, STAT, then for each message (in unread mode -
// AccountFlagUnread without AccountFlagDelete - and in delete mode first
// UIDL, skipping UIDs fetched before) LIST, RETR when it is within the run's
// size limit, and in delete mode DELE; NOOP (without delete mode) and QUIT
// at the end.
//
// The server removes what DELE marked only when it answers QUIT. In delete
// mode each delivered message's UIDL is recorded before its DELE
// (collect/removal_ledger.h) until QUIT is answered; a run after a cut
// connection sends DELE for such a message again instead of delivering it
// twice.
//
// A message counts only when it arrived whole: its end marker seen, its
// dot-stuffing undone (it is stored as its sender wrote it, like mail
// received over SMTP). Only then is it delivered, and only when the
// delivery handled a recipient and no copy failed is its UID remembered
// (unread mode) and the remote copy deleted (delete mode). A refused RETR,
// a message over the size limit, a time-out, a cut connection or a
// delivery that reached nobody leaves the remote copy and its UID alone. A
// broken dialogue ends without QUIT, so the server removes nothing.
//
// UIDs of an account are remembered in its UID file (collect/account_files.h),
// as 128-byte entries (common/msgfiles.h). Passwords never reach the log.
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
