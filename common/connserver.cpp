// The connection server. Design in one picture:
//
//   acceptor (own strand) --accept--> Connection (own strand)
//        Open -> write greeting -> [wait readable -> read into the worker's
//        buffer -> assemble line -> Command -> write reply]* -> Close
//
// Each Connection keeps exactly one asynchronous operation outstanding: a
// wait for readability or a write. Every handler of a connection runs on its
// strand; the sweeper and the shutdown only post "close yourself" requests
// onto that strand, which cancel the outstanding operation, whose handler
// then closes. So the protocol core is never entered twice at once and
// Close runs exactly once.
//
// Waiting for readability instead of reading keeps idle connections free of
// receive buffers: thousands of idle clients cost a few hundred bytes each.
#include "common/connserver.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/settings.h"

namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;

constexpr size_t kReadChunk = 8192;

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void LogSystem(const std::string& prefix, int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), static_cast<int32_t>(text.size()),
               prefix.c_str(), nullptr, false);
}

struct Connection;

}  // namespace

struct ConnServer {
  ConnServerOptions options;
  ConnProtocol* protocol = nullptr;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> workers;

  Strand acceptStrand{asio::make_strand(io)};
  tcp::acceptor acceptor{acceptStrand};
  asio::steady_timer acceptRetry{acceptStrand};
  int32_t boundPort = 0;

  std::mutex mutex;  // guards everything below
  std::condition_variable changed;
  std::set<std::shared_ptr<Connection>> connections;
  bool acceptEnded = false;
  bool shutDown = false;
  bool sweeperStop = false;
  std::thread sweeper;

  std::atomic<int32_t> nextNumber{0};
};

namespace {

struct Connection : ConnectionContext, std::enable_shared_from_this<Connection> {
  // The activity clock starts at the accept: the sweeper may look at the
  // connection before its Start has run.
  Connection(ConnServer* s, Strand st, tcp::socket sock)
      : server(s), strand(std::move(st)), socket(std::move(sock)), lastActivityMs(SteadyMs()) {}

  ConnServer* server;
  Strand strand;
  tcp::socket socket;

  // All below: only on the strand.
  std::string line;   // command text waiting for its CRLF (and bytes after a data phase)
  std::string reply;  // the reply being written; lives until the write completed
  ConnNext afterWrite = ConnNextCommand;
  int file = -1;
  int64_t fileLeft = 0;
  int64_t fileOffset = 0;
  std::unique_ptr<char[]> fileBuffer;
  bool opened = false;
  bool closed = false;
  bool closeRequested = false;

  // Read by the sweeper thread.
  std::atomic<int64_t> lastActivityMs;
  std::atomic<bool> readingData{false};

