// What the parts of the connection server share (common/connserver.h says
// what it offers). Internal to the server:
//
//   connserver.cpp               the server: accepts, the cap per client
//                                address, the workers, shutdown
//   connserver_connection.cpp    one connection's I/O from accept to close
//   connserver_shared_loop.cpp   one event loop that every worker runs
//   connserver_worker_loops.cpp  an event loop per worker
//
// The two ways of running the loops differ only in where a connection is
// placed, which loop a worker runs and how the loops stop (ConnLoops);
// the connections and the acceptor are the same for both.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/connserver.h"
#include "common/listen_reserve.h"
#include "common/log_throttle.h"
#include "common/thread_annotations.h"

namespace connserver_internal {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using SteadyClock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 8192;

void LogSystem(const std::string& prefix, int32_t level, const std::string& text);

// With a loop per worker: the event loop of one worker and the connections
// it serves.
struct ConnLoop {
  asio::io_context io{1};  // run by one thread: completions need no hand over
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::atomic<int32_t> connections{0};
};

// Where a new connection runs: its strand, and with a loop per worker the
// loop that counts it (null with one shared loop).
struct Placement {
  Strand strand;
  ConnLoop* loop = nullptr;
};

// How the workers share the connections (ConnServerOptions::loopPerWorker).
// `main` is the server's own loop, which runs the acceptor.
class ConnLoops {
 public:
  virtual ~ConnLoops() = default;
  // The number of workers to start for `requested`; the loops they need,
  // and room for `waitingWork` works at once (0: half the workers, at least
  // one), are made here, before any worker starts.
  virtual int Prepare(int requested, int waitingWork) = 0;
  // The loop the worker started as number `runner` (0 first) runs.
  virtual asio::io_context& LoopOf(size_t runner, asio::io_context& main) = 0;
  // Where the next accepted connection goes.
  virtual Placement Place(asio::io_context& main) = 0;
  // Runs `job` (a reply's work and the hand back of its reply) where its
  // waiting holds up no loop, at most `waitingWork` (Prepare) at once, the
  // rest in order. Any thread; `main` as above.
  virtual void RunWork(std::function<void()> job, asio::io_context& main) = 0;
  // Lets every loop but `main` run out, so their workers return; work under
  // way is waited for.
  virtual void Stop() = 0;
};

std::unique_ptr<ConnLoops> MakeSharedLoop();   // connserver_shared_loop.cpp
std::unique_ptr<ConnLoops> MakeWorkerLoops();  // connserver_worker_loops.cpp

struct Connection;

}  // namespace connserver_internal

struct ConnServer::Impl {
  using Strand = connserver_internal::Strand;
  using tcp = connserver_internal::tcp;
  using Connection = connserver_internal::Connection;

  Impl(const ConnServerOptions& o, ConnProtocol& p);

  const ConnServerOptions options;
  ConnProtocol& protocol;
  // The loops of the connections. They outlive the acceptor's loop: an
  // accept still pending there holds the strand of the loop it was meant
  // for.
  std::unique_ptr<connserver_internal::ConnLoops> loops;
  // The acceptor's loop; with one shared loop also every connection's.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> workers;  // started and joined by the owner's thread
  std::atomic<size_t> nextRunner{0};  // the number of the next worker to start

  // The acceptor, its retry timer and its reserve descriptor: on
  // acceptStrand only.
  Strand acceptStrand{asio::make_strand(io)};
  tcp::acceptor acceptor{acceptStrand};
  asio::steady_timer acceptRetry{acceptStrand};
  ListenReserve reserve;
  std::atomic<int32_t> boundPort{0};

  mutable std::mutex mutex;
  std::condition_variable changed;  // with mutex: any of the three below changed
  std::set<std::shared_ptr<Connection>> connections TVR_GUARDED_BY(mutex);
  std::map<std::string, int32_t> perClient TVR_GUARDED_BY(mutex);  // open connections by address
  bool acceptEnded TVR_GUARDED_BY(mutex) = false;
  bool shutDown TVR_GUARDED_BY(mutex) = false;

  std::atomic<int32_t> nextNumber{0};
  // Failed accepts and refusals over the cap per client are logged once in
  // a while, not once per attempt of a flooding host or per try of an
  // acceptor out of descriptors.
  LogThrottle acceptFailures;
  LogThrottle refusals;

  void EndAccepting();
  void AcceptNext();
  void OnAccepted(const asio::error_code& ec, tcp::socket sock, connserver_internal::Placement placed);
  // An accept failed for a reason that passes (out of descriptors, a
  // client gone during the handshake). On acceptStrand.
  void AcceptFailed(const asio::error_code& ec);
  // A connection no longer counts for its client's cap (its client has
  // been told it ends, or it closes). On the connection's strand, and
  // before its socket is closed: the acceptor must never look at a
  // descriptor number the system may have given to another socket.
  void ReleaseClient(Connection& conn);
  // How many of `address`'s counted connections its client has already
  // closed, though their loops have not read that yet: a client that hangs
  // up and connects again at once must not find its old connection held
  // against it. A client that closed only its sending side is still there
  // while anything it sent is unread, under way or being answered: it
  // counts until its connection closes. Under mutex; looked at only when
  // the client is at its cap.
  int32_t HungUpCounted(const std::string& address) TVR_REQUIRES(mutex);
  // A connection closed and its session ended: it leaves the set.
  void Forget(const std::shared_ptr<Connection>& conn);
  void StopLoops();
};

