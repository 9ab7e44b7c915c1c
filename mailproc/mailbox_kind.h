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
// place or the other, never lost or doubled) to a new name given by the
// record of the folder it goes to (common/mailbox_names.h), so it never
// replaces a file and takes a UID above every one that folder gave before,
// as a message delivered now would. Oldest first, keeping its time. A move
// into the inbox keeps the message's flags; a move out of it leaves them
// behind (a POP3 mailbox holds "*.in" files only). Two settlers at once (a
// delivery and a login) each move what the other has not: a message taken
// by the other is passed over. A folder gives only so many names at once
// (about 240, then four a second: common/msgfiles.h NameWait); a settler
// never waits for more, since a login or a delivery is waiting on it: what
// finds no name free stays where it was, for the next settling.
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
