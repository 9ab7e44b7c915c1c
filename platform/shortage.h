// Telling a failure for want of what the system gives a process (its
// descriptors, the system's file table, memory) from one that says
// something about the thing asked for.
//
// A file that cannot be opened because the process has no descriptor left
// is no missing file: a server that answers "no such folder" then sends a
// client to delete what it holds, where "try again later" is the truth.
// The calls that make descriptors note such failures on their thread; a
// server watches a piece of work for them (ShortageWatch) and, when one
// was noted, answers that the work failed for the moment.
//
// Threads: a watch and the notes belong to the thread they were made on.
#pragma once

namespace platform {

// How every server tells a client, in its protocol's form, that what it
// asked failed only for the moment, for want of these: it is to come back
// and ask again, keeping what it holds (a message, a password).
inline constexpr const char* kShortOfResources = "the server is short of resources, try again later";

// Whether `error` (an errno value) is a shortage: EMFILE, ENFILE, ENOMEM.
bool IsShortage(int error);

// Notes on this thread that a call failed with `error`, when that is a
// shortage; anything else is passed over. Returns `error`, so that a
// caller can note errno and keep it.
int NoteShortage(int error);

// Watches this thread from its making to its end for noted shortages.
// Watches nest: what an inner one saw, the outer one saw too.
class ShortageWatch {
 public:
  ShortageWatch();
  ~ShortageWatch();
  ShortageWatch(const ShortageWatch&) = delete;
  ShortageWatch& operator=(const ShortageWatch&) = delete;
  // Whether a shortage was noted on this thread since the watch was made.
  bool seen() const;

 private:
  bool outer_;
};

}  // namespace platform
