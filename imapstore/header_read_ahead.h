// Reading the headers of a folder's messages ahead of a FETCH or SEARCH
// that goes through them in order, several files at once.
//
// A walk over a folder that is not in memory opens and reads one message
// file after the other, each read waiting for the disk: 100,000 messages
// take many seconds. Once the walk has had to read a few headers itself, a
// handful of threads (from the process's budget, io_workers.h) read the
// headers of the messages just ahead of it, and the walk takes each from
// them when it comes to it (waiting for one that is being read rather than
// reading it a second time). A walk whose headers are kept in the header
// cache never starts them; the walk keeps what it takes, as it keeps what it
// reads itself.
//
// The readers never touch the walk's table nor the header cache: the walk
// hands them copies of the entries ahead of it whose headers are not kept,
// never more than a window of them at a time, and what they read waits in
// the window for the walk (up to a bound in bytes; past it, the walk reads
// the header itself, from memory by then).
//
// Threads: the walk calls Take() and At() from its one thread; the readers
// are the object's own and are joined by the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "imapstore/header_cache.h"
#include "platform/io_workers.h"
#include "imapstore/store_types.h"

class FolderDir;
class MessageFinder;

class HeaderReadAhead {
 public:
  // The walk goes through positions 0 .. count-1 of `folder` (null: no
  // reading ahead), whose UIDVALIDITY the walk's table was read under is
  // `uidValidity`; `entryAt(k)` is the message at position k, or null
  // when the walk passes k by. It is called on the walk's thread only,
  // from At(). Messages renamed since the walk's table was made are looked
  // up through the walk's `finder` (when given; it outlives this object).
  HeaderReadAhead(std::shared_ptr<const FolderDir> folder, uint32_t uidValidity, size_t count,
                  std::function<const MessageTableEntry*(size_t)> entryAt, MessageFinder* finder = nullptr);
  ~HeaderReadAhead();
  HeaderReadAhead(const HeaderReadAhead&) = delete;
  HeaderReadAhead& operator=(const HeaderReadAhead&) = delete;

  // The header read ahead for position `k` (waiting while it is being
  // read), or null: the walk reads it itself.
  std::shared_ptr<const CachedHeader> Take(size_t k);
  // The walk is done with position `k`; `missed`: it had to read the
  // header there from the message's file.
  void At(size_t k, bool missed);

 private:
  struct Job {
    size_t position = 0;
    MessageTableEntry entry;
  };
  struct Slot {
    enum State { Passed, Queued, Reading, Done };
    size_t position = 0;
    State state = Passed;
    std::shared_ptr<const CachedHeader> header;
  };
  void Read();

  const std::shared_ptr<const FolderDir> folder_;
  const uint32_t uidValidity_;
  MessageFinder* const finder_;
  const size_t count_;
  std::function<const MessageTableEntry*(size_t)> entryAt_;
  size_t misses_ = 0;
  size_t handed_ = 0;  // positions before this were handed out (or passed by)
  std::atomic<size_t> walkAt_{0};

  std::mutex mutex_;
  std::condition_variable wake_;      // a job, or stop
  std::condition_variable finished_;  // the slot the walk waits for is read
  std::deque<Job> jobs_;              // guarded by mutex_
  std::vector<Slot> slots_;           // position % window; guarded by mutex_
  size_t waiting_ = 0;                // bytes of the headers in slots_; guarded by mutex_
  bool stop_ = false;                 // guarded by mutex_
  platform::IoWorkers readers_;
};
