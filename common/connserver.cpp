// The connection server: the acceptor, the cap of connections per client
// address, the workers and the shutdown. A connection's own I/O is in
// connserver_connection.cpp, the two ways of running the loops in
// connserver_shared_loop.cpp and connserver_worker_loops.cpp.
//
//   acceptor (own strand) --accept--> Connection (own strand, own timer)
//
// Lifetime: the server keeps every connection in a set (shared_ptr); a
// connection leaves it when it closed, and its last handler releases it.
// The shutdown waits for the set to empty before it stops the workers.
#include "common/connserver.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "common/connserver_internal.h"
#include "common/eventlog.h"
#include "common/settings.h"

using connserver_internal::Connection;
using connserver_internal::tcp;
using connserver_internal::Placement;

namespace connserver_internal {

void LogSystem(const std::string& prefix, int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), static_cast<int32_t>(text.size()),
               prefix.c_str(), nullptr, false);
}

}  // namespace connserver_internal

namespace {

using connserver_internal::LogSystem;

// The largest listen backlog the kernel grants (it cuts larger requests to
// this value).
int SystemMaxBacklog() {
  int value = 0;
  if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
    if (std::fscanf(f, "%d", &value) != 1) value = 0;
    std::fclose(f);
  }
  return value > 0 ? value : SOMAXCONN;
}

bool TransientAcceptError(const asio::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_reset || ec.value() == EPERM || ec.value() == EPROTO ||
         ec.value() == ENFILE || ec.value() == EINTR;
}

bool OutOfDescriptors(const asio::error_code& ec) {
  return ec == asio::error::no_descriptors || ec.value() == ENFILE;
}

// The pause before the next try of an accept that failed and could not be
// answered otherwise.
constexpr std::chrono::milliseconds kAcceptRetry{50};

}  // namespace

void ConnServer::Impl::EndAccepting() {
  asio::error_code ec;
  acceptor.close(ec);
  acceptRetry.cancel();
  std::lock_guard<std::mutex> lock(mutex);
  acceptEnded = true;
  changed.notify_all();
}

ConnServer::Impl::Impl(const ConnServerOptions& o, ConnProtocol& p)
    : options(o),
      protocol(p),
      loops(o.loopPerWorker ? connserver_internal::MakeWorkerLoops() : connserver_internal::MakeSharedLoop()),
      io(o.loopPerWorker ? 1 : ASIO_CONCURRENCY_HINT_DEFAULT) {}

void ConnServer::Impl::OnAccepted(const asio::error_code& ec, tcp::socket sock, Placement placed) {
  if (ec) {
    if (acceptor.is_open() && TransientAcceptError(ec)) {
      // Out of descriptors or a client that reset during the handshake:
      // neither is a reason to stop serving everybody else.
      AcceptFailed(ec);
      return;
    }
    if (ec != asio::error::operation_aborted)
      LogSystem(options.logPrefix, 1, "Listening socket failed: " + ec.message() + "\r\n");
    EndAccepting();
    return;
  }
  auto conn = std::make_shared<Connection>(this, placed.strand, std::move(sock));
  conn->loop = placed.loop;
  asio::error_code aec;
  tcp::endpoint remote = conn->socket.remote_endpoint(aec);
  conn->clientAddress = aec ? std::string() : remote.address().to_string();
  conn->listenAddress = options.bindAddress;
  conn->number = nextNumber.fetch_add(1) + 1;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (shutDown) {
      asio::error_code cec;
      conn->socket.close(cec);
      return;
    }
    if (options.maxPerClient > 0) {
      int32_t& held = perClient[conn->clientAddress];
      if (held >= options.maxPerClient && held - HungUpCounted(conn->clientAddress) >= options.maxPerClient) {
        asio::error_code cec;
        if (options.busyGreeting.empty()) {
          conn->socket.set_option(asio::socket_base::linger(true, 0), cec);
          conn->socket.close(cec);
        } else {
          SayAndClose(conn->socket.release(cec), options.busyGreeting);
        }
        int64_t times = 0;
        if (refusals.Occurred(times))
          LogSystem(options.logPrefix, 2, "Connection of " + conn->clientAddress + " refused: it holds " +
                                              std::to_string(held) + " connections already" +
                                              LogThrottle::Times(times) + "\r\n");
        AcceptNext();
        return;
      }
      ++held;
      conn->capFd = conn->socket.native_handle();
      conn->counted.store(true);
    }
    connections.insert(conn);
    if (placed.loop != nullptr) placed.loop->connections.fetch_add(1);
  }
  asio::post(conn->strand, [conn] { conn->Start(); });
  AcceptNext();
}

