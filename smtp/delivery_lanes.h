// The lanes that share the SMTP service's deliveries out between messages.
//
// A message answered 250 is a job here until its delivery ends; no thread
// that greets or answers a client ever runs one. Two lanes, each with
// threads of its own:
//
//   express  messages whose delivery is short by what their recipients are
//            (mailboxes, queue files): one turn each, at most `slice` long
//   bulk     what may take long (a list's distribution, a program alias, the
//            list server, what other services handed over or deliveries
//            kept for later), and every express job that used up its slice
//
// An express job that is still at work when its slice is over pauses at
// the next point where its delivery may be left between two steps (the
// owner records what it did, as at a stop) and goes on in the bulk lane,
// where a later turn, on any thread, passes over what was done. So a
// distribution to thousands - however many arrive at once, and whatever
// their recipients were made to look like - never stands between another
// user and his mailbox: express threads take only express jobs, bulk
// threads take bulk jobs first and express jobs when bulk has none.
//
// Within each lane the turns go round the parties that caused the work (a
// job's `party`: the client address that sent it, "SYSTEM" for what the
// server took up itself), first come first served within one party: forty
// posts of one sender are each other's queue, not everybody's.
//
// What waits is small and bounded: a job holds names, not open files, and
// at most `heldLimit` wait; Add refuses more, and the caller leaves such a
// message to its files on disk alone. `takeUp` is then called (on a lane
// thread, without the lock) once the waiting jobs have fallen to half the
// limit, to add what waits on disk again.
//
// Threads: any thread may Add; Drain on the thread that stops the service.
// Lane threads are started as jobs come and end when their lane is empty.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "common/thread_annotations.h"

enum class DeliveryLane { Express, Bulk };

// How far a job's turn went.
enum class TurnEnd {
  Done,    // nothing left for the lanes (delivered, kept for later, left at a stop)
  Paused,  // its slice was over: it waits in the bulk lane for its next turn
};

// One message's delivery, as the lanes hold it between turns.
class LaneJob {
 public:
  virtual ~LaneJob() = default;
  // Runs one turn. `pauseDue` says, between two steps, whether the job is
  // to pause there (its slice is over); a job that does not look runs to
  // its end. Called on a lane thread, one turn at a time per job.
  virtual TurnEnd Run(const std::function<bool()>& pauseDue) = 0;
  // Who caused the work: the lanes take turns by it.
  virtual const std::string& party() const = 0;
};

struct DeliveryLaneOptions {
  int expressThreads = 4;
  int bulkThreads = 4;
  size_t heldLimit = 1024;
  std::chrono::milliseconds slice{1000};  // an express job's turn
};

class DeliveryLanes {
 public:
  using Options = DeliveryLaneOptions;

  explicit DeliveryLanes(Options options) : options_(options) {}
  ~DeliveryLanes();
  DeliveryLanes(const DeliveryLanes&) = delete;
  DeliveryLanes& operator=(const DeliveryLanes&) = delete;

  // Waits for a turn in `lane`. False (the job is handed back untouched)
  // when `heldLimit` jobs wait already: the caller leaves the message on
  // disk, and takeUp is called once there is room again. With `always`
  // the job waits past the limit too (one that cannot be left on disk).
  bool Add(std::unique_ptr<LaneJob>& job, DeliveryLane lane, bool always = false);

  // Called once waiting jobs fell to half the limit after an Add was
  // refused: adds what waits on disk.
  void SetTakeUp(std::function<void()> takeUp);

  // Returns once no job waits or runs (the service stops: each turn
  // running then ends at its delivery's next stop point).
  void Drain();

  // For tests and the log: jobs waiting in `lane`, threads at work in it.
  size_t Waiting(DeliveryLane lane) const;
  int Threads(DeliveryLane lane) const;

 private:
  // Jobs in turn by party, first come first served within one.
  class PartyQueue {
   public:
    void Push(std::unique_ptr<LaneJob> job);
    std::unique_ptr<LaneJob> Pop();
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

   private:
    std::map<std::string, std::deque<std::unique_ptr<LaneJob>>> byParty_;
    std::deque<std::string> turns_;  // parties with jobs, the next first
    size_t size_ = 0;
  };

  void StartThreads() TVR_REQUIRES(mutex_);
  void LaneThread(DeliveryLane lane);
  // The next job a thread of `lane` takes, or null; `express`: it is an
  // express job.
  std::unique_ptr<LaneJob> Next(DeliveryLane lane, bool& express) TVR_REQUIRES(mutex_);
  bool TakeUpDue() const TVR_REQUIRES(mutex_);
  void RunTakeUp(std::unique_lock<std::mutex>& lock) TVR_REQUIRES(mutex_);

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  PartyQueue express_ TVR_GUARDED_BY(mutex_);
  PartyQueue bulk_ TVR_GUARDED_BY(mutex_);
  int expressThreads_ TVR_GUARDED_BY(mutex_) = 0;
  int bulkThreads_ TVR_GUARDED_BY(mutex_) = 0;
  int expressBusy_ TVR_GUARDED_BY(mutex_) = 0;  // of those threads, at work on a job
  int bulkBusy_ TVR_GUARDED_BY(mutex_) = 0;
  bool takeUpWanted_ TVR_GUARDED_BY(mutex_) = false;
  bool takingUp_ TVR_GUARDED_BY(mutex_) = false;
  std::function<void()> takeUp_ TVR_GUARDED_BY(mutex_);
};
