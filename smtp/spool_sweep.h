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
// through every later start and was reported as unreadable each time. A
// spool without any envelope was never owed either, unless its writer
// holds it: a hand-over (mailproc/pending_delivery.h) puts the envelope in
// place while it holds its spool.
//
// What is removed is decided from what is held (platform/file_holds.h):
// each file is held before the last look at it, and removed under that
// hold. A writer in another service that finishes in the meantime (its
// envelope written, its spool let go) keeps its message.
//
// Threads: the service's start, before the first connection and before the
// pending deliveries are recovered.
#pragma once

#include <string>

// Removes from `dir` every empty "*.spl.env" that no delivery of this
// process holds, every ".tmp.env.*" file nobody holds (each is logged),
// and then every spool ("*.spl") that nobody holds and that has no
// envelope. Returns the number of files removed.
int SweepUnacceptedSpools(const std::string& dir);
