// One connection's I/O from accept to close:
//
//   [wait for the client to speak first, up to a limit] -> Open ->
//   write greeting -> [wait readable -> read into the worker's buffer
//   -> cut a request -> Command -> (pause) -> write reply]* -> Close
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
// The end of the client's input is the end of what it has to say, not the
// end of the connection: a client may shut its sending side once it has
// written all its lines (a script piping its commands into the
// connection) and still read every answer. Its lines are answered as any
// others - the one under way too, however long its pause or its work
// lasts - and once none is left the connection closes gracefully. While a
// reply waits for its pause or its work nothing is read; only a wait that
// lasts has its client watched beside it, for a reset (a crowd that gave up
// waiting for its logins must not hold the service's descriptors until the
// logins end). Watching every wait would cost every command that has work
// a look, a wait in the reactor and a wake-up more, for a reset that almost
// never comes.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/bind_executor.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <exception>

#include "common/connserver_internal.h"
#include "common/firewall.h"
#include "common/settings.h"
#include "platform/shortage.h"

ClientAdmission AdmitClient(const ConnServerOptions& options, const std::string& address) {
  if (options.firewallService == 0) return ClientAdmission::Allowed;
  platform::ShortageWatch watch;
  if (CheckFirewall(address.c_str(), options.firewallService, nullptr, nullptr) == 1) return ClientAdmission::Allowed;
  return watch.seen() ? ClientAdmission::ComeBackLater : ClientAdmission::Refused;
}

namespace connserver_internal {

namespace {

// Answers of pipelined commands kept back to be written together, at most.
constexpr size_t kHeldAnswers = 64 * 1024;
// Writes and reads that complete at once are followed up in place up to
// this depth of nesting; deeper, the worker queue takes over.
constexpr int32_t kMaxInline = 8;
// A reply's pause or work that has lasted this long has its client watched
// for a reset: longer than a command's work takes unless it waits (a
// lookup, a listing), and than a first failed login's pause.
constexpr auto kLastingWait = std::chrono::milliseconds(1500);

thread_local char t_readBuffer[kReadChunk];

}  // namespace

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
  deadlineWatches = false;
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
    if (self->deadlineWatches) {
      self->deadlineWatches = false;
      self->deadline = SteadyClock::time_point::max();
      if (self->quiet) self->WatchForReset();
      return;
    }
    self->RequestClose();
  }));
}

// The wait's limit becomes the moment from which its client is watched for
// a reset; the steps of one wait (a pause, work, a pause again) count from
// its start. The timer is moved only when it would fire later, as for any
// limit: in a run of commands whose work ends at once, it is moved about
// once for the run, not once for each command.
void Connection::BeginQuiet() {
  if (quiet) return;
  quiet = true;
  deadline = SteadyClock::now() + kLastingWait;
  deadlineWatches = true;
  if (timerArmed && timer.expiry() <= deadline) return;
  StartTimer();
}

void Connection::EndQuiet() {
  if (!quiet) return;
  quiet = false;
  ++watchGeneration;
  if (deadlineWatches) {
    deadlineWatches = false;
    deadline = SteadyClock::time_point::max();
  }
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
    WaitForFirstWord();
  });
}

// A wait for readability can end without a byte to read (the event loop
// may report a descriptor ready that has nothing): only bytes the client
// sent, or its close, mean it spoke first. Taken for a word, such a wake
// kept the greeting back from a client that waits for it, until the idle
// limit closed the connection.
void Connection::WaitForFirstWord() {
  auto self = shared_from_this();
  socket.async_wait(tcp::socket::wait_read, asio::bind_executor(strand, [self](const asio::error_code& e) {
    bool spoke = !e;
    if (spoke && !self->closeRequested) {
      char c;
      const ssize_t n = ::recv(self->socket.native_handle(), &c, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        // Nothing yet: wait on while the probe's time lasts (its timer
        // cancels this wait), else the client did not speak first.
        if (SteadyClock::now() < self->pause.expiry()) {
          self->WaitForFirstWord();
          return;
        }
        spoke = false;
      }
    }
    self->probing = false;
    self->pause.cancel();
    if (self->closeRequested) {
      self->Close(false);
      return;
    }
    self->spokeFirst = spoke;
    self->Guarded("open", [&] { self->Open(); });
  }));
}

