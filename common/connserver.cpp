// The connection server. Design in one picture:
//
//   acceptor (own strand) --accept--> Connection (own strand, own timer)
//        [wait for the client to speak first, up to a limit] -> Open ->
//        write greeting -> [wait readable -> read into the worker's buffer
//        -> cut a request -> Command -> (pause) -> write reply]* -> Close
//
// Each Connection keeps exactly one asynchronous operation outstanding: a
// wait for readability or a write, and sets the limit of its timer for it. Every handler
// of a connection runs on its strand; the timer and the shutdown only ask
// the connection to close itself (cancel the outstanding operation, whose
// handler then closes). So the session is never entered twice at once and
// Close runs exactly once. The timer checks the limit of the wait under way
// when it fires, and waits on when that limit lies ahead.
//
// Waiting for readability instead of reading keeps idle connections free of
// receive buffers: thousands of idle clients cost a few hundred bytes each.
//
// Lifetime: the server keeps every connection in a set (shared_ptr); a
// connection leaves it when it closed, and its last handler releases it.
// The shutdown waits for the set to empty before it stops the workers.
#include "common/connserver.h"

#include <sys/resource.h>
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
#include <cstdio>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/settings.h"
#include "common/thread_annotations.h"

namespace {

using asio::ip::tcp;
using Strand = asio::strand<asio::io_context::executor_type>;
using SteadyClock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 8192;
// Answers of pipelined commands kept back to be written together, at most.
constexpr size_t kHeldAnswers = 64 * 1024;
// Writes and reads that complete at once are followed up in place up to
// this depth of nesting; deeper, the worker queue takes over.
constexpr int32_t kMaxInline = 8;

void LogSystem(const std::string& prefix, int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), static_cast<int32_t>(text.size()),
               prefix.c_str(), nullptr, false);
}

struct Connection;

}  // namespace

// With ConnServerOptions::loopPerWorker: the event loop of one worker and
// the connections it serves.
struct ConnLoop {
  asio::io_context io{1};  // run by one thread: completions need no hand over
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::atomic<int32_t> connections{0};
};

struct ConnServer::Impl {
  Impl(const ConnServerOptions& o, ConnProtocol& p)
      : options(o), protocol(p), io(o.loopPerWorker ? 1 : ASIO_CONCURRENCY_HINT_DEFAULT) {}

  const ConnServerOptions options;
  ConnProtocol& protocol;
  // With loopPerWorker: the loops of the workers after the first, made
  // before the workers start. They outlive the acceptor's loop: an accept
  // still pending there holds the strand of the loop it was meant for.
  std::vector<std::unique_ptr<ConnLoop>> loops;
  // The acceptor's loop; without loopPerWorker also every connection's.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> workers;  // started and joined by the owner's thread
  std::atomic<size_t> nextRunner{0};  // the loop the next worker to start runs

  // The acceptor and its retry timer: on acceptStrand only.
  Strand acceptStrand{asio::make_strand(io)};
  tcp::acceptor acceptor{acceptStrand};
  asio::steady_timer acceptRetry{acceptStrand};
  std::atomic<int32_t> boundPort{0};

  mutable std::mutex mutex;
  std::condition_variable changed;  // with mutex: any of the three below changed
  std::set<std::shared_ptr<Connection>> connections TVR_GUARDED_BY(mutex);
  std::map<std::string, int32_t> perClient TVR_GUARDED_BY(mutex);  // open connections by address
  bool acceptEnded TVR_GUARDED_BY(mutex) = false;
  bool shutDown TVR_GUARDED_BY(mutex) = false;

  std::atomic<int32_t> nextNumber{0};
  // Refusals over the cap per client are logged at most once a minute,
  // not once per attempt of a flooding host (steady clock, seconds).
  std::atomic<int64_t> refusalLoggedAt{-60};

  void EndAccepting();
  void AcceptNext();
  void OnAccepted(const asio::error_code& ec, tcp::socket sock, Strand strand, ConnLoop* loop);
  ConnLoop* QuietestLoop();
  void StopLoops();
};

namespace {

struct Connection : ConnectionContext, std::enable_shared_from_this<Connection> {
  Connection(ConnServer::Impl* s, Strand st, tcp::socket sock)
      : server(s), strand(std::move(st)), socket(std::move(sock)), timer(strand), pause(strand) {}