void ConnServer::Impl::AcceptFailed(const asio::error_code& ec) {
  // Out of descriptors, the clients waiting are told to come back
  // (listen_reserve.h), and the acceptor waits for the next one; an
  // accept that met no client waits for one to come. Anything else is
  // tried again after a pause, rather than at once.
  int told = 0, accepted = -1;
  ListenReserve::Outcome outcome = ListenReserve::Outcome::CannotTake;
  if (OutOfDescriptors(ec))
    outcome = reserve.TurnAwayWaiting(acceptor.native_handle(), options.overloadGreeting,
                                      ListenReserve::kTurnedAwayAtOnce, told, accepted);
  int64_t times = 0;
  if ((outcome == ListenReserve::Outcome::Told || outcome == ListenReserve::Outcome::CannotTake) &&
      acceptFailures.Occurred(times, told > 0 ? told : 1))
    LogSystem(options.logPrefix, 1, "Accept failed: " + ec.message() + LogThrottle::Times(times) + "\r\n");
  switch (outcome) {
    case ListenReserve::Outcome::Room: {
      // Served as any client accepted, on the loop it is placed on.
      asio::error_code aec;
      Placement placed = loops->Place(io);
      tcp::socket sock(placed.strand);
      sock.assign(tcp::v4(), accepted, aec);
      if (aec) {
        SayAndClose(accepted, options.overloadGreeting);
        AcceptNext();
        return;
      }
      OnAccepted(asio::error_code(), std::move(sock), placed);
      return;
    }
    case ListenReserve::Outcome::Told:
      AcceptNext();
      return;
    case ListenReserve::Outcome::NoneWaiting:
      acceptor.async_wait(tcp::acceptor::wait_read, asio::bind_executor(acceptStrand, [this](const asio::error_code& e) {
        if (!e) AcceptNext();
      }));
      return;
    case ListenReserve::Outcome::CannotTake:
      acceptRetry.expires_after(kAcceptRetry);
      acceptRetry.async_wait([this](const asio::error_code& e) {
        if (!e) AcceptNext();
      });
      return;
  }
}

int32_t ConnServer::Impl::HungUpCounted(const std::string& address) {
  int32_t gone = 0;
  for (const std::shared_ptr<Connection>& c : connections) {
    if (c->clientAddress != address || !c->counted.load() || c->capFd < 0) continue;
    pollfd p{c->capFd, POLLRDHUP, 0};
    if (::poll(&p, 1, 0) != 1) continue;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      ++gone;  // reset, or shut both ways: nobody is left to answer
      continue;
    }
    if ((p.revents & POLLRDHUP) == 0) continue;
    // The end of its input is in: the client is gone only if every byte
    // before it was read and answered. Looked at in this order - the close,
    // then the unread bytes, then the loop's wait - so that no byte can slip
    // from the socket into an answer under way between the looks.
    int unread = 0;
    if (::ioctl(c->capFd, FIONREAD, &unread) != 0 || unread > 0) continue;
    if (c->awaitingInput.load()) ++gone;
  }
  return gone;
}

void ConnServer::Impl::ReleaseClient(Connection& conn) {
  std::lock_guard<std::mutex> lock(mutex);
  conn.capFd = -1;
  if (!conn.counted.exchange(false)) return;
  auto it = perClient.find(conn.clientAddress);
  if (it != perClient.end() && --it->second <= 0) perClient.erase(it);
}

void ConnServer::Impl::Forget(const std::shared_ptr<Connection>& conn) {
  std::lock_guard<std::mutex> lock(mutex);
  const bool held = connections.erase(conn) != 0;
  if (held && conn->loop != nullptr) conn->loop->connections.fetch_sub(1);
  changed.notify_all();
}

void ConnServer::Impl::StopLoops() {
  work.reset();
  io.stop();
  loops->Stop();
}

void ConnServer::Impl::AcceptNext() {
  if (!acceptor.is_open()) return;
  try {
    // The loop is chosen before the accept: the socket is made on it.
    Placement placed = loops->Place(io);
    acceptor.async_wait(tcp::acceptor::wait_read, asio::bind_executor(acceptStrand,
        [this, placed](const asio::error_code& ec) {
          tcp::socket sock(placed.strand);
          if (ec) {
            OnAccepted(ec, std::move(sock), placed);
            return;
          }
          // accept4 rather than the library's accept: the client's socket
          // is close-on-exec from its making, so no program the process
          // starts holds a connection open.
          const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
          if (fd < 0) {
            const int err = errno;
            // Taken meanwhile, or a wake without a client: wait again.
            if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) {
              AcceptNext();
              return;
            }
            OnAccepted(asio::error_code(err, asio::system_category()), std::move(sock), placed);
            return;
          }
          asio::error_code aec;
          sock.assign(tcp::v4(), fd, aec);
          if (aec) {
            ::close(fd);
            AcceptNext();
            return;
          }
          OnAccepted(asio::error_code(), std::move(sock), placed);
        }));
  } catch (const std::exception& e) {
    // What the next socket needs could not be made (a loop's descriptors,
    // memory): tried again after a pause. Left undone, nobody would be
    // accepted again.
    int64_t times = 0;
    if (acceptFailures.Occurred(times))
      LogSystem(options.logPrefix, 1, std::string("Accept failed: ") + e.what() + LogThrottle::Times(times) + "\r\n");
    acceptRetry.expires_after(kAcceptRetry);
    acceptRetry.async_wait([this](const asio::error_code& e) {
      if (!e) AcceptNext();
    });
  }
}