void Connection::Open() {
  const ClientAdmission admission = AdmitClient(server->options, clientAddress);
  if (admission == ClientAdmission::ComeBackLater) {
    if (server->options.overloadGreeting.empty()) {
      Close(true);
      return;
    }
    ConnReply later;
    later.text = server->options.overloadGreeting;
    later.next = ConnNextClose;
    Write(std::move(later), ConnIoWriteReply);
    return;
  }
  const bool allowed = admission == ClientAdmission::Allowed;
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
  if (r.work && r.workDelayMs > 0 && !closeRequested) {
    const int32_t delay = r.workDelayMs;
    r.workDelayMs = 0;
    Pause(std::move(r), state, delay);
    return;
  }
  if (r.work && !closeRequested) {
    RunWork(std::move(r), state);
    return;
  }
  r.work = nullptr;  // closing: what was not done is not started
  if (r.delayMs > 0 && !closeRequested) {
    const int32_t delay = r.delayMs;
    r.delayMs = 0;
    Pause(std::move(r), state, delay);
    return;
  }
  EndQuiet();
  afterWrite = r.next;
  // The client is told the connection ends: it may connect again as soon as
  // it has read this, and must not find this one still counted.
  if (afterWrite == ConnNextClose || afterWrite == ConnNextAbort) server->ReleaseClient(*this);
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

// Held back without a worker waiting: the pause timer writes it (or
// starts its work).
void Connection::Pause(ConnReply&& r, int32_t state, int32_t delayMs) {
  pausing = true;
  auto self = shared_from_this();
  auto held = std::make_shared<ConnReply>(std::move(r));
  pause.expires_after(std::chrono::milliseconds(delayMs));
  pause.async_wait(asio::bind_executor(strand, [self, held, state](const asio::error_code&) {
    self->pausing = false;
    if (self->closed) return;
    if (self->closeRequested) {
      self->Close(false);
      return;
    }
    self->Guarded("write", [&] { self->Write(std::move(*held), state); });
  }));
  BeginQuiet();
}

// Nothing is read while a reply is held back or its work is under way; a
// client that resets its connection meanwhile (one that gave up waiting for
// its answer) can be answered no more, and is noticed all the same once
// the wait has lasted (BeginQuiet), so its descriptor is the service's
// again then, not when the pause, the work or the idle limit ends: a crowd
// of clients turned away at a login would otherwise hold the service at its
// limit of descriptors after they have gone. The end of a client's input is
// no such sign: a client that shut its sending side (a script piping its
// commands in) waits for the answer under way, and cannot be told from one
// that closed altogether; each is answered when its answer is due (one that
// left resets then, and its connection ends), and holds its place under
// its address's cap until its connection closes (HungUpCounted). Bytes the
// client sent meanwhile are left for the next read, and so is its close
// behind them.
void Connection::WatchForReset() {
  const uint64_t generation = ++watchGeneration;
  // Looked at without taking anything from the socket: what it holds is
  // the next read's.
  pollfd p{socket.native_handle(), POLLIN | POLLRDHUP, 0};
  if (::poll(&p, 1, 0) == 1) {
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) return;  // bytes, or the end of its input
    if (pausing) pause.cancel();  // the held reply is dropped
    Close(false);
    return;
  }
  auto self = shared_from_this();
  socket.async_wait(tcp::socket::wait_read, asio::bind_executor(strand, [self, generation](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted || generation != self->watchGeneration || self->closed) return;
    self->WatchForReset();
  }));
}

// The work runs elsewhere; the connection waits for it with nothing
// outstanding. Its idle limit is the client's, not the server's: it does
// not run meanwhile.
void Connection::RunWork(ConnReply&& r, int32_t state) {
  working = true;
  // With one shared loop the work runs right here, on this connection's
  // strand, so its client's close is seen only once it has ended.
  BeginQuiet();
  auto self = shared_from_this();
  auto held = std::make_shared<ConnReply>(std::move(r));
  server->loops->RunWork(
      [self, held, state] {
        std::function<void(ConnectionContext&, ConnReply&)> work = std::move(held->work);
        held->work = nullptr;
        std::string failure;
        try {
          work(*self, *held);
        } catch (const std::exception& e) {
          failure = e.what();
          if (failure.empty()) failure = "exception";
        } catch (...) {
          failure = "unknown exception";
        }
        asio::dispatch(self->strand, [self, held, state, failure] {
          self->working = false;
          if (self->closed) {
            // The client closed while the work ran: only its session is left.
            self->EndSessionLater();
            return;
          }
          if (!failure.empty()) {
            self->Fail("work", failure.c_str());
            return;
          }
          self->Guarded("write", [&] { self->WorkDone(std::move(*held), state); });
        });
      },
      server->io);
}

