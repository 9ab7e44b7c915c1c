// One event loop that every worker runs: a connection's handlers go to
// whichever worker is free, so a session that blocks (a long search, a slow
// database) holds one worker while the others serve everybody else. The
// acceptor runs on the same loop.
//
// A reply's work runs on the worker that met it, in place (no hand over),
// as long as fewer than the allowed number of works are under way; beyond
// that it waits its turn, and a worker whose work ended takes the next one
// waiting. So however long the works wait, the other workers serve the
// loop.
#include <asio/post.hpp>
#include <algorithm>
#include <asio/strand.hpp>
#include <deque>

#include "common/connserver_internal.h"

namespace connserver_internal {

namespace {

class SharedLoop : public ConnLoops {
 public:
  // At least one worker is kept from work (unless there is only one).
  int Prepare(int requested, int waitingWork) override {
    std::lock_guard<std::mutex> lock(mutex_);
    slots_ = waitingWork > 0 ? std::min(waitingWork, requested - 1) : requested / 2;
    if (slots_ < 1) slots_ = 1;
    return requested;
  }

  asio::io_context& LoopOf(size_t, asio::io_context& main) override { return main; }

  Placement Place(asio::io_context& main) override { return Placement{asio::make_strand(main), nullptr}; }

  void RunWork(std::function<void()> job, asio::io_context& main) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (running_ >= slots_) {
        waiting_.push_back(std::move(job));
        return;
      }
      ++running_;
    }
    job();
    Next(main);
  }

  // The shutdown ends every connection first, and with them their work.
  void Stop() override {}

 private:
  // A work ended: its slot goes to the next one waiting, run by a handler
  // of its own (the one that ran the last goes on with its connection), or
  // is given back.
  void Next(asio::io_context& main) {
    std::function<void()> job;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (waiting_.empty()) {
        --running_;
        return;
      }
      job = std::move(waiting_.front());
      waiting_.pop_front();
    }
    asio::post(main, [this, job = std::move(job), &main] {
      job();
      Next(main);
    });
  }

  std::mutex mutex_;
  int slots_ TVR_GUARDED_BY(mutex_) = 1;    // works under way at once, at most
  int running_ TVR_GUARDED_BY(mutex_) = 0;  // works under way or handed to a handler
  std::deque<std::function<void()>> waiting_ TVR_GUARDED_BY(mutex_);
};

}  // namespace

std::unique_ptr<ConnLoops> MakeSharedLoop() { return std::make_unique<SharedLoop>(); }

}  // namespace connserver_internal