void CompletionWorker(ConnServer& server) {
  ConnServer::Impl& s = *server.impl_;
  asio::io_context& io = s.loops->LoopOf(s.nextRunner.fetch_add(1), s.io);
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      LogSystem(s.options.logPrefix, 1, std::string("Worker error: ") + e.what() + "\r\n");
    } catch (...) {
      LogSystem(s.options.logPrefix, 1, "Worker error\r\n");
    }
  }
}

void RunWorkInPlace(ConnectionContext& c, ConnReply& reply) {
  while (reply.work) {
    if (reply.workDelayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(reply.workDelayMs));
      reply.workDelayMs = 0;
    }
    std::function<void(ConnectionContext&, ConnReply&)> work = std::move(reply.work);
    reply.work = nullptr;
    work(c, reply);
  }
}

bool RaiseOpenFileLimit() {
  static const bool raised = [] {
    struct rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) != 0) return false;
    if (r.rlim_cur == r.rlim_max) return true;
    r.rlim_cur = r.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &r) == 0;
  }();
  return raised;
}

void ApplyClientLimits(ConnServerOptions& options) {
  std::shared_ptr<const ServerSettingsBlock> g = GetServerSettings();
  options.maxPerClient = g->MaxClientConnections;
  options.loginIdleTimeoutSeconds = g->LoginTimeout;
}

ConnServer::ConnServer(const ConnServerOptions& options, ConnProtocol& protocol)
    : impl_(std::make_unique<Impl>(options, protocol)) {
  RaiseOpenFileLimit();
}

ConnServer::~ConnServer() { Shutdown(); }

bool ConnServer::StartWorkers(void (*worker)(ConnServer& server)) {
  int n = impl_->options.workers;
  if (n <= 0) {
    unsigned cpus = std::thread::hardware_concurrency();
    n = 2 * static_cast<int>(cpus == 0 ? 1 : cpus);
  }
  try {
    n = impl_->loops->Prepare(n, impl_->options.waitingWork);
    for (int i = 0; i < n; ++i) impl_->workers.emplace_back([this, worker] { worker(*this); });
  } catch (...) {
    impl_->StopLoops();
    for (auto& t : impl_->workers) t.join();
    impl_->workers.clear();
    return false;
  }
  return true;
}

bool ConnServer::Listen(std::string* err, int* code) {
  Impl& s = *impl_;
  asio::error_code ec;
  asio::ip::address addr = asio::ip::make_address_v4(s.options.bindAddress, ec);
  if (ec) {
    if (err) *err = "bad listening address " + s.options.bindAddress;
    if (code) *code = EADDRNOTAVAIL;
    return false;
  }
  tcp::endpoint ep(addr, static_cast<uint16_t>(s.options.port));
  // Close-on-exec from its making: no program the process starts ever
  // holds the port (platform/program_run.h).
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ec = asio::error_code(errno, asio::system_category());
  if (!ec) s.acceptor.assign(ep.protocol(), fd, ec);
  if (ec && fd >= 0 && !s.acceptor.is_open()) ::close(fd);
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(ep, ec);
  if (!ec) s.acceptor.listen(s.options.backlog > 0 ? s.options.backlog : SystemMaxBacklog(), ec);
  // The reserve takes waiting clients with accepts of its own, which must
  // never wait.
  if (!ec) s.acceptor.native_non_blocking(true, ec);
  if (ec) {
    if (err) *err = ec.message();
    if (code) *code = ec.category() == asio::system_category() && ec.value() != 0 ? ec.value() : EIO;
    asio::error_code cec;
    s.acceptor.close(cec);
    return false;
  }
  s.boundPort.store(s.acceptor.local_endpoint(ec).port());
  return true;
}

int32_t ConnServer::port() const { return impl_->boundPort.load(); }

int ConnServer::RunAcceptLoop() {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.acceptEnded || s.shutDown) return 0;
  }
  asio::post(s.acceptStrand, [&s] {
    if (!s.acceptor.is_open()) {
      s.EndAccepting();
      return;
    }
    s.AcceptNext();
  });
  std::unique_lock<std::mutex> lock(s.mutex);
  s.changed.wait(lock, [&s] { return s.acceptEnded; });
  return 0;
}

void ConnServer::StopAccepting() {
  Impl& s = *impl_;
  asio::post(s.acceptStrand, [&s] { s.EndAccepting(); });
}

void ConnServer::Shutdown() {
  Impl& s = *impl_;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.shutDown) return;
    s.shutDown = true;
  }
  if (!s.workers.empty()) {
    StopAccepting();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.changed.wait(lock, [&s] { return s.acceptEnded; });
    for (const auto& c : s.connections) {
      std::shared_ptr<Connection> conn = c;
      asio::post(conn->strand, [conn] { conn->RequestClose(); });
    }
    s.changed.wait(lock, [&s] { return s.connections.empty(); });
  }
  s.StopLoops();
  for (auto& t : s.workers)
    if (t.joinable()) t.join();
  s.workers.clear();
}

size_t ConnServer::ConnectionCount() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->connections.size();
}
