// An event loop per worker: the first worker runs the acceptor's loop, each
// further one a loop of its own with the connections it was given (a new
// one goes to the loop with the fewest). A client waiting for each answer
// is woken by the thread that serves it, without a hand over between
// workers.
#include <asio/strand.hpp>

#include "common/connserver_internal.h"

namespace connserver_internal {

namespace {

class WorkerLoops : public ConnLoops {
 public:
  int Prepare(int requested) override {
    // The acceptor's loop and at least one for the connections.
    const int n = requested < 2 ? 2 : requested;
    for (int i = 1; i < n; ++i) loops_.push_back(std::make_unique<ConnLoop>());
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

  void Stop() override {
    for (const auto& l : loops_) {
      l->work.reset();
      l->io.stop();
    }
  }

 private:
  // Made before the workers start, then only read.
  std::vector<std::unique_ptr<ConnLoop>> loops_;
};

}  // namespace

std::unique_ptr<ConnLoops> MakeWorkerLoops() { return std::make_unique<WorkerLoops>(); }

}  // namespace connserver_internal
