// The disk-waiting threads: every piece of a job done exactly once, and
// never more threads at once than the process's budget.
#include "platform/io_workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {
namespace {

TEST(IoWorkersTest, EveryItemOnceWhateverThePieces) {
  const struct {
    size_t count, piece;
    unsigned helpers;
  } kCases[] = {{0, 4, 3}, {1, 4, 3}, {1000, 1, 7}, {1000, 256, 7}, {1000, 2000, 7}, {999, 10, 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.count) + " by " + std::to_string(c.piece));
    std::vector<std::atomic<int>> done(c.count);
    ForPiecesInParallel(c.count, c.piece, c.helpers, [&](size_t begin, size_t end) {
      EXPECT_LE(end - begin, c.piece);
      for (size_t i = begin; i < end; ++i) done[i].fetch_add(1);
    });
    for (size_t i = 0; i < c.count; ++i) EXPECT_EQ(done[i].load(), 1) << i;
  }
}

TEST(IoWorkersTest, NoMoreThreadsThanTheBudget) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<unsigned> running{0};
  auto body = [&] {
    running.fetch_add(1);
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return release; });
  };
  IoWorkers first, second, third;
  EXPECT_EQ(first.Start(kIoThreadBudget - 5, body), kIoThreadBudget - 5);
  EXPECT_EQ(second.Start(20, body), 5u);  // what was left
  EXPECT_EQ(third.Start(1, body), 0u);
  EXPECT_FALSE(third.running());
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  second.Join();
  // Joined threads go back to the budget.
  EXPECT_EQ(third.Start(3, [] {}), 3u);
  third.Join();
  first.Join();
  EXPECT_EQ(running.load(), kIoThreadBudget);
}

}  // namespace
}  // namespace platform
