// What a killed service leaves in its spool folders of messages it never
// accepted, swept at the next start.
//
// An accepted message is a spool with a whole envelope beside it
// (smtp/session_recovery.cpp); its 250 came only after both were safe (the
// envelope synced, or its text in the accept journal, which is replayed
// before this sweep). So once the journal is replayed, an envelope that is
// still empty is one a kill cut off between its creation and its text,
// before any 250: its message was never accepted. The same holds for an
// envelope being written under its temporary name (".tmp.env.*"), which
// only the rename makes one. Left there, an empty envelope kept its spool
// through every later start and was reported as unreadable each time.
//
// A list's copy of a message (mailproc/lists.h, ListCopy) lives in the
// same folders while the list is distributed; a process that ends in the
// middle of a distribution (a crash, a kill) leaves it there. The process
// at work holds its copy, so one nobody holds is such a leftover. The sweep
// holds it while it removes it: a writer that had only just made it finds
// it held and makes another.
//
// Threads: the service's start, before the first connection and before the
// pending deliveries are recovered.
#pragma once

#include <string>

// Removes from `dir` every empty "*.spl.env" that no delivery of this
// process holds (its spool, now without an envelope, is then removed with
// the other spools that never got one) and every ".tmp.env.*" file; each is
// logged. Returns the number of files removed.
int SweepUnacceptedSpools(const std::string& dir);

// Removes from `dir` every list's copy ("*.copy") that no process holds;
// each is logged. Returns the number of files removed.
int SweepAbandonedListCopies(const std::string& dir);
