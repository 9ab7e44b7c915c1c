// One event loop that every worker runs: a connection's handlers go to
// whichever worker is free, so a session that blocks (a long search, a slow
// database) holds one worker while the others serve everybody else. The
// acceptor runs on the same loop.
#include <asio/strand.hpp>

#include "common/connserver_internal.h"

namespace connserver_internal {

namespace {

class SharedLoop : public ConnLoops {
 public:
  int Prepare(int requested) override { return requested; }
  asio::io_context& LoopOf(size_t, asio::io_context& main) override { return main; }
  Placement Place(asio::io_context& main) override { return Placement{asio::make_strand(main), nullptr}; }
  void Stop() override {}
};

}  // namespace

std::unique_ptr<ConnLoops> MakeSharedLoop() { return std::make_unique<SharedLoop>(); }

}  // namespace connserver_internal