namespace connserver_internal {

// One connection. Every member below `counted` is touched on the strand
// only, or by its work while the connection waits for that (see
// ConnReply::work).
struct Connection : ConnectionContext, std::enable_shared_from_this<Connection> {
  Connection(ConnServer::Impl* s, Strand st, tcp::socket sock)
      : server(s), strand(std::move(st)), socket(std::move(sock)), timer(strand), pause(strand) {}

  ConnServer::Impl* server;
  Strand strand;
  tcp::socket socket;
  ConnLoop* loop = nullptr;  // with a loop per worker: the loop serving it
  // In its client's count (ConnServer::Impl::perClient); read by the
  // acceptor when the client is at its cap.
  std::atomic<bool> counted{false};
  // The socket's descriptor while it is open and counted, for the acceptor
  // to look at; -1 once released. Under the server's mutex.
  int capFd = -1;
  // Set while the connection waits for its client's next bytes, every byte
  // read so far answered (ReadMore); cleared before anything is read. With
  // the client's close behind the last byte read, the connection is only
  // waiting to read that close: the acceptor may take it for gone.
  std::atomic<bool> awaitingInput{false};

  asio::steady_timer timer;
  uint64_t timerGeneration = 0;  // the timer wait that counts (older ones were replaced)
  bool timerArmed = false;
  SteadyClock::time_point deadline = SteadyClock::time_point::max();  // of the current wait
  // What the deadline's passing means: false, the client was silent too
  // long (the connection closes); true, a reply's pause or work has lasted
  // long enough for its client to be watched for a reset (WatchForReset).
  bool deadlineWatches = false;
  // A reply waits for its pause or its work (one step or several) and
  // nothing is read meanwhile; ends when the reply is written.
  bool quiet = false;
  // The wait for a first word before Open, and a reply's pause: at most
  // one of them at a time, and never together with a read or write.
  asio::steady_timer pause;
  bool probing = false;
  bool pausing = false;
  std::unique_ptr<ConnSession> session;
  std::string line;   // command text waiting for its CRLF (and bytes after a data phase)
  std::string reply;  // the reply being written; lives until the write completed
  std::string trailer;  // written after the file
  std::string held;     // answers kept back to go out with the next one
  ConnNext afterWrite = ConnNextCommand;
  platform::UniqueFd file;
  int64_t fileLeft = 0;
  int64_t fileOffset = 0;
  std::unique_ptr<char[]> fileBuffer;
  bool opened = false;
  bool working = false;  // a reply's work is under way (nothing else is)
  bool closed = false;
  bool closedGracefully = false;  // once closed: how (its session's Close is told)
  bool closeRequested = false;
  // The wait for the client's reset while nothing is read (a reply held
  // back, its work): the one that counts (older ones were ended).
  uint64_t watchGeneration = 0;
  int32_t inlineDepth = 0;  // writes and reads completed in place, nested

  // Runs on the strand once the connection was accepted and counted.
  void Start();
  // The probe's wait for the client to speak first (Start).
  void WaitForFirstWord();
  // Asks the connection to close itself at its next step (a time-out, the
  // shutdown). On the strand.
  void RequestClose();

  void Open();
  void ArmTimer();
  void StartTimer();
  void Write(ConnReply&& r, int32_t state);
  void RunWork(ConnReply&& r, int32_t state);
  void Pause(ConnReply&& r, int32_t state, int32_t delayMs);
  void WorkDone(ConnReply&& r, int32_t state);
  void WriteBuffer(const char* data, size_t size);
  void OnWritten(const asio::error_code& ec);
  void SendFileChunk();
  void AfterWrite();
  void ReadMore();
  void OnReadable(const asio::error_code& ec);
  void Received(size_t n, const asio::error_code& rec);
  void CommandBytes(const char* p, size_t n);
  void ProcessLines();
  bool RunCommand(std::string_view cmd);  // false: nothing to write, read on
  size_t RequestLength() const;           // of the complete request at the start of `line`, or 0
  void DataBytes(const char* p, size_t n);
  // While a reply is held back or its work is under way (BeginQuiet ..
  // EndQuiet) and that has lasted a while, a reset of the client is waited
  // for beside it (WatchForReset) and closes the connection at once; the
  // end of the client's input ends only the watch, as the client still
  // waits for its answer.
  void BeginQuiet();
  void EndQuiet();
  void WatchForReset();
  void Close(bool graceful);
  void EndSessionLater();          // once closed and no work is under way
  void EndSession(bool graceful);  // the session's Close, wherever work runs
  void Fail(const char* where, const char* what);

  template <class F>
  void Guarded(const char* where, F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      Fail(where, e.what());
    } catch (...) {
      Fail(where, "unknown exception");
    }
  }
};

}  // namespace connserver_internal
