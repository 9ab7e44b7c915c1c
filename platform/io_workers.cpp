/*
 * Threads are added to one process-wide counter before they are created and taken off it after
 * they are joined. Start reserves, Join gives back, and both go through the same atomic g_inUse.
 * ForPiecesInParallel shares out its work by an atomic index from which the caller's thread and
 * its helpers draw until it passes the count.
 */
#include "platform/io_workers.h"

#include <algorithm>
#include <atomic>
#include <system_error>

namespace platform {
namespace {

std::atomic<unsigned> g_inUse{0};

// Up to `wanted` threads of the budget (possibly 0).
unsigned TakeThreads(unsigned wanted) {
  unsigned used = g_inUse.load();
  for (;;) {
    const unsigned free = used >= kIoThreadBudget ? 0 : kIoThreadBudget - used;
    const unsigned take = std::min(wanted, free);
    if (take == 0) return 0;
    // A failed exchange reloads `used`, so the free room is worked out afresh: with 123 of 128 in
    // use, a wish for 20 gets 5.
    if (g_inUse.compare_exchange_weak(used, used + take)) return take;
  }
}

void GiveThreads(unsigned n) { g_inUse.fetch_sub(n); }

}  // namespace

unsigned IoWorkers::Start(unsigned wanted, const std::function<void()>& body) {
  const unsigned granted = TakeThreads(wanted);
  unsigned started = 0;
  for (; started < granted; ++started) {
    try {
      threads_.emplace_back(body);
    } catch (const std::system_error&) {
      break;
    }
  }
  // Slots reserved for threads that could not be created go back here; Join returns the others by
  // the size of threads_.
  GiveThreads(granted - started);
  return started;
}

void IoWorkers::Join() {
  for (std::thread& t : threads_) t.join();
  GiveThreads(static_cast<unsigned>(threads_.size()));
  threads_.clear();
}

void ForPiecesInParallel(size_t count, size_t piece, unsigned helpers,
                         const std::function<void(size_t begin, size_t end)>& work) {
  if (count == 0) return;
  if (piece == 0) piece = 1;
  std::atomic<size_t> next{0};
  auto take = [&] {
    for (;;) {
      const size_t begin = next.fetch_add(piece);
      if (begin >= count) return;
      work(begin, std::min(count, begin + piece));
    }
  };
  const size_t pieces = (count + piece - 1) / piece;
  IoWorkers workers;
  // The caller takes pieces too, so more than pieces - 1 helpers would be idle: 1000 items by 256
  // make 4 pieces and at most 3 helpers.
  if (pieces > 1) workers.Start(static_cast<unsigned>(std::min<size_t>(helpers, pieces - 1)), take);
  take();
  // The helpers use `next` and `work` by reference, so they must end before this frame does.
  workers.Join();
}

}  // namespace platform
