// Threads that wait on the disk, so that a cold folder's many small reads
// (its directory's blocks, its files' inodes and headers) are in flight at
// once instead of one after the other.
//
// The whole process shares one budget of such threads: however many
// sessions open large cold folders at once, no more than kIoThreadBudget
// extra threads wait on the disk; a job that finds the budget spent runs
// with fewer (at worst on its caller's thread alone, as it would without
// help). Every reader that waits on the disk for a session takes its
// threads from here, directory_names.h's included.
//
// Threads: any; every call joins the threads it started before it returns
// (or, for IoWorkers, before it is destroyed).
#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace platform {

constexpr unsigned kIoThreadBudget = 128;

// Calls `work(begin, end)` for consecutive pieces of [0, count) of at most
// `piece` items, taken in order by the calling thread and up to `helpers`
// threads of the budget. Pieces run in no fixed order and at once: `work`
// must only touch what its piece owns.
void ForPiecesInParallel(size_t count, size_t piece, unsigned helpers,
                         const std::function<void(size_t begin, size_t end)>& work);

// Up to `wanted` threads of the budget running `body` each; fewer (maybe
// none) when the budget is spent or threads cannot be made. Join() (or the
// destructor) waits for them all; `body` must return once its caller asks
// it to stop.
class IoWorkers {
 public:
  IoWorkers() = default;
  ~IoWorkers() { Join(); }
  IoWorkers(const IoWorkers&) = delete;
  IoWorkers& operator=(const IoWorkers&) = delete;

  // Starts the threads; how many started.
  unsigned Start(unsigned wanted, const std::function<void()>& body);
  void Join();
  bool running() const { return !threads_.empty(); }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace platform
