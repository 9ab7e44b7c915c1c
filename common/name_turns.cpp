#include "common/name_turns.h"

#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "common/thread_annotations.h"
#include "platform/clock.h"

namespace name_turns {

namespace {

// A folder's queue: numbers are given in the order writers came; the
// lowest still held is first. A writer that leaves out of turn (one that
// gave up) only takes its number out.
struct Folder {
  uint64_t next = 0;
  std::set<uint64_t> held;
};

struct Turns {
  std::mutex mutex;
  std::condition_variable moved;
  std::map<std::string, Folder> folders TVR_GUARDED_BY(mutex);
  int waiting TVR_GUARDED_BY(mutex) = 0;  // writers holding their threads
  int limit TVR_GUARDED_BY(mutex) = -1;
  // Folders found without a name free, and the clock second that was.
  std::map<std::string, int64_t> full TVR_GUARDED_BY(mutex);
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

uint64_t TakeNumber(Turns& t, const std::string& dir) TVR_REQUIRES(t.mutex) {
  Folder& f = t.folders[dir];
  const uint64_t n = f.next++;
  f.held.insert(n);
  return n;
}

void GiveBack(Turns& t, const std::string& dir, uint64_t number) TVR_REQUIRES(t.mutex) {
  auto it = t.folders.find(dir);
  if (it == t.folders.end()) return;
  it->second.held.erase(number);
  if (it->second.held.empty()) t.folders.erase(it);
}

bool IsFirst(Turns& t, const std::string& dir, uint64_t number) TVR_REQUIRES(t.mutex) {
  auto it = t.folders.find(dir);
  return it != t.folders.end() && !it->second.held.empty() && *it->second.held.begin() == number;
}

}  // namespace

namespace {
thread_local bool t_mayWait = true;
}  // namespace

void SetThreadMayWait(bool mayWait) { t_mayWait = mayWait; }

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

bool AnyWaiting(const std::string& dir) {
  Turns& t = State();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.folders.find(dir) != t.folders.end();
}

void NoteWithoutNames(const std::string& dir) {
  Turns& t = State();
  const int64_t second = platform::NowMs() / 1000;
  std::lock_guard<std::mutex> lock(t.mutex);
  // Stale entries go as new ones come: the map stays as small as the
  // folders out of names at once.
  for (auto it = t.full.begin(); it != t.full.end();) it = it->second < second ? t.full.erase(it) : std::next(it);
  t.full[dir] = second;
}

bool KnownWithoutNames(const std::string& dir) {
  Turns& t = State();
  const int64_t second = platform::NowMs() / 1000;
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.full.find(dir);
  return it != t.full.end() && it->second == second;
}

Turn::Turn(std::string dir, bool mayWait, bool bounded)
    : dir_(std::move(dir)), mayWait_(mayWait), bounded_(bounded) {}

Turn::~Turn() {
  if (!joined_) return;
  Turns& t = State();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    GiveBack(t, dir_, number_);
    --t.waiting;
  }
  t.moved.notify_all();
}

bool Turn::Join() {
  Turns& t = State();
  std::unique_lock<std::mutex> lock(t.mutex);
  if (!mayWait_ || (bounded_ && (!t_mayWait || (t.limit >= 0 && t.waiting >= t.limit)))) return false;
  number_ = TakeNumber(t, dir_);
  ++t.waiting;
  joined_ = true;
  t.moved.wait(lock, [&] { return IsFirst(t, dir_, number_); });
  // The bound counts from here: those before it were served meanwhile.
  sinceMs_ = platform::NowMs();
  return true;
}

bool Turn::Begin() {
  if (joined_) return true;
  if (!AnyWaiting(dir_)) return true;
  return Join();
}

bool Turn::WaitForClock() {
  if (!joined_ && !Join()) return false;
  if (bounded_ && platform::NowMs() - sinceMs_ >= kMaxWaitSeconds * 1000LL) return false;
  SleepTowardsNextSecond();
  return true;
}

Ticket::~Ticket() { Leave(); }

bool Ticket::MayLook(const std::string& dir) const {
  Turns& t = State();
  std::lock_guard<std::mutex> lock(t.mutex);
  if (joined_) return IsFirst(t, dir_, number_);
  return t.folders.find(dir) == t.folders.end();
}

void Ticket::Join(const std::string& dir) {
  if (joined_) return;
  Turns& t = State();
  std::lock_guard<std::mutex> lock(t.mutex);
  dir_ = dir;
  number_ = TakeNumber(t, dir_);
  joined_ = true;
  firstSinceMs_ = 0;
}

void Ticket::Leave() {
  if (!joined_) return;
  Turns& t = State();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    GiveBack(t, dir_, number_);
    joined_ = false;
  }
  t.moved.notify_all();
}

int Ticket::Ahead() const {
  if (!joined_) return 0;
  Turns& t = State();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.folders.find(dir_);
  if (it == t.folders.end()) return 0;
  const auto& held = it->second.held;
  return static_cast<int>(std::distance(held.begin(), held.find(number_)));
}

int32_t Ticket::RetryInMs() {
  const int ahead = Ahead();
  if (ahead > 0) {
    // Four names a second: those before it would take longer than a
    // writer waits. Else it looks again about when its turn may come.
    firstSinceMs_ = 0;
    if (ahead >= 4 * kMaxWaitSeconds) return -1;
    return ahead * 25 < 250 ? 25 + ahead * 25 : 250;
  }
  const int64_t now = platform::NowMs();
  if (firstSinceMs_ == 0) firstSinceMs_ = now;
  if (now - firstSinceMs_ >= kMaxWaitSeconds * 1000LL) return -1;
  // A clock a test set stands still: looked at again within a fifth of a
  // second all the same.
  const int64_t untilNext = 1000 - now % 1000 + 1;
  return static_cast<int32_t>(untilNext < 200 ? untilNext : 200);
}


}  // namespace name_turns