  void Start();
  void Write(ConnReply&& r, int32_t state);
  void OnWritten(const asio::error_code& ec);
  void SendFileChunk();
  void AfterWrite();
  void ReadMore();
  void OnReadable(const asio::error_code& ec);
  void CommandBytes(const char* p, size_t n);
  void ProcessLines();
  bool RunCommand(std::string_view cmd);  // false: nothing to write, read on
  void DataBytes(const char* p, size_t n);
  void RequestClose();
  void Close(bool graceful);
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

thread_local char t_readBuffer[kReadChunk];

void Connection::Fail(const char* where, const char* what) {
  std::string text = "Connection closed after an internal error in ";
  text += where;
  text += ": ";
  text += what;
  text += "\r\n";
  LogSystem(server->options.logPrefix, 1, text);
  if (!closed) {
    try {
      Close(false);
    } catch (...) {
      closed = true;
    }
  }
}

void Connection::Start() {
  Guarded("open", [&] {
    asio::error_code ec;
    socket.non_blocking(true, ec);
    socket.set_option(tcp::no_delay(true), ec);
    lastActivityMs.store(SteadyMs());
    bool allowed = true;
    if (server->options.firewallService != 0)
      allowed = CheckFirewall(clientAddress.c_str(), server->options.firewallService, nullptr, nullptr) == 1;
    ConnReply greeting;
    opened = true;
    server->protocol->Open(*this, allowed, greeting);
    if (!allowed) greeting.next = ConnNextClose;
    if (closeRequested) {
      Close(false);
      return;
    }
    Write(std::move(greeting), ConnIoWriteReply);
  });
}

void Connection::Write(ConnReply&& r, int32_t state) {
  afterWrite = r.next;
  if (r.file >= 0) {
    file = r.file;
    fileOffset = r.fileOffset;
    fileLeft = r.fileLength;
    if (fileLeft < 0) {
      off_t end = lseek(file, 0, SEEK_END);
      fileLeft = end > fileOffset ? end - fileOffset : 0;
    }
  }
  if (r.text.empty()) {
    if (file >= 0) {
      ioState = ConnIoSendFile;
      SendFileChunk();
    } else {
      AfterWrite();
    }
    return;
  }
  reply = std::move(r.text);
  ioState = state;
  auto self = shared_from_this();
  asio::async_write(socket, asio::buffer(reply),
                    asio::bind_executor(strand, [self](const asio::error_code& ec, size_t) {
                      self->Guarded("write", [&] { self->OnWritten(ec); });
                    }));
}

void Connection::OnWritten(const asio::error_code& ec) {
  if (server->options.onActivity) server->options.onActivity();
  lastActivityMs.store(SteadyMs());
  if (ec || closeRequested) {
    Close(false);
    return;
  }
  if (file >= 0) {
    ioState = ConnIoSendFile;
    SendFileChunk();
    return;
  }
  AfterWrite();
}

void Connection::SendFileChunk() {
  if (fileLeft <= 0) {
    ::close(file);
    file = -1;
    fileBuffer.reset();
    AfterWrite();
    return;
  }
  if (!fileBuffer) fileBuffer.reset(new char[kReadChunk]);
  size_t want = fileLeft < static_cast<int64_t>(kReadChunk) ? static_cast<size_t>(fileLeft) : kReadChunk;
  ssize_t got = pread(file, fileBuffer.get(), want, fileOffset);
  if (got <= 0) {
    // The file ended early (or cannot be read): what the client got so far
    // is all there is; the protocol's reply already told how long it is, so
    // the stream would be corrupt. Close rather than continue.
    Close(false);
    return;
  }
  fileOffset += got;
  fileLeft -= got;
  auto self = shared_from_this();
  asio::async_write(socket, asio::buffer(fileBuffer.get(), static_cast<size_t>(got)),
                    asio::bind_executor(strand, [self](const asio::error_code& ec, size_t) {
                      self->Guarded("write", [&] { self->OnWritten(ec); });
                    }));
}

void Connection::AfterWrite() {
  // Give back the memory of a long reply; a short one lives inside the string.
  if (reply.capacity() > 256) std::string().swap(reply);
  else reply.clear();
  switch (afterWrite) {
    case ConnNextCommand:
      ioState = ConnIoReadCommand;
      ProcessLines();
      return;
    case ConnNextData:
      ioState = ConnIoReadData;
      readingData.store(true);
      if (!line.empty()) {
        std::string pending;
        pending.swap(line);
        DataBytes(pending.data(), pending.size());
      } else {
        ReadMore();
      }
      return;
    case ConnNextClose:
      Close(true);
      return;
    case ConnNextAbort:
      Close(false);
      return;
  }
}

void Connection::ReadMore() {
  if (closeRequested) {
    Close(false);
    return;
  }
  auto self = shared_from_this();
  socket.async_wait(tcp::socket::wait_read,
                    asio::bind_executor(strand, [self](const asio::error_code& ec) {
                      self->Guarded("read", [&] { self->OnReadable(ec); });
                    }));
}

void Connection::OnReadable(const asio::error_code& ec) {
  if (ec || closeRequested) {
    Close(false);
    return;
  }
  asio::error_code rec;
  size_t n = socket.read_some(asio::buffer(t_readBuffer, sizeof(t_readBuffer)), rec);
  if (rec == asio::error::would_block || rec == asio::error::try_again) {
    ReadMore();
    return;
  }
  if (server->options.onActivity) server->options.onActivity();
  received = static_cast<uint32_t>(n);
  if (rec || n == 0) {  // the client closed or the connection broke
    Close(false);
    return;
  }
  lastActivityMs.store(SteadyMs());
  if (ioState == ConnIoReadData)
    DataBytes(t_readBuffer, n);
  else
    CommandBytes(t_readBuffer, n);
}

void Connection::CommandBytes(const char* p, size_t n) {
  const ConnServerOptions& o = server->options;
  if (o.maxCommandRead != 0 && n >= o.maxCommandRead) {
    Close(false);
    return;
  }
  if (o.honourDenyTelnet && (GetServerSettings()->Flags & SysFlagDenyTelnet) != 0) {
    // Each read is one command: a client typing by hand gets an answer to
    // every key instead of a collected line.
    if (!RunCommand(std::string_view(p, n))) ReadMore();
    return;
  }
  line.append(p, n);
  ProcessLines();
}

void Connection::ProcessLines() {
  // A loop, not recursion: commands that need no answer may follow each
  // other by the thousand in one buffer.
  for (;;) {
    size_t end = line.find("\r\n");
    if (end == std::string::npos) {
      if (line.size() > server->options.maxLine) {
        Close(false);
        return;
      }
      if (line.empty() && line.capacity() > 256) std::string().swap(line);
      ReadMore();
      return;
    }
    if (end > server->options.maxLine) {
      Close(false);
      return;
    }
    std::string cmd = line.substr(0, end + 2);
    line.erase(0, end + 2);
    if (RunCommand(cmd)) return;
  }
}

bool Connection::RunCommand(std::string_view cmd) {
  ConnReply r;
  server->protocol->Command(*this, cmd, r);
  if (closeRequested && r.next != ConnNextClose) r.next = ConnNextAbort;
  if (r.text.empty() && r.file < 0 && r.next == ConnNextCommand) return false;
  Write(std::move(r), r.next == ConnNextData ? ConnIoWriteDataStart : ConnIoWriteReply);
  return true;
}

void Connection::DataBytes(const char* p, size_t n) {
  ConnReply r;
  size_t consumed = 0;
  if (!server->protocol->Data(*this, p, n, consumed, r)) {
    ReadMore();
    return;
  }
  readingData.store(false);
  if (consumed < n) line.assign(p + consumed, n - consumed);
  Write(std::move(r), ConnIoWriteDataReply);
}

void Connection::RequestClose() {
  if (closed) return;
  closeRequested = true;
  if (!opened) return;  // Start has not run yet; it closes at once
  asio::error_code ec;
  socket.cancel(ec);
}

void Connection::Close(bool graceful) {
  if (closed) return;
  closed = true;
  asio::error_code ec;
  if (graceful) {
    socket.shutdown(tcp::socket::shutdown_send, ec);
  } else {
    socket.set_option(asio::socket_base::linger(true, 0), ec);
  }
  socket.close(ec);
  if (file >= 0) {
    ::close(file);
    file = -1;
  }
  fileBuffer.reset();
  std::string().swap(line);
  std::string().swap(reply);
  if (opened) {
    try {
      server->protocol->Close(*this, graceful);
    } catch (const std::exception& e) {
      LogSystem(server->options.logPrefix, 1,
                std::string("Error while ending a session: ") + e.what() + "\r\n");
    } catch (...) {
      LogSystem(server->options.logPrefix, 1, "Error while ending a session\r\n");
    }
    session = nullptr;
  }
  std::shared_ptr<Connection> self = shared_from_this();
  std::lock_guard<std::mutex> lock(server->mutex);
  server->connections.erase(self);
  server->changed.notify_all();
}

bool TransientAcceptError(const asio::error_code& ec) {
  return ec == asio::error::connection_aborted || ec == asio::error::no_descriptors ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_reset || ec.value() == EPERM || ec.value() == EPROTO ||
         ec.value() == ENFILE || ec.value() == EINTR;
}

void EndAccepting(ConnServer* s) {
  asio::error_code ec;
  s->acceptor.close(ec);
  s->acceptRetry.cancel();
  std::lock_guard<std::mutex> lock(s->mutex);
  s->acceptEnded = true;
  s->changed.notify_all();
}

void AcceptNext(ConnServer* s);

void OnAccepted(ConnServer* s, const asio::error_code& ec, tcp::socket sock, Strand strand) {
  if (ec) {
    if (s->acceptor.is_open() && TransientAcceptError(ec)) {
      // Out of descriptors or a client that reset during the handshake:
      // neither is a reason to stop serving everybody else.
      LogSystem(s->options.logPrefix, 1, "Accept failed: " + ec.message() + "\r\n");
      s->acceptRetry.expires_after(std::chrono::milliseconds(50));
      s->acceptRetry.async_wait([s](const asio::error_code& e) {
        if (e) return;
        AcceptNext(s);
      });
      return;
    }
    if (ec != asio::error::operation_aborted)
      LogSystem(s->options.logPrefix, 1, "Listening socket failed: " + ec.message() + "\r\n");
    EndAccepting(s);
    return;
  }
  auto conn = std::make_shared<Connection>(s, strand, std::move(sock));
  asio::error_code aec;
  tcp::endpoint remote = conn->socket.remote_endpoint(aec);
  conn->clientAddress = aec ? std::string() : remote.address().to_string();
  conn->listenAddress = s->options.bindAddress;
  int32_t n = s->nextNumber.fetch_add(1) + 1;
  conn->number = n;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->shutDown) {
      asio::error_code cec;
      conn->socket.close(cec);
      return;
    }
    s->connections.insert(conn);
  }
  asio::post(conn->strand, [conn] { conn->Start(); });
  AcceptNext(s);
}

