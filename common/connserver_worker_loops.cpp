// An event loop per worker: the first worker runs the acceptor's loop, each
// further one a loop of its own with the connections it was given (a new
// one goes to the loop with the fewest). A client waiting for each answer
// is woken by the thread that serves it, without a hand over between
// workers.
//
// A loop serves many connections on one thread, so nothing on it may wait:
// a reply's work runs on a pool of threads of its own, and its reply is
// handed back to the connection's loop.
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include "common/connserver_internal.h"

namespace connserver_internal {

namespace {

class WorkerLoops : public ConnLoops {
 public:
  int Prepare(int requested, int waitingWork) override {
    // The acceptor's loop and at least one for the connections.
    const int n = requested < 2 ? 2 : requested;
    for (int i = 1; i < n; ++i) {
      loops_.push_back(std::make_unique<ConnLoop>());
      // A loop makes its descriptors (epoll, its wake-up and timer
      // descriptors) when it first serves a socket: made now, so that a
      // process out of descriptors later never fails to accept onto it.
      tcp::socket warm(loops_.back()->io);
      asio::steady_timer timer(loops_.back()->io);
    }
    pool_ = std::make_unique<asio::thread_pool>(waitingWork > 0 ? waitingWork : std::max(1, n / 2));
    return n;
  }

  asio::io_context& LoopOf(size_t runner, asio::io_context& main) override {
    return runner == 0 || runner > loops_.size() ? main : loops_[runner - 1]->io;
  }

  Placement Place(asio::io_context& main) override {
    ConnLoop* best = nullptr;
    for (const auto& l : loops_)
      if (best == nullptr || l->connections.load() < best->connections.load()) best = l.get();
    return Placement{asio::make_strand(best != nullptr ? best->io : main), best};
  }

  void RunWork(std::function<void()> job, asio::io_context&) override {
    if (pool_ == nullptr) {
      job();  // no workers were started: nothing else is served anyway
      return;
    }
    asio::post(*pool_, std::move(job));
  }

  void Stop() override {
    for (const auto& l : loops_) {
      l->work.reset();
      l->io.stop();
    }
    if (pool_ != nullptr) pool_->join();
  }

 private:
  // Made before the workers start, then only read.
  std::vector<std::unique_ptr<ConnLoop>> loops_;
  std::unique_ptr<asio::thread_pool> pool_;
};

}  // namespace

std::unique_ptr<ConnLoops> MakeWorkerLoops() { return std::make_unique<WorkerLoops>(); }

}  // namespace connserver_internal
