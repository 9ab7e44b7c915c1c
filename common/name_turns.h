// Writers of this process that wait for a folder's mailbox names.
//
// A folder whose names run a day ahead of the clock, the most they may (a
// flood outran four messages a second by a day's names), gives four a second
// (common/mailbox_names.h). The writers of this process that find it so
// wait their turn in the order they came: the first looks at the folder as
// the clock moves on, the others wait until it has its name. Without the
// queue every waiter looked every 200 ms and took a name when it happened to
// look first, so one of ten APPEND sessions could wait ninety seconds while
// the others went on.
//
// A writer waits in one of two ways. A Turn holds the writer's thread while
// it waits: a service whose threads serve other clients bounds how many may
// wait so at once, and a bounded writer waits at most kMaxWaitSeconds once
// it is first; one over either bound, or one that may not wait at all,
// gives up instead (the caller says "try again later"). A Ticket holds no
// thread: the writer keeps its place in the queue between attempts, and is
// called again later (an IMAP4 session's command parked on a timer); it
// looks at the folder only when it is first, and gives up when it has
// waited kMaxWaitSeconds as the first, or finds more writers before it than
// the folder names in that time. A writer that comes while others of this
// process wait for the folder queues behind them: it never takes a name
// they wait for.
//
// Threads: any; a Turn belongs to one writer and thread, a Ticket to one
// writer at a time.
#pragma once

#include <cstdint>
#include <string>

namespace name_turns {

// The longest a bounded writer waits for a name once it is first, in
// seconds of the clock.
constexpr int kMaxWaitSeconds = 30;

// The writers of this process that may wait for names at once holding
// their threads (all folders), counting those that wait whatever the
// bound; a negative number: no bound (the start value).
void SetWaitersLimit(int limit);

// Whether bounded writers on the calling thread may hold it while they wait
// (true, the start value). The one window thread of a desktop build serves
// every client: a bounded writer there gives up at once, as one over the
// bound does, instead of holding everybody's sessions.
void SetThreadMayWait(bool mayWait);

// One writer's place in its folder's queue, from the first look at the
// folder until its name is given (the destructor lets the next one on).
class Turn {
 public:
  // `bounded`: the writer waits only while fewer than the limit do, and at
  // most kMaxWaitSeconds once it is first.
  Turn(std::string dir, bool mayWait, bool bounded);
  ~Turn();
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

  // Before the first look at the folder: waits behind the writers of this
  // process that wait for it. False when some do and this writer may not
  // wait.
  bool Begin();

  // The folder has no name free: waits for this writer's turn and then for
  // the clock to free one (at the next second). False when it may not wait
  // (any longer).
  bool WaitForClock();

 private:
  bool Join();

  std::string dir_;
  bool mayWait_;
  bool bounded_;
  bool joined_ = false;
  uint64_t number_ = 0;
  int64_t sinceMs_ = 0;
};

// The place of a writer that waits without holding its thread.
class Ticket {
 public:
  Ticket() = default;
  ~Ticket();
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  // Whether the writer may look at the folder `dir` now: it is first in the
  // folder's queue, or it has no place and no writer of this process waits
  // for the folder.
  bool MayLook(const std::string& dir) const;
  // The folder had no name free: takes a place at the end of its queue,
  // unless the writer has one already.
  void Join(const std::string& dir);
  // Leaves the queue (given its name, or giving up): the next one is first.
  void Leave();

  // After an attempt that found no name: when to try again, in
  // milliseconds: the first writer at the next second of the clock (when
  // names come free), the others about when their turn may come. -1 when
  // the writer is to give up: it has waited kMaxWaitSeconds as the first,
  // or more writers wait before it than the folder names in that time.
  int32_t RetryInMs();

  bool joined() const { return joined_; }
  // Writers ahead of this one (0 without a place).
  int Ahead() const;

 private:
  std::string dir_;
  uint64_t number_ = 0;
  bool joined_ = false;
  int64_t firstSinceMs_ = 0;  // clock of the first attempt as the first writer
};

// Writers of this process waiting for names holding their threads (tests).
int WaitingWriters();

// Whether writers of this process wait for the names of `dir`.
bool AnyWaiting(const std::string& dir);

// A writer of this process found `dir` without a name free: until the
// clock's next second (when names come free) writers that may not wait are
// told so without writing their message first (KnownWithoutNames).
void NoteWithoutNames(const std::string& dir);
bool KnownWithoutNames(const std::string& dir);

}  // namespace name_turns