void Connection::WorkDone(ConnReply&& r, int32_t state) {
  // Answers held back before the command that had work go out first.
  if (!held.empty()) {
    r.text.insert(0, held);
    std::string().swap(held);
  }
  if (closeRequested && r.next != ConnNextClose) r.next = ConnNextAbort;
  if (state != ConnIoWriteDataReply) state = r.next == ConnNextData ? ConnIoWriteDataStart : ConnIoWriteReply;
  Write(std::move(r), state);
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
  awaitingInput.store(true);
  socket.async_wait(tcp::socket::wait_read,
                    asio::bind_executor(strand, [self](const asio::error_code& ec) {
                      self->Guarded("read", [&] { self->OnReadable(ec); });
                    }));
}

void Connection::OnReadable(const asio::error_code& ec) {
  awaitingInput.store(false);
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
  if (n == 0 && (!rec || rec == asio::error::eof) && ioState == ConnIoReadCommand) {
    // The client's input ended where a command was wanted: every line it
    // sent has been answered (a line is read only once the ones before
    // it are), so the connection closes after the last answer.
    Close(true);
    return;
  }
  if (rec || n == 0) {  // the connection broke, or the client left in the middle of data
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
  if (r.text.empty() && r.trailer.empty() && !r.file && !r.work && r.next == ConnNextCommand) return false;
  // Answers to commands the client sent together go out together while the
  // next is already here: a client reading a run of answers (pipelined
  // POP3 RETRs, SMTP pipelining) wakes once per batch, not once per answer.
  if (r.next == ConnNextCommand && !r.file && r.delayMs <= 0 && !r.work && RequestLength() > 0 &&
      held.size() + r.text.size() + r.trailer.size() <= kHeldAnswers) {
    held += r.text;
    held += r.trailer;
    return false;
  }
  if (!held.empty() && !r.work) {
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
    // More is wanted and nothing is answered yet: the bytes are acknowledged
    // at once. A client that holds a small last write until what it sent is
    // acknowledged (Nagle's rule: an APPEND's CRLF after its literal) would
    // otherwise wait out the delayed acknowledgement, some 40 ms.
    int one = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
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
  closedGracefully = graceful;
  timer.cancel();
  pause.cancel();
  asio::error_code ec;
  if (graceful) {
    socket.shutdown(tcp::socket::shutdown_send, ec);
  } else {
    socket.set_option(asio::socket_base::linger(true, 0), ec);
  }
  server->ReleaseClient(*this);
  socket.close(ec);
  file.reset();
  fileBuffer.reset();
  std::string().swap(trailer);
  std::string().swap(held);
  std::string().swap(line);
  std::string().swap(reply);
  // A reply's work under way still has the session: it is ended when the
  // work is.
  if (!working) EndSessionLater();
}

void Connection::EndSessionLater() {
  auto self = shared_from_this();
  if (!session) {
    server->Forget(self);
    return;
  }
  // Ending a session may take time (an SMTP session delivers what it
  // took): it is work as a reply's is. No handler of the connection touches
  // the session once it is closed.
  server->loops->RunWork(
      [self] {
        self->EndSession(self->closedGracefully);
        self->server->Forget(self);
      },
      server->io);
}

void Connection::EndSession(bool graceful) {
  try {
    session->Close(*this, graceful);
  } catch (const std::exception& e) {
    LogSystem(server->options.logPrefix, 1, std::string("Error while ending a session: ") + e.what() + "\r\n");
  } catch (...) {
    LogSystem(server->options.logPrefix, 1, "Error while ending a session\r\n");
  }
  session.reset();
}

}  // namespace connserver_internal