  ConnServer::Impl* server;
  Strand strand;
  tcp::socket socket;
  ConnLoop* loop = nullptr;  // with loopPerWorker: the loop serving it

  // All below: only on the strand.
  asio::steady_timer timer;
  uint64_t timerGeneration = 0;  // the timer wait that counts (older ones were replaced)
  bool timerArmed = false;
  SteadyClock::time_point deadline = SteadyClock::time_point::max();  // of the current wait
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
  bool closed = false;
  bool closeRequested = false;
  int32_t inlineDepth = 0;  // writes and reads completed in place, nested

  void Start();
  void Open();
  void ArmTimer();
  void StartTimer();
  void Write(ConnReply&& r, int32_t state);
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

// The limit of the wait that starts now: data silence while reading data,
// else the idle limit. The timer itself is moved only when it would fire
// after the new limit: one that fires early finds the limit moved on and
// waits again. Setting it anew for every wait cost each command a trip
// through the reactor, which a client waiting for each answer felt.
void Connection::ArmTimer() {
  const ConnServerOptions& o = server->options;
  int32_t seconds = ioState == ConnIoReadData ? o.dataTimeoutSeconds : o.idleTimeoutSeconds;
  if (!loggedIn && o.loginIdleTimeoutSeconds > 0 && (seconds <= 0 || o.loginIdleTimeoutSeconds < seconds))
    seconds = o.loginIdleTimeoutSeconds;
  if (seconds <= 0) {
    deadline = SteadyClock::time_point::max();
    return;
  }
  deadline = SteadyClock::now() + std::chrono::seconds(seconds);
  if (timerArmed && timer.expiry() <= deadline) return;
  StartTimer();
}

void Connection::StartTimer() {
  uint64_t generation = ++timerGeneration;
  timerArmed = true;
  timer.expires_at(deadline);
  auto self = shared_from_this();
  timer.async_wait(asio::bind_executor(strand, [self, generation](const asio::error_code& ec) {
    if (generation != self->timerGeneration) return;  // a later StartTimer replaced this wait
    self->timerArmed = false;
    if (ec || self->closed || self->deadline == SteadyClock::time_point::max()) return;
    if (SteadyClock::now() < self->deadline) {
      self->StartTimer();
      return;
    }
    self->RequestClose();
  }));
}

void Connection::Start() {
  Guarded("open", [&] {
    asio::error_code ec;
    socket.non_blocking(true, ec);
    socket.set_option(tcp::no_delay(true), ec);
    const int32_t wait = server->options.speakFirstWaitMs;
    if (wait <= 0 || closeRequested) {
      Open();
      return;
    }
    // Whichever comes first ends the probe: the client's bytes, or the
    // time limit (which cancels the wait, so its handler runs either way).
    probing = true;
    auto self = shared_from_this();
    pause.expires_after(std::chrono::milliseconds(wait));
    pause.async_wait(asio::bind_executor(strand, [self](const asio::error_code& e) {
      if (e || !self->probing) return;
      asio::error_code cec;
      self->socket.cancel(cec);
    }));
    socket.async_wait(tcp::socket::wait_read, asio::bind_executor(strand, [self](const asio::error_code& e) {
      self->probing = false;
      self->pause.cancel();
      if (self->closeRequested) {
        self->Close(false);
        return;
      }
      self->spokeFirst = !e;
      self->Guarded("open", [&] { self->Open(); });
    }));
  });
}

void Connection::Open() {
  bool allowed = true;
  if (server->options.firewallService != 0)
    allowed = CheckFirewall(clientAddress.c_str(), server->options.firewallService, nullptr, nullptr) == 1;
  ConnReply greeting;
  session = server->protocol.Open(*this, allowed, greeting);
  opened = session != nullptr;
  if (!opened || closeRequested) {
    Close(false);
    return;
  }
  if (!allowed) greeting.next = ConnNextClose;
  Write(std::move(greeting), ConnIoWriteReply);
}

void Connection::Write(ConnReply&& r, int32_t state) {
  if (r.delayMs > 0 && !closeRequested) {
    // Held back without a worker waiting: the pause timer writes it.
    pausing = true;
    auto self = shared_from_this();
    const int32_t delay = r.delayMs;
    auto held = std::make_shared<ConnReply>(std::move(r));
    held->delayMs = 0;
    pause.expires_after(std::chrono::milliseconds(delay));
    pause.async_wait(asio::bind_executor(strand, [self, held, state](const asio::error_code&) {
      self->pausing = false;
      if (self->closed) return;
      if (self->closeRequested) {
        self->Close(false);
        return;
      }
      self->Guarded("write", [&] { self->Write(std::move(*held), state); });
    }));
    return;
  }
  afterWrite = r.next;
  if (r.file) {
    file = std::move(r.file);
    fileOffset = r.fileOffset;
    fileLeft = r.fileLength;
    if (fileLeft < 0) {
      off_t end = lseek(file.get(), 0, SEEK_END);
      fileLeft = end > fileOffset ? end - fileOffset : 0;
    }
  }
  if (file) {
    trailer = std::move(r.trailer);
  } else {
    r.text += r.trailer;
  }
  if (r.text.empty()) {
    if (file) {
      ioState = ConnIoSendFile;
      SendFileChunk();
    } else {
      AfterWrite();
    }
    return;
  }
  reply = std::move(r.text);
  ioState = state;
  WriteBuffer(reply.data(), reply.size());
}

void Connection::WriteBuffer(const char* data, size_t size) {
  // Most replies fit the socket's send buffer: written at once, the session
  // goes on here instead of waking another worker for the completion, a
  // hand-over that costs a client waiting for each answer more than the
  // answer's work. The nesting this makes is bounded.
  if (inlineDepth < kMaxInline) {
    asio::error_code ec;
    size_t n = socket.write_some(asio::buffer(data, size), ec);  // the socket does not block
    if (!ec && n == size) {
      ++inlineDepth;
      OnWritten(ec);
      --inlineDepth;
      return;
    }
    if (ec && ec != asio::error::would_block && ec != asio::error::try_again) {
      Close(false);
      return;
    }
    if (!ec) {
      data += n;
      size -= n;
    }
  }
  ArmTimer();
  auto self = shared_from_this();
  asio::async_write(socket, asio::buffer(data, size),
                    asio::bind_executor(strand, [self](const asio::error_code& ec, size_t) {
                      self->Guarded("write", [&] { self->OnWritten(ec); });
                    }));
}

void Connection::OnWritten(const asio::error_code& ec) {
  if (server->options.onActivity) server->options.onActivity();
  if (ec || closeRequested) {
    Close(false);
    return;
  }
  if (file) {
    ioState = ConnIoSendFile;
    SendFileChunk();
    return;
  }
  AfterWrite();
}

void Connection::SendFileChunk() {
  if (fileLeft <= 0) {
    file.reset();
    fileBuffer.reset();
    if (!trailer.empty()) {
      reply = std::move(trailer);
      trailer.clear();
      WriteBuffer(reply.data(), reply.size());
      return;
    }
    AfterWrite();
    return;
  }
  if (!fileBuffer) fileBuffer = std::make_unique<char[]>(kReadChunk);
  size_t want = fileLeft < static_cast<int64_t>(kReadChunk) ? static_cast<size_t>(fileLeft) : kReadChunk;
  ssize_t got = pread(file.get(), fileBuffer.get(), want, fileOffset);
  if (got <= 0) {
    // The file ended early (or cannot be read): what the client got so far
    // is all there is; the protocol's reply already told how long it is, so
    // the stream would be corrupt. Close rather than continue.
    Close(false);
    return;
  }
  fileOffset += got;
  fileLeft -= got;
  WriteBuffer(fileBuffer.get(), static_cast<size_t>(got));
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
  // A client that sends its next command before it reads the answer (or
  // sent several at once) has it waiting already: read it here rather than
  // through a wait another worker takes up.
  if (inlineDepth < kMaxInline) {
    asio::error_code rec;
    size_t n = socket.read_some(asio::buffer(t_readBuffer, sizeof(t_readBuffer)), rec);
    if (rec != asio::error::would_block && rec != asio::error::try_again) {
      ++inlineDepth;
      Received(n, rec);
      --inlineDepth;
      return;
    }
  }
  ArmTimer();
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
  Received(n, rec);
}

void Connection::Received(size_t n, const asio::error_code& rec) {
  if (server->options.onActivity) server->options.onActivity();
  received = static_cast<uint32_t>(n);
  if (rec || n == 0) {  // the client closed or the connection broke
    Close(false);
    return;
  }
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

size_t Connection::RequestLength() const {
  if (server->options.frameRequest) return server->options.frameRequest(line);
  size_t end = line.find("\r\n");
  return end == std::string::npos ? 0 : end + 2;
}

void Connection::ProcessLines() {
  // A loop, not recursion: commands that need no answer may follow each
  // other by the thousand in one buffer.
  const size_t cap = server->options.maxLine;
  // The cap counts the text without its CRLF for lines, the whole request
  // for a protocol's own framing.
  const size_t slack = server->options.frameRequest ? 0 : 2;
  for (;;) {
    size_t length = RequestLength();
    if (length == 0) {
      if (line.size() > cap + slack) {
        Close(false);
        return;
      }
      if (line.empty() && line.capacity() > 256) std::string().swap(line);
      if (!held.empty()) {
        ConnReply r;
        r.text.swap(held);
        Write(std::move(r), ConnIoWriteReply);
        return;
      }
      ReadMore();
      return;
    }
    if (length > cap + slack || length > line.size()) {
      Close(false);
      return;
    }
    std::string cmd = line.substr(0, length);
    line.erase(0, length);
    if (RunCommand(cmd)) return;
  }
}

bool Connection::RunCommand(std::string_view cmd) {
  ConnReply r;
  session->Command(*this, cmd, r);
  if (closeRequested && r.next != ConnNextClose) r.next = ConnNextAbort;
  if (r.text.empty() && r.trailer.empty() && !r.file && r.next == ConnNextCommand) return false;
  // Answers to commands the client sent together go out together while the
  // next is already here: a client reading a run of answers (pipelined
  // POP3 RETRs, SMTP pipelining) wakes once per batch, not once per answer.
  if (r.next == ConnNextCommand && !r.file && r.delayMs <= 0 && RequestLength() > 0 &&
      held.size() + r.text.size() + r.trailer.size() <= kHeldAnswers) {
    held += r.text;
    held += r.trailer;
    return false;
  }
  if (!held.empty()) {
    r.text.insert(0, held);
    std::string().swap(held);
  }
  ConnNext next = r.next;
  Write(std::move(r), next == ConnNextData ? ConnIoWriteDataStart : ConnIoWriteReply);
  return true;
}

void Connection::DataBytes(const char* p, size_t n) {
  ConnReply r;
  size_t consumed = 0;
  if (!session->Data(*this, p, n, consumed, r)) {
    ReadMore();
    return;
  }
  if (consumed < n) line.assign(p + consumed, n - consumed);
  Write(std::move(r), ConnIoWriteDataReply);
}

void Connection::RequestClose() {
  if (closed) return;
  closeRequested = true;
  asio::error_code ec;
  if (probing) socket.cancel(ec);  // Open then runs and closes at once
  if (pausing) pause.cancel();     // the held reply is dropped
  if (!opened) return;  // Start has not run yet; it closes at once
  socket.cancel(ec);
}

void Connection::Close(bool graceful) {
  if (closed) return;
  closed = true;
  timer.cancel();
  pause.cancel();
  asio::error_code ec;
  if (graceful) {
    socket.shutdown(tcp::socket::shutdown_send, ec);
  } else {
    socket.set_option(asio::socket_base::linger(true, 0), ec);
  }
  socket.close(ec);
  file.reset();
  fileBuffer.reset();
  std::string().swap(trailer);
  std::string().swap(held);
  std::string().swap(line);
  std::string().swap(reply);
  if (session) {
    try {
      session->Close(*this, graceful);
    } catch (const std::exception& e) {
      LogSystem(server->options.logPrefix, 1,
                std::string("Error while ending a session: ") + e.what() + "\r\n");
    } catch (...) {
      LogSystem(server->options.logPrefix, 1, "Error while ending a session\r\n");
    }
    session.reset();
  }
  std::shared_ptr<Connection> self = shared_from_this();
  std::lock_guard<std::mutex> lock(server->mutex);
  const bool held = server->connections.erase(self) != 0;
  if (held && loop != nullptr) loop->connections.fetch_sub(1);
  if (held && server->options.maxPerClient > 0) {
    auto it = server->perClient.find(clientAddress);
    if (it != server->perClient.end() && --it->second <= 0) server->perClient.erase(it);
  }
  server->changed.notify_all();
}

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

}  // namespace

void ConnServer::Impl::EndAccepting() {
  asio::error_code ec;
  acceptor.close(ec);
  acceptRetry.cancel();
  std::lock_guard<std::mutex> lock(mutex);
  acceptEnded = true;
  changed.notify_all();
}

void ConnServer::Impl::OnAccepted(const asio::error_code& ec, tcp::socket sock, Strand strand,
                                  ConnLoop* loop) {
  if (ec) {
    if (acceptor.is_open() && TransientAcceptError(ec)) {
      // Out of descriptors or a client that reset during the handshake:
      // neither is a reason to stop serving everybody else.
      LogSystem(options.logPrefix, 1, "Accept failed: " + ec.message() + "\r\n");
      acceptRetry.expires_after(std::chrono::milliseconds(50));
      acceptRetry.async_wait([this](const asio::error_code& e) {
        if (!e) AcceptNext();
      });
      return;
    }
    if (ec != asio::error::operation_aborted)
      LogSystem(options.logPrefix, 1, "Listening socket failed: " + ec.message() + "\r\n");
    EndAccepting();
    return;
  }
  auto conn = std::make_shared<Connection>(this, strand, std::move(sock));
  conn->loop = loop;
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
      if (held >= options.maxPerClient) {
        asio::error_code cec;
        conn->socket.set_option(asio::socket_base::linger(true, 0), cec);
        conn->socket.close(cec);
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::steady_clock::now().time_since_epoch()).count();
        int64_t last = refusalLoggedAt.load();
        if (now - last >= 60 && refusalLoggedAt.compare_exchange_strong(last, now))
          LogSystem(options.logPrefix, 2, "Connection of " + conn->clientAddress + " refused: it holds " +
                                              std::to_string(held) + " connections already\r\n");
        AcceptNext();
        return;
      }
      ++held;
    }
    connections.insert(conn);
    if (loop != nullptr) loop->connections.fetch_add(1);
  }
  asio::post(conn->strand, [conn] { conn->Start(); });
  AcceptNext();
}