void AcceptNext(ConnServer* s) {
  if (!s->acceptor.is_open()) return;
  Strand strand = asio::make_strand(s->io);
  s->acceptor.async_accept(strand, asio::bind_executor(s->acceptStrand,
      [s, strand](const asio::error_code& ec, tcp::socket sock) {
        OnAccepted(s, ec, std::move(sock), strand);
      }));
}

void SweeperLoop(ConnServer* s) {
  std::unique_lock<std::mutex> lock(s->mutex);
  while (!s->sweeperStop) {
    s->changed.wait_for(lock, std::chrono::milliseconds(250));
    if (s->sweeperStop) break;
    int64_t now = SteadyMs();
    int64_t idle = int64_t{s->options.idleTimeoutSeconds} * 1000;
    int64_t data = int64_t{s->options.dataTimeoutSeconds} * 1000;
    for (const auto& c : s->connections) {
      int64_t limit = c->readingData.load() ? data : idle;
      if (limit <= 0 || now - c->lastActivityMs.load() < limit) continue;
      c->lastActivityMs.store(now);  // ask once per period
      std::shared_ptr<Connection> conn = c;
      asio::post(conn->strand, [conn] { conn->RequestClose(); });
    }
  }
}

}  // namespace

ConnServer* CreateConnServer(const ConnServerOptions& options, ConnProtocol* protocol) {
  auto* s = new ConnServer;
  s->options = options;
  s->protocol = protocol;
  int n = options.workers;
  if (n <= 0) {
    unsigned cpus = std::thread::hardware_concurrency();
    n = 2 * static_cast<int>(cpus == 0 ? 1 : cpus);
  }
  try {
    for (int i = 0; i < n; ++i) {
      s->workers.emplace_back([s] {
        for (;;) {
          try {
            s->io.run();
            return;
          } catch (const std::exception& e) {
            LogSystem(s->options.logPrefix, 1, std::string("Worker error: ") + e.what() + "\r\n");
          } catch (...) {
            LogSystem(s->options.logPrefix, 1, "Worker error\r\n");
          }
        }
      });
    }
    if (options.idleTimeoutSeconds > 0 || options.dataTimeoutSeconds > 0)
      s->sweeper = std::thread(SweeperLoop, s);
  } catch (...) {
    s->work.reset();
    s->io.stop();
    for (auto& t : s->workers) t.join();
    if (s->sweeper.joinable()) s->sweeper.join();
    delete s;
    return nullptr;
  }
  return s;
}

