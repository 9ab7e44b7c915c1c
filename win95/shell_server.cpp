#include "win95/shell_server.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/eventlog.h"
#include "common/settings.h"
#include "platform/files.h"
#include "platform/home.h"

namespace {

// Pieces of a reply file sent per write.
constexpr size_t kFilePiece = 16384;

std::string Dotted(const sockaddr_in& a) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return text;
}

}  // namespace

struct ShellConnServer::Conn {
  uint64_t id = 0;
  int fd = -1;
  ConnectionContext ctx;
  std::unique_ptr<ConnSession> session;
  QSocketNotifier* readable = nullptr;
  QSocketNotifier* writable = nullptr;
  QTimer* idle = nullptr;
  QTimer* pause = nullptr;   // the speak-first wait, or a paused reply
  bool opened = false;
  bool dataMode = false;
  bool writing = false;      // a reply is being written (or waits for its pause)
  bool pumping = false;      // Pump runs: a reply finished inside it leaves the next input to its loop
  std::string in;            // received, not handed over yet
  ConnReply reply;           // the reply being written
  std::string out;           // bytes of it not taken by the socket yet
  size_t outPos = 0;
};

ShellConnServer::ShellConnServer(const ConnServerOptions& options, ConnProtocol& protocol, size_t sessionSlots,
                                 QObject* parent)
    : QObject(parent), options_(options), protocol_(protocol), slots_(sessionSlots) {}

ShellConnServer::~ShellConnServer() { Shutdown(); }

void ShellConnServer::Log(int32_t level, const std::string& text) {
  WriteLogLine(level, 0, "SYSTEM", nullptr, "***", text.c_str(), -1, options_.logPrefix.c_str(), nullptr, false);
}

bool ShellConnServer::Listen(const std::string& portFile, std::string* err, int* code) {
  auto fail = [&](const char* what) {
    int e = errno != 0 ? errno : EIO;
    if (err) *err = std::string(what) + ": " + strerror(e);
    if (code) *code = e;
    if (listenFd_ >= 0) ::close(listenFd_);
    listenFd_ = -1;
    return false;
  };
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return fail("socket");
  int one = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(options_.port));
  if (inet_pton(AF_INET, options_.bindAddress.c_str(), &a.sin_addr) != 1) {
    errno = EINVAL;
    return fail("address");
  }
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
  if (::listen(listenFd_, options_.backlog > 0 ? options_.backlog : SOMAXCONN) != 0) return fail("listen");
  socklen_t len = sizeof a;
  ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (!portFile.empty()) {
    std::string run = platform::TavrinRunDir();
    if (platform::MakeDirs(run))
      platform::WriteFileAtomic(platform::JoinPath(run, portFile), std::to_string(port_) + "\n");
  }
  acceptNotifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
  connect(acceptNotifier_, &QSocketNotifier::activated, this, [this] { OnAccept(); });
  return true;
}

void ShellConnServer::Shutdown() {
  if (acceptNotifier_) {
    acceptNotifier_->setEnabled(false);
    acceptNotifier_->deleteLater();
    acceptNotifier_ = nullptr;
  }
  if (listenFd_ >= 0) ::close(listenFd_);
  listenFd_ = -1;
  while (!conns_.empty()) CloseConn(conns_.begin()->first, false);
}

ShellConnServer::Conn* ShellConnServer::Find(uint64_t id) {
  auto it = conns_.find(id);
  return it == conns_.end() ? nullptr : it->second.get();
}

