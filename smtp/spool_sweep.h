// What a killed service leaves in its spool folders of messages it never
// accepted, swept at the next start.
//
// An accepted message is a spool with a whole envelope beside it
// (smtp/session_recovery.cpp); its 250 came only after both were safe (the
// envelope synced, or its text in the accept journal, which is replayed
// before this sweep). An envelope is written under a temporary name
// (".tmp.env.*") and takes its own name only once it is safe: one still
// under its temporary name was never accepted, and goes. An envelope in
// place that is empty or cut short was damaged after its 250 (or by an
// earlier version killed while it wrote one: in doubt, the mail is kept):
// it is no leftover of this sweep's, but the delivery's, which keeps such
// a message aside (smtp/kept_aside.h). A spool without any envelope was
// never owed either, unless its writer holds it: a hand-over
// (mailproc/pending_delivery.h) puts the envelope in place while it holds
// its spool.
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

// Removes from `dir` every ".tmp.env.*" file nobody holds, and then every
// spool ("*.spl") that nobody holds and that has no envelope, each named in
// the log (common/left_files.h). Returns the number of files removed.
int SweepUnacceptedSpools(const std::string& dir);
