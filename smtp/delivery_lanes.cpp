#include "smtp/delivery_lanes.h"

#include <system_error>
#include <thread>

void DeliveryLanes::PartyQueue::Push(std::unique_ptr<LaneJob> job) {
  const std::string party = job->party();
  std::deque<std::unique_ptr<LaneJob>>& own = byParty_[party];
  if (own.empty()) turns_.push_back(party);
  own.push_back(std::move(job));
  ++size_;
}

std::unique_ptr<LaneJob> DeliveryLanes::PartyQueue::Pop() {
  if (turns_.empty()) return nullptr;
  const std::string party = std::move(turns_.front());
  turns_.pop_front();
  auto it = byParty_.find(party);
  std::unique_ptr<LaneJob> job = std::move(it->second.front());
  it->second.pop_front();
  // Its next job waits behind every other party's.
  if (it->second.empty()) byParty_.erase(it);
  else turns_.push_back(party);
  --size_;
  return job;
}

DeliveryLanes::~DeliveryLanes() { Drain(); }

bool DeliveryLanes::Add(std::unique_ptr<LaneJob>& job, DeliveryLane lane, bool always) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!always && express_.size() + bulk_.size() >= options_.heldLimit) {
    takeUpWanted_ = true;
    return false;
  }
  (lane == DeliveryLane::Express ? express_ : bulk_).Push(std::move(job));
  StartThreads();
  return true;
}

void DeliveryLanes::SetTakeUp(std::function<void()> takeUp) {
  std::lock_guard<std::mutex> lock(mutex_);
  takeUp_ = std::move(takeUp);
}

void DeliveryLanes::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    idle_.wait(lock, [&] { return expressThreads_ == 0 && bulkThreads_ == 0; });
    if (express_.empty() && bulk_.empty()) return;
    // Jobs wait and no thread could be started for them: run here.
    std::unique_ptr<LaneJob> job = express_.empty() ? bulk_.Pop() : express_.Pop();
    lock.unlock();
    job->Run({});
    job.reset();
    lock.lock();
  }
}

size_t DeliveryLanes::Waiting(DeliveryLane lane) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lane == DeliveryLane::Express ? express_.size() : bulk_.size();
}

int DeliveryLanes::Threads(DeliveryLane lane) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lane == DeliveryLane::Express ? expressThreads_ : bulkThreads_;
}

void DeliveryLanes::StartThreads() {
  // A waiting job gets a thread of its lane unless one is free for it; bulk
  // threads serve the express lane too when it has more jobs than free
  // threads of its own.
  auto start = [&](DeliveryLane lane, int& count) {
    try {
      std::thread([this, lane] { LaneThread(lane); }).detach();
      ++count;  // before the thread can take the lock
      return true;
    } catch (const std::system_error&) {
      return false;  // a thread that ends later, or Drain, takes the job
    }
  };
  auto freeOf = [](int threads, int busy) { return static_cast<size_t>(threads - busy); };
  while (freeOf(expressThreads_, expressBusy_) < express_.size() && expressThreads_ < options_.expressThreads)
    if (!start(DeliveryLane::Express, expressThreads_)) break;
  const size_t freeExpress = freeOf(expressThreads_, expressBusy_);
  const size_t spareExpress = express_.size() > freeExpress ? express_.size() - freeExpress : 0;
  while (freeOf(bulkThreads_, bulkBusy_) < bulk_.size() + spareExpress && bulkThreads_ < options_.bulkThreads)
    if (!start(DeliveryLane::Bulk, bulkThreads_)) break;
}

std::unique_ptr<LaneJob> DeliveryLanes::Next(DeliveryLane lane, bool& express) {
  express = lane == DeliveryLane::Express || bulk_.empty();
  return express ? express_.Pop() : bulk_.Pop();
}

bool DeliveryLanes::TakeUpDue() const {
  return takeUpWanted_ && !takingUp_ && takeUp_ && express_.size() + bulk_.size() <= options_.heldLimit / 2;
}

void DeliveryLanes::RunTakeUp(std::unique_lock<std::mutex>& lock) {
  takeUpWanted_ = false;
  takingUp_ = true;
  std::function<void()> takeUp = takeUp_;
  lock.unlock();
  takeUp();
  lock.lock();
  takingUp_ = false;
}

void DeliveryLanes::LaneThread(DeliveryLane lane) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (TakeUpDue()) RunTakeUp(lock);
    bool express = false;
    std::unique_ptr<LaneJob> job = Next(lane, express);
    if (!job) break;
    int& busy = lane == DeliveryLane::Express ? expressBusy_ : bulkBusy_;
    ++busy;
    lock.unlock();
    // An express job's turn ends at its slice; a bulk turn runs to the end.
    const auto until = std::chrono::steady_clock::now() + options_.slice;
    std::function<bool()> pauseDue;
    if (express) pauseDue = [until] { return std::chrono::steady_clock::now() >= until; };
    const TurnEnd end = job->Run(pauseDue);
    lock.lock();
    --busy;
    if (end == TurnEnd::Paused) {
      bulk_.Push(std::move(job));
      StartThreads();
    } else {
      // Freed without the lock: a job's end may write files.
      lock.unlock();
      job.reset();
      lock.lock();
    }
  }
  --(lane == DeliveryLane::Express ? expressThreads_ : bulkThreads_);
  // Told under the lock: the lanes may be gone once Drain sees the count,
  // and this thread touches nothing of them after the unlock.
  idle_.notify_all();
}