void ShellConnServer::OnAccept() {
  for (;;) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EINTR || err == ECONNABORTED) return;
      // Out of descriptors, the clients waiting are told to come back; an
      // accept that met none leaves the notifier to say when one comes.
      int told = 0;
      ListenReserve::Outcome outcome = ListenReserve::Outcome::CannotTake;
      if (err == EMFILE || err == ENFILE)
        outcome = reserve_.TurnAwayWaiting(listenFd_, options_.overloadGreeting, ListenReserve::kTurnedAwayAtOnce,
                                           told, fd);
      if (outcome == ListenReserve::Outcome::NoneWaiting) return;
      if (outcome != ListenReserve::Outcome::Room) {
        int64_t times = 0;
        if (acceptFailures_.Occurred(times, told > 0 ? told : 1))
          Log(1, std::string("Accept failed: ") + strerror(err) + LogThrottle::Times(times) + "\r\n");
        if (outcome == ListenReserve::Outcome::Told) continue;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          // No client could be taken: look again in a second instead of
          // spinning on the ready listener.
          acceptNotifier_->setEnabled(false);
          QTimer::singleShot(1000, this, [this] {
            if (acceptNotifier_) acceptNotifier_->setEnabled(true);
          });
        }
        return;
      }
      // Room came back meanwhile: served as any other client.
      len = sizeof peer;
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len);
    }
    if (conns_.size() >= slots_) {
      // No slot for a session record: the client is turned away at once.
      Log(3, "No free session slot; connection from " + Dotted(peer) + " closed\r\n");
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(fd);
      continue;
    }
    if (options_.maxPerClient > 0 && HeldBy(Dotted(peer)) >= static_cast<size_t>(options_.maxPerClient)) {
      // One host may not take every slot.
      Log(3, "Connection from " + Dotted(peer) + " closed: it holds its share of sessions\r\n");
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      ::close(fd);
      continue;
    }
    auto conn = std::make_unique<Conn>();
    Conn& c = *conn;
    c.id = nextId_++;
    c.fd = fd;
    c.ctx.number = nextNumber_++;
    if (nextNumber_ <= 0) nextNumber_ = 1;
    c.ctx.clientAddress = Dotted(peer);
    c.ctx.listenAddress = options_.bindAddress;
    const uint64_t id = c.id;
    c.readable = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(c.readable, &QSocketNotifier::activated, this, [this, id] { OnReadable(id); });
    c.writable = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    c.writable->setEnabled(false);
    connect(c.writable, &QSocketNotifier::activated, this, [this, id] { OnWritable(id); });
    c.idle = new QTimer(this);
    c.idle->setSingleShot(true);
    connect(c.idle, &QTimer::timeout, this, [this, id] { CloseConn(id, false); });
    c.pause = new QTimer(this);
    c.pause->setSingleShot(true);
    conns_.emplace(id, std::move(conn));
    if (onSessionCountChanged) onSessionCountChanged();
    if (options_.speakFirstWaitMs > 0) {
      // The client may speak first (a browser); the wait does not hold up
      // the other clients: whatever comes first, data or the time-out, opens.
      connect(c.pause, &QTimer::timeout, this, [this, id] { Open(id); });
      c.pause->start(options_.speakFirstWaitMs);
    } else {
      Open(id);
    }
  }
}

void ShellConnServer::Open(uint64_t id) {
  Conn* c = Find(id);
  if (!c || c->opened) return;
  c->opened = true;
  c->pause->stop();
  c->pause->disconnect();
  const ClientAdmission admission = AdmitClient(options_, c->ctx.clientAddress);
  if (admission == ClientAdmission::ComeBackLater) {
    ConnReply later;
    later.text = options_.overloadGreeting;
    later.next = ConnNextClose;
    StartReply(*c, std::move(later));
    return;
  }
  const bool allowed = admission == ClientAdmission::Allowed;
  ConnReply greeting;
  c->session = protocol_.Open(c->ctx, allowed, greeting);
  if (!c->session) {
    CloseConn(id, false);
    return;
  }
  RunWorkInPlace(c->ctx, greeting);
  if (!allowed) greeting.next = ConnNextClose;
  if (greeting.text.empty() && !greeting.file && greeting.trailer.empty() && greeting.next == ConnNextCommand) {
    ArmIdle(*c);
    Pump(*c);
    return;
  }
  StartReply(*c, std::move(greeting));
}

size_t ShellConnServer::HeldBy(const std::string& address) const {
  size_t n = 0;
  for (const auto& [id, c] : conns_)
    if (c->ctx.clientAddress == address) ++n;
  return n;
}

int32_t ShellConnServer::IdleSeconds(const Conn& c) const {
  int32_t seconds = options_.idleTimeoutSeconds;
  // Before a login a stranger gets the shorter limit, as on the services.
  if (!c.ctx.loggedIn && options_.loginIdleTimeoutSeconds > 0 &&
      (seconds <= 0 || options_.loginIdleTimeoutSeconds < seconds))
    seconds = options_.loginIdleTimeoutSeconds;
  return seconds;
}

void ShellConnServer::ArmIdle(Conn& c) {
  int32_t seconds = c.dataMode ? options_.dataTimeoutSeconds : IdleSeconds(c);
  if (seconds > 0)
    c.idle->start(seconds * 1000);
  else
    c.idle->stop();
}

