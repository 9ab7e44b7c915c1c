// Pending messages whose envelope cannot be read whole, kept aside.
//
// An envelope cut or torn before the end of what its message owes
// (mailproc/pending_delivery.h: outside damage, a file emptied after its
// 250, zeros a power cut left) says to whom the message is owed only in
// part. Delivered to that part, the message would be lost to the rest with
// nothing left of it; left in place, every start and retry would read it
// again and log it again. So the message - its spool first, then its
// envelope, as they are - is moved into the folder "unreadable" beside them
// (TempPath/unreadable, or MailPath/unreadable for one in MailPath), where
// no start or retry reads it, and one log line names the envelope and what
// of it could not be read. An administrator finds it there, and may put
// it back (both files) once the envelope is mended.
//
// The same holds for an envelope whose spool is missing (a crash between
// the two moves leaves one so: it follows its spool at the next start),
// and for a spool that is no longer the size its envelope says was
// accepted (cut short, or grown, after its 250): delivered so, it would
// reach its recipients other than it was sent.
//
// A queue file whose envelope lines cannot be read (its first line
// damaged: no destination, no sender line, an address the sender cannot
// use) is kept the same way: moved, as it waits in the queue (".out"),
// into the folder "unreadable" of its queue folder
// (MailPath/forward/unreadable, or that of its route's folder), where no
// pass or release looks, with one log line. Put back into the queue once
// mended, it is sent as any other.
//
// Threads: any; the caller holds the message's claim.
#pragma once

#include <string>

// The folder beside the envelopes that holds what is kept aside.
inline constexpr const char* kUnreadableFolder = "unreadable";

// Moves the message of the envelope `envelopePath` (its spool is the name
// without ".env") into the folder kUnreadableFolder beside it and logs
// that it could not be delivered, with `why`. False (logged too) when it
// could not be moved: it stays, and is tried again later.
bool KeepPendingMessageAside(const std::string& envelopePath, const std::string& why);

// Moves the queue file held by a sender at `heldPath` (".ou$") into the
// folder kUnreadableFolder beside it, named as it waits in the queue
// (".out"), and logs that it cannot be sent, with `why`. False (logged
// too) when it could not be moved: the caller puts it back into the queue.
bool KeepQueueFileAside(const std::string& heldPath, const std::string& why);
