// A user's messages stay where the user's mail service looks for them when
// the kind of the user changes.
//
// A POP3 user's messages are the files of its mailbox folder; an IMAP4
// user's (UserFlagImap4) are the files of the folder "inbox" below it, the
// other IMAP4 folders beside that. The flag can change in many places (the
// user tool, the web form, the user manager, the control protocol, another
// server sharing the user database), and none of them touches the mailbox:
// the messages stored before would stay where the new kind no longer
// looks. So whoever opens or delivers into a user's mailbox, knowing the
// user's kind, settles it first: the messages found in the other kind's
// place are moved, once, into this kind's place.
//
// Each message is renamed (one atomic step: after a crash it is in one
// place or the other, never lost or doubled) under its own name, which is
// its UID, wherever the folder it goes to holds no message of that name:
// the names came from the same clock, so the move takes no new names and
// never waits for one, however many messages there are. All of them move
// under one hold of that folder's lock (common/mailbox_names.h
// PlaceUnderOwnNames), so the login or delivery that settles finds every
// message in place, and a message delivered meanwhile is named above them
// all. A name the folder holds already is replaced by the folder's next
// one; a kept name below one the folder gave before gives the folder a new
// UIDVALIDITY (its clients must read it again). A move into the inbox keeps
// the message's flags; a move out of it leaves them behind (a POP3 mailbox
// holds "*.in" files only). Two settlers at once (a delivery and a login)
// take turns at the lock: the second finds nothing left to move.
//
// Threads: any; processes: any.
#pragma once

#include <string>

// Settles the mailbox directory `mailbox` (below MailPath, as a user
// record names it: its Mailbox, or its Alias when that is empty) for a user
// of IMAP4 (`imap4`) or POP3. Returns the number of messages moved, -1
// when a message could not be moved (it stays where it was; the next
// settling tries again). A move is logged at level 3 with `logPrefix`.
int SettleMailboxKind(const std::string& mailbox, bool imap4, const char* logPrefix);