void ShellConnServer::OnReadable(uint64_t id) {
  Conn* c = Find(id);
  if (!c) return;
  char buf[kShellReceiveBuffer];
  ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n == 0 && c->opened && !c->dataMode) {
    // The end of the client's input where a command was wanted: every line
    // it sent has been answered (input is read only between replies), and a
    // client that only shut its sending side is still reading. A reset
    // could cut the last answer, still on its way.
    CloseConn(id, true);
    return;
  }
  if (n <= 0) {  // the connection broke, or the client left before its greeting or in the middle of data
    CloseConn(id, false);
    return;
  }
  if (options_.onActivity) options_.onActivity();
  if (!c->opened) {
    c->in.append(buf, static_cast<size_t>(n));
    c->ctx.spokeFirst = true;
    Open(id);
    return;
  }
  c->ctx.received = static_cast<uint32_t>(n);
  ArmIdle(*c);
  if (!c->dataMode && options_.maxCommandRead != 0 && static_cast<size_t>(n) >= options_.maxCommandRead) {
    CloseConn(id, false);
    return;
  }
  if (!c->dataMode && options_.honourDenyTelnet && (GetServerSettings()->Flags & SysFlagDenyTelnet) != 0 &&
      c->in.empty() && !c->writing) {
    // Each read is one command: a client typing by hand gets an answer to
    // every key instead of a collected line.
    RunCommand(*c, std::string_view(buf, static_cast<size_t>(n)));
    return;
  }
  c->in.append(buf, static_cast<size_t>(n));
  Pump(*c);
}

bool ShellConnServer::RunCommand(Conn& c, std::string_view cmd) {
  const uint64_t id = c.id;
  ConnReply r;
  c.session->Command(c.ctx, cmd, r);
  RunWorkInPlace(c.ctx, r);
  if (r.text.empty() && r.trailer.empty() && !r.file && r.next == ConnNextCommand) return true;
  c.ctx.ioState = r.next == ConnNextData ? ConnIoWriteDataStart : ConnIoWriteReply;
  StartReply(c, std::move(r));
  return Find(id) != nullptr;
}

bool ShellConnServer::Pump(Conn& c) {
  // A loop, not recursion: commands that need no wait may follow each
  // other by the thousand in one buffer.
  if (c.pumping) return true;
  c.pumping = true;
  bool alive = PumpLoop(c);
  if (alive) c.pumping = false;
  return alive;
}

bool ShellConnServer::PumpLoop(Conn& c) {
  const uint64_t id = c.id;
  // The cap counts the text without its CRLF for lines, the whole request
  // for a protocol's own framing.
  const size_t slack = options_.frameRequest ? 0 : 2;
  while (!c.writing) {
    if (c.dataMode) {
      if (c.in.empty()) return true;
      ConnReply r;
      size_t consumed = 0;
      if (!c.session->Data(c.ctx, c.in.data(), c.in.size(), consumed, r)) {
        c.in.clear();
        return true;
      }
      RunWorkInPlace(c.ctx, r);
      c.in.erase(0, std::min(consumed, c.in.size()));
      c.dataMode = false;
      c.ctx.ioState = ConnIoWriteDataReply;
      StartReply(c, std::move(r));
      if (!Find(id)) return false;
      continue;
    }
    size_t length = 0;
    if (options_.frameRequest) {
      length = options_.frameRequest(c.in);
    } else {
      size_t end = c.in.find("\r\n");
      length = end == std::string::npos ? 0 : end + 2;
    }
    if (length == 0) {
      if (c.in.size() > options_.maxLine + slack) {
        CloseConn(id, false);
        return false;
      }
      return true;
    }
    if (length > options_.maxLine + slack || length > c.in.size()) {
      CloseConn(id, false);
      return false;
    }
    std::string cmd = c.in.substr(0, length);
    c.in.erase(0, length);
    if (!RunCommand(c, cmd)) return false;
  }
  return true;
}

void ShellConnServer::StartReply(Conn& c, ConnReply&& reply) {
  c.writing = true;
  c.readable->setEnabled(false);
  c.reply = std::move(reply);
  c.out = std::move(c.reply.text);
  c.reply.text.clear();
  c.outPos = 0;
  if (c.reply.delayMs > 0) {
    // A paused reply (a failed login): nothing is read meanwhile.
    const uint64_t id = c.id;
    c.pause->disconnect();
    connect(c.pause, &QTimer::timeout, this, [this, id] {
      if (Conn* p = Find(id)) SendReply(*p);
    });
    c.pause->start(c.reply.delayMs);
    return;
  }
  SendReply(c);
}

