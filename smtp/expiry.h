// Mailbox expiry: once a day the SMTP service tidies the mail store. Empty
// folders below MailPath and below its "forward" queue folder are removed,
// every local user's mailbox directory is made again when it is missing,
// and each user's storage-time settings are applied to the new and flagged
// messages of his mailbox (the "inbox" folder of an IMAP4 user):
//   UserFlagDeleteOlder   files DeleteOlder days old or more are deleted;
//   UserFlagForwardOlder  files ForwardOlder days old or more are routed to
//                         ForwardOlderTo and then deleted;
//   UserFlagInfoOlder     when the first file of the mailbox is InfoOlder
//                         days old or more, the administrator of the
//                         user's domain gets one information notice.
// For each file the first rule that applies wins. Ages are counted in whole
// local calendar days between the day the message came into the folder and
// today (platform clock).
//
// When a message came is read from its name, not from its file's times.
// The modification time is the message's date (the IMAP4 INTERNALDATE),
// which APPEND and COPY set to the date the message carries: a copy of a
// 2019 message would otherwise go the night after it was made. A name is
// given as the message comes into the folder, never below the clock
// (common/mailbox_names.h: TimeOfName), so a message is never taken for
// older than it is; one whose name ran ahead of the clock (a flood, by up
// to a day; a clock set back) is kept that much longer. The name comes
// with the message through a backup and a restore, which give a file new
// birth and change times, and through a change of flags, which gives it a
// new change time; and every file system has it. An APPEND with a date is
// aged from when it was made, as a COPY is: a client that moves a user's
// mail from another server uploads it with its old dates. Only a file
// named by hand, whose name is no time ("100.in"), is aged by its
// modification time.
//
// Paths: mailbox names that would leave MailPath are skipped, and so are
// users whose Mailbox holds a forward address (UserFlagRemote).
//
// Threads: DailyExpiryTick belongs to the service's daily expiry timer
// thread (smtp/timers.h); ExpireMailboxes may be called from any thread,
// one run at a time (a second caller waits for the first). Both end early
// when ServiceStopping is set, leaving the remaining users for the next day.
#pragma once

#include <cstdint>

// Runs the expiry over the whole mail store. Returns true.
bool ExpireMailboxes();

// The daily expiry timer's hook, called about once a minute: runs
// ExpireMailboxes on the calling thread the first time it is called in the
// local hour 3 of a day, so once a day. Returns true when it ran.
bool DailyExpiryTick();

// The pause between two users (default 1,000 ms), which spreads the work of
// a large user database over time. Returns the previous value; tests set 0.
int32_t SetExpiryUserPauseMs(int32_t ms);
