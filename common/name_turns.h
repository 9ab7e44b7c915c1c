// Writers of this process that wait for a folder's mailbox names.
//
// A folder whose names run a minute ahead of the clock gives four a second
// (common/mailbox_names.h). The writers of this process that find it so
// wait their turn in the order they came: the first looks at the folder as
// the clock moves on, the others sleep until it has its name. Without the
// queue every waiter looked every 200 ms and took a name when it happened to
// look first, so one of ten APPEND sessions could wait ninety seconds while
// the others went on.
//
// Waiting holds the writer's thread. A service whose threads serve other
// clients (every IMAP4 worker serves many sessions) bounds how many of them
// may wait at once; a writer over the bound, or one that may not wait at
// all, gives up instead (the caller says "try again later"). A writer that
// comes while others of this process wait for the folder queues behind
// them: it never takes a name they wait for.
//
// Threads: any; one Turn per writer and thread.
#pragma once

#include <cstdint>
#include <string>

namespace name_turns {

// The writers of this process that may wait for names at once (all
// folders), counting those that wait whatever the bound; a negative
// number: no bound (the start value).
void SetWaitersLimit(int limit);

// One writer's place in its folder's queue, from the first look at the
// folder until its name is given (the destructor lets the next one on).
class Turn {
 public:
  // `bounded`: the writer waits only while fewer than the limit do.
  Turn(std::string dir, bool mayWait, bool bounded);
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // Before the first look at the folder: waits behind the writers of this
  // process that wait for it. False when some do and this writer may not
  // wait.
  bool Begin();

  // The folder has no name free: waits for this writer's turn and then for
  // the clock to free one (at the next second). False when it may not wait.
  bool WaitForClock();

 private:
  bool Join();

  std::string dir_;
  bool mayWait_;
  bool bounded_;
  bool joined_ = false;
};

// Writers of this process queued for names now (tests).
int WaitingWriters();

}  // namespace name_turns