ConnLoop* ConnServer::Impl::QuietestLoop() {
  ConnLoop* best = nullptr;
  for (const auto& l : loops)
    if (best == nullptr || l->connections.load() < best->connections.load()) best = l.get();
  return best;
}

void ConnServer::Impl::StopLoops() {
  work.reset();
  io.stop();
  for (const auto& l : loops) {
    l->work.reset();
    l->io.stop();
  }
}

void ConnServer::Impl::AcceptNext() {
  if (!acceptor.is_open()) return;
  // The loop is chosen before the accept: the socket is made on it.
  ConnLoop* loop = QuietestLoop();
  Strand strand = asio::make_strand(loop != nullptr ? loop->io : io);
  acceptor.async_accept(strand, asio::bind_executor(acceptStrand,
      [this, strand, loop](const asio::error_code& ec, tcp::socket sock) {
        OnAccepted(ec, std::move(sock), strand, loop);
      }));
}

void CompletionWorker(ConnServer& server) {
  ConnServer::Impl& s = *server.impl_;
  // With a loop per worker the first worker runs the acceptor's loop and
  // each further one a connection loop of its own.
  const size_t runner = s.nextRunner.fetch_add(1);
  asio::io_context& io = runner == 0 || runner > s.loops.size() ? s.io : s.loops[runner - 1]->io;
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
  // The acceptor's loop and at least one for the connections.
  if (impl_->options.loopPerWorker && n < 2) n = 2;
  try {
    if (impl_->options.loopPerWorker)
      for (int i = 1; i < n; ++i) impl_->loops.push_back(std::make_unique<ConnLoop>());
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
  s.acceptor.open(ep.protocol(), ec);
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) s.acceptor.bind(ep, ec);
  if (!ec) s.acceptor.listen(s.options.backlog > 0 ? s.options.backlog : SystemMaxBacklog(), ec);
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