bool ListenConnServer(ConnServer* s, std::string* err) {
  asio::error_code ec;
  asio::ip::address addr = asio::ip::make_address_v4(s->options.bindAddress, ec);
  if (ec) {
    if (err) *err = "bad listening address " + s->options.bindAddress;
    return false;
  }
  tcp::endpoint ep(addr, static_cast<uint16_t>(s->options.port));
  s->acceptor.open(ep.protocol(), ec);
  if (!ec) s->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s->acceptor.bind(ep, ec);
  if (!ec) s->acceptor.listen(s->options.backlog, ec);
  if (ec) {
    if (err) *err = ec.message();
    asio::error_code cec;
    s->acceptor.close(cec);
    return false;
  }
  s->boundPort = s->acceptor.local_endpoint(ec).port();
  return true;
}

int32_t ConnServerPort(ConnServer* s) { return s ? s->boundPort : 0; }

int RunConnAcceptLoop(ConnServer* s) {
  if (!s) return 0;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->acceptEnded || s->shutDown) return 0;
  }
  asio::post(s->acceptStrand, [s] {
    if (!s->acceptor.is_open()) {
      EndAccepting(s);
      return;
    }
    AcceptNext(s);
  });
  std::unique_lock<std::mutex> lock(s->mutex);
  s->changed.wait(lock, [s] { return s->acceptEnded; });
  return 0;
}

void StopConnAccepting(ConnServer* s) {
  if (!s) return;
  asio::post(s->acceptStrand, [s] { EndAccepting(s); });
}

void ShutdownConnServer(ConnServer* s) {
  if (!s) return;
  {
    std::lock_guard<std::mutex> lock(s->mutex);
    if (s->shutDown) return;
    s->shutDown = true;
  }
  StopConnAccepting(s);
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    s->changed.wait(lock, [s] { return s->acceptEnded; });
  }
  {
    std::unique_lock<std::mutex> lock(s->mutex);
    for (const auto& c : s->connections) {
      std::shared_ptr<Connection> conn = c;
      asio::post(conn->strand, [conn] { conn->RequestClose(); });
    }
    s->changed.wait(lock, [s] { return s->connections.empty(); });
    s->sweeperStop = true;
    s->changed.notify_all();
  }
  if (s->sweeper.joinable()) s->sweeper.join();
  s->work.reset();
  s->io.stop();
  for (auto& t : s->workers)
    if (t.joinable()) t.join();
}

void DestroyConnServer(ConnServer* s) {
  if (!s) return;
  ShutdownConnServer(s);
  delete s;
}

size_t ConnServerConnectionCount(ConnServer* s) {
  if (!s) return 0;
  std::lock_guard<std::mutex> lock(s->mutex);
  return s->connections.size();
}
