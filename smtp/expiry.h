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
// today (platform clock, AgeInDays).
//
// When a message came is read from the clocks the store has for it, and a
// message is old only when every one of them says so: the latest of them
// counts (LatestArrival). They are its name's time, given as it came into
// the folder, never below the clock (common/mailbox_names.h: TimeOfName),
// and its file's status-change time, which the system stamps as the file
// comes and at every change since (a change of flags renames it), and
// which no client sets. The modification time is the message's date (the
// IMAP4 INTERNALDATE), which APPEND and COPY set to the date the message
// carries: a copy of a 2019 message would otherwise go the night after it
// was made; an APPEND with a date is aged from when it was made, as a COPY
// is (a client that moves a user's mail from another server uploads it
// with its old dates). Only a file named by hand, whose name is no time
// ("100.in"), counts its modification time instead. So a message whose
// name ran ahead of the clock (a flood, by up to a day; a clock set back),
// or that changed since it came, is kept that much longer, and a name's
// sixteen-year field is read as the latest year the clocks allow, never
// as one before any true clock (common/clock_floor.h). A message none of
// whose times a true clock gave (it came while the clock stood at 1970) is
// kept, and its status-change time is stamped anew: it ages from that
// night on.
//
// A stepped clock only keeps mail: a night whose clock stands before any
// true clock deletes, forwards and reports nothing, and says so in the log.
// What the store holds stamped ahead of the clock (a message file or a
// folder changed while a clock ran ahead, or before this one was set back)
// has no age a true clock can tell: it is passed over and kept, and every
// other message is aged as on any night; one log line a night names what
// lay ahead.
//
// A message forwarded (UserFlagForwardOlder) goes from the mailbox only
// once its forward is settled (mailproc/hand_on.h): stored, kept for a
// later attempt or returned wherever it went. One that could not be kept
// (a full disk) stays, and goes another night; the log says a forward
// only once it was made.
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
#include <string>

// Runs the expiry over the whole mail store. Returns true.
bool ExpireMailboxes();

// Whole local calendar days from the day of `arrived` to the day of `now`
// (both seconds since 1970): from 23:59 to 00:01 is one day.
int64_t AgeInDays(int64_t arrived, int64_t now);

// The latest moment at which, by its clocks, the message file `name` came
// into its folder (see above): its name's time and `changed` (its status-
// change time), or, for a file named by hand, `changed` and `modified`
// (its modification time), each as far as a true clock can have given it,
// at clock `now`. False when no true clock gave any of them.
bool LatestArrival(const std::string& name, int64_t changed, int64_t modified, int64_t now, int64_t& arrived);

// The daily expiry timer's hook, called about once a minute: runs
// ExpireMailboxes on the calling thread the first time it is called in the
// local hour 3 of a day, so once a day. Returns true when it ran.
bool DailyExpiryTick();

// The pause between two users (default 1,000 ms), which spreads the work of
// a large user database over time. Returns the previous value; tests set 0.
int32_t SetExpiryUserPauseMs(int32_t ms);