bool ShellConnServer::SendReply(Conn& c) { return Flush(c); }

void ShellConnServer::OnWritable(uint64_t id) {
  if (Conn* c = Find(id)) Flush(*c);
}

bool ShellConnServer::Flush(Conn& c) {
  const uint64_t id = c.id;
  for (;;) {
    while (c.outPos < c.out.size()) {
      ssize_t n = ::send(c.fd, c.out.data() + c.outPos, c.out.size() - c.outPos, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        // The rest goes out at the next write notification.
        c.writable->setEnabled(true);
        if (IdleSeconds(c) > 0) c.idle->start(IdleSeconds(c) * 1000);
        return true;
      }
      if (n <= 0) {
        CloseConn(id, false);
        return false;
      }
      c.outPos += static_cast<size_t>(n);
    }
    c.out.clear();
    c.outPos = 0;
    if (c.reply.file) {
      size_t piece = kFilePiece;
      if (c.reply.fileLength >= 0) {
        int64_t left = c.reply.fileLength;
        if (static_cast<int64_t>(piece) > left) piece = static_cast<size_t>(left);
      }
      ssize_t n = 0;
      if (piece > 0) {
        c.out.resize(piece);
        do {
          // At its own offset: the file position is the protocol core's
          // (it may have looked at the file's size).
          n = ::pread(c.reply.file.get(), c.out.data(), piece, c.reply.fileOffset);
        } while (n < 0 && errno == EINTR);
      }
      if (n > 0) {
        c.out.resize(static_cast<size_t>(n));
        c.reply.fileOffset += n;
        if (c.reply.fileLength >= 0) c.reply.fileLength -= n;
        continue;
      }
      // The end of the file (or of its part): the trailer follows.
      c.out.clear();
      c.reply.file.reset();
      c.out = std::move(c.reply.trailer);
      c.reply.trailer.clear();
      continue;
    }
    if (!c.reply.trailer.empty()) {
      c.out = std::move(c.reply.trailer);
      c.reply.trailer.clear();
      continue;
    }
    break;
  }
  c.writable->setEnabled(false);
  if (options_.onActivity) options_.onActivity();
  ReplyDone(c);
  return Find(id) != nullptr;
}

void ShellConnServer::ReplyDone(Conn& c) {
  const ConnNext next = c.reply.next;
  c.reply = ConnReply();
  c.writing = false;
  switch (next) {
    case ConnNextClose:
      CloseConn(c.id, true);
      return;
    case ConnNextAbort:
      CloseConn(c.id, false);
      return;
    case ConnNextData:
      c.dataMode = true;
      c.ctx.ioState = ConnIoReadData;
      break;
    default:
      c.ctx.ioState = ConnIoReadCommand;
      break;
  }
  c.readable->setEnabled(true);
  ArmIdle(c);
  if (c.pumping) return;
  // Input that came with the last read (pipelined commands, message data
  // behind the DATA command) is served before the next read.
  Pump(c);
}

void ShellConnServer::CloseConn(uint64_t id, bool graceful) {
  auto it = conns_.find(id);
  if (it == conns_.end()) return;
  std::unique_ptr<Conn> c = std::move(it->second);
  conns_.erase(it);
  for (QObject* o : {static_cast<QObject*>(c->readable), static_cast<QObject*>(c->writable),
                     static_cast<QObject*>(c->idle), static_cast<QObject*>(c->pause)}) {
    if (auto* n = qobject_cast<QSocketNotifier*>(o)) n->setEnabled(false);
    if (auto* t = qobject_cast<QTimer*>(o)) t->stop();
    o->disconnect();
    o->deleteLater();  // may be the sender of the running notification
  }
  if (graceful) {
    ::shutdown(c->fd, SHUT_WR);
  } else {
    linger l{1, 0};
    ::setsockopt(c->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(c->fd);
  if (c->session) {
    try {
      c->session->Close(c->ctx, graceful);
    } catch (const std::exception& e) {
      Log(1, std::string("Error while ending a session: ") + e.what() + "\r\n");
    }
  }
  if (onSessionCountChanged) onSessionCountChanged();
}
