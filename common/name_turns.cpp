#include "common/name_turns.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "common/thread_annotations.h"
#include "platform/clock.h"

namespace name_turns {

namespace {

// A folder's queue: tickets are served in the order they were taken.
struct Folder {
  uint64_t next = 0;
  uint64_t serving = 0;
  int queued = 0;
};

struct Turns {
  std::mutex mutex;
  std::condition_variable moved;
  std::map<std::string, Folder> folders TVR_GUARDED_BY(mutex);
  int waiting TVR_GUARDED_BY(mutex) = 0;
  int limit TVR_GUARDED_BY(mutex) = -1;
};

Turns& State() {
  static auto* turns = new Turns;  // writers may outlive static destruction
  return *turns;
}

// Names come free as the clock passes a second; a clock a test set stands
// still, so the wait is never longer than a fifth of a second.
void SleepTowardsNextSecond() {
  const int64_t untilNext = 1000 - platform::NowMs() % 1000 + 1;
  platform::SleepMs(untilNext < 200 ? untilNext : 200);
}

}  // namespace

void SetWaitersLimit(int limit) {
  Turns& t = State();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.limit = limit;
}

int WaitingWriters() {
  Turns& t = State();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.waiting;
}

Turn::Turn(std::string dir, bool mayWait, bool bounded)
    : dir_(std::move(dir)), mayWait_(mayWait), bounded_(bounded) {}

Turn::~Turn() {
  if (!joined_) return;
  Turns& t = State();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.folders.find(dir_);
    ++it->second.serving;
    if (--it->second.queued == 0) t.folders.erase(it);
    --t.waiting;
  }
  t.moved.notify_all();
}

bool Turn::Join() {
  Turns& t = State();
  std::unique_lock<std::mutex> lock(t.mutex);
  if (!mayWait_ || (bounded_ && t.limit >= 0 && t.waiting >= t.limit)) return false;
  Folder& f = t.folders[dir_];
  const uint64_t ticket = f.next++;
  ++f.queued;
  ++t.waiting;
  joined_ = true;
  // The folder's entry stays while this writer is queued: `f` stays valid.
  t.moved.wait(lock, [&] { return f.serving == ticket; });
  return true;
}

bool Turn::Begin() {
  if (joined_) return true;
  {
    Turns& t = State();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (t.folders.find(dir_) == t.folders.end()) return true;
  }
  return Join();
}

bool Turn::WaitForClock() {
  if (!joined_ && !Join()) return false;
  SleepTowardsNextSecond();
  return true;
}

}  // namespace name_turns
