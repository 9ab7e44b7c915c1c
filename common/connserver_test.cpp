#include "common/connserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/firewall.h"
#include "common/settings.h"
#include "platform/files.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

// A tiny line protocol: "DATA" opens a data phase ended by CRLF "." CRLF,
// "QUIT" closes, "THROW" throws, "FILE" streams a file, anything else echoes.
struct EchoProtocol;

class EchoSession : public ConnSession {
 public:
  explicit EchoSession(EchoProtocol& p) : p_(p) {}
  void Command(ConnectionContext& c, std::string_view line, ConnReply& reply) override;
  bool Data(ConnectionContext& c, const char* data, size_t length, size_t& consumed,
            ConnReply& reply) override;
  void Close(ConnectionContext& c, bool graceful) override;

 private:
  EchoProtocol& p_;
  std::string data_;
};

struct EchoProtocol : ConnProtocol {
  std::string filePath;
  std::mutex mutex;
  std::vector<std::string> commands;  // as received
  std::vector<std::string> messages;  // completed data phases
  std::atomic<int> opened{0}, closed{0}, graceful{0}, spokeFirst{0};
  // "BLOCK" holds its worker until `released`; "WAIT" hands that wait to
  // the server as the reply's work, "WAITTHROW" throws from there.
  std::condition_variable releasedChanged;
  bool released = false;
  std::atomic<int> blocked{0}, waiting{0};
  // "PARK" waits for `released` as work that pauses between its tries;
  // "RELEASE" releases it as work.
  std::atomic<int> parked{0};
  std::function<void(ConnectionContext&, ConnReply&)> parkAgain;
  // With holdClose, a session's Close waits for `released` (as one that
  // delivers its mail takes time); `closing` counts the Close calls begun.
  bool holdClose = false;
  std::atomic<int> closing{0};

  void WaitForRelease() {
    std::unique_lock<std::mutex> lock(mutex);
    releasedChanged.wait(lock, [this] { return released; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      released = true;
    }
    releasedChanged.notify_all();
  }

  std::unique_ptr<ConnSession> Open(ConnectionContext& c, bool allowed, ConnReply& greeting) override {
    ++opened;
    // A client that spoke first gets no greeting: its words are answered.
    if (c.spokeFirst) {
      ++spokeFirst;
      return std::make_unique<EchoSession>(*this);
    }
    greeting.text = allowed ? "220 ready\r\n" : "550 Permission denied\r\n";
    return std::make_unique<EchoSession>(*this);
  }
};

void EchoSession::Command(ConnectionContext& c, std::string_view line, ConnReply& reply) {
  std::string cmd(line);
  {
    std::lock_guard<std::mutex> lock(p_.mutex);
    p_.commands.push_back(cmd);
  }
  while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
  if (cmd == "DATA") {
    reply.text = "354 go\r\n";
    reply.next = ConnNextData;
  } else if (cmd == "QUIT") {
    reply.text = "221 bye\r\n";
    reply.next = ConnNextClose;
  } else if (cmd == "THROW") {
    throw std::runtime_error("boom");
  } else if (cmd == "FILE") {
    reply.text = "+OK file\r\n";
    reply.file = platform::OpenFile(p_.filePath, O_RDONLY);
    reply.fileOffset = 2;
  } else if (cmd == "STREAM" || cmd == "NOSTREAM") {
    if (cmd == "STREAM") reply.file = platform::OpenFile(p_.filePath, O_RDONLY);
    reply.trailer = "\r\n.\r\n";
  } else if (cmd.rfind("PAUSE ", 0) == 0) {
    reply.delayMs = std::stoi(cmd.substr(6));
    reply.text = "535 later\r\n";
  } else if (cmd == "LOGIN") {
    c.loggedIn = true;
    reply.text = "235 in\r\n";
  } else if (cmd == "BLOCK") {
    ++p_.blocked;
    p_.WaitForRelease();
    reply.text = "250 released\r\n";
  } else if (cmd == "WAIT" || cmd == "WAITTHROW") {
    reply.text = "not this\r\n";  // the work's answer replaces it
    reply.work = [this, cmd](ConnectionContext&, ConnReply& r) {
      ++p_.waiting;
      p_.WaitForRelease();
      if (cmd == "WAITTHROW") throw std::runtime_error("boom");
      r.text = "250 waited\r\n";
    };
  } else if (cmd.rfind("LONGWORK ", 0) == 0) {
    // Work that takes its time (a copy of many large messages). The
    // length is the work's own, not a wait of the test: it outlasts the
    // server's lasting-wait watch on a quiet machine, and whichever of the
    // two comes first on a busy one, the client's answer is the same.
    const int ms = std::stoi(cmd.substr(9));
    reply.work = [ms](ConnectionContext&, ConnReply& r) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      r.text = "250 worked\r\n";
    };
  } else if (cmd == "PARK") {
    // Work that waits for `released` without a thread: it asks to be run
    // again after a pause until it is.
    reply.work = [this](ConnectionContext&, ConnReply& r) {
      ++p_.parked;
      std::lock_guard<std::mutex> lock(p_.mutex);
      if (p_.released) {
        r.text = "250 parked\r\n";
        return;
      }
      r.workDelayMs = 20;
      r.work = p_.parkAgain;
    };
    p_.parkAgain = reply.work;
  } else if (cmd == "RELEASE") {
    reply.work = [this](ConnectionContext&, ConnReply& r) {
      p_.Release();
      r.text = "250 released\r\n";
    };
  } else if (cmd == "SILENT") {
    // nothing to say: read on
  } else if (cmd == "FLOOD") {
    reply.text = std::string(8 << 20, 'x') + "\r\n";  // more than any socket buffer takes
  } else {
    reply.text = "250 " + cmd + "\r\n";
  }
}

bool EchoSession::Data(ConnectionContext&, const char* data, size_t length, size_t& consumed,
                       ConnReply& reply) {
  size_t before = data_.size();
  data_.append(data, length);
  size_t end = data_.find("\r\n.\r\n");
  if (end == std::string::npos) return false;
  consumed = end + 5 - before;
  {
    std::lock_guard<std::mutex> lock(p_.mutex);
    p_.messages.push_back(data_.substr(0, end));
  }
  data_.clear();
  reply.text = "250 accepted\r\n";
  return true;
}

void EchoSession::Close(ConnectionContext&, bool g) {
  ++p_.closing;
  if (p_.holdClose) p_.WaitForRelease();
  // closed is what the tests wait for, so it is the last word
  if (g) ++p_.graceful;
  ++p_.closed;
}

// A blocking loopback client with a time limit on every wait.
class Client {
 public:
  // Its socket made now, connected later (Connect).
  Client() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {}
  explicit Client(int port) : Client() { Connect(port); }
  bool Connect(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    return connected_;
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  bool connected() const { return connected_; }
  void Send(const std::string& s) { ASSERT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
  // Reads until `n` CRLF-terminated lines arrived; what came on time-out or close.
  std::string Lines(int n, int ms = 60000) {
    std::string out;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (CountLines(out) < n) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now()).count());
      if (left <= 0) return out;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) return out;
      char buf[4096];
      ssize_t got = recv(fd_, buf, sizeof(buf), 0);
      if (got <= 0) return out;
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  // True when the server closed the connection (what it still sent is
  // read and dropped); false when nothing happened within `ms`.
  bool ClosedByServer(int ms = 60000) {
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return false;
      char buf[65536];
      if (recv(fd_, buf, sizeof(buf), 0) <= 0) return true;
    }
  }
  // Shuts the sending side: the server reads the end of the input.
  void ShutdownSending() { ::shutdown(fd_, SHUT_WR); }
  // The close (the destructor's) resets the connection.
  void ResetOnClose() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  // Everything the server sends until it closes, and how it closed (reset:
  // an abortive close, which may have cut what it sent).
  std::string UntilClosed(bool& reset, int ms = 60000) {
    std::string out;
    reset = false;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return out + "<no close>";
      char buf[65536];
      const ssize_t got = recv(fd_, buf, sizeof(buf), 0);
      if (got == 0) return out;
      if (got < 0) {
        reset = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(got));
    }
  }
  // Shrinks the receive buffer so the server's writes stall early.
  void SmallReceiveBuffer() {
    int size = 4096;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

 private:
  static int CountLines(const std::string& s) {
    int n = 0;
    for (size_t i = 0; (i = s.find("\r\n", i)) != std::string::npos; i += 2) ++n;
    return n;
  }
  int fd_ = -1;
  bool connected_ = false;
};

// Every case runs with the workers sharing one loop and with a loop per
// worker.
class ConnServerTest : public ::testing::TestWithParam<bool> {
 protected:
  void Start(ConnServerOptions o = {}) {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    g.LogPath = home_ / "log";
    g.LogLevel = 1;
    g.Flags = flags_;
    SetServerSettings(g);
    if (o.workers == 0) o.workers = 2;
    o.loopPerWorker = GetParam();
    o.firewallService = FwSmtp;
    server_ = std::make_unique<ConnServer>(o, proto_);
    ASSERT_TRUE(server_->StartWorkers());
    std::string err;
    ASSERT_TRUE(server_->Listen(&err)) << err;
    port_ = server_->port();
    loop_ = std::thread([this] { server_->RunAcceptLoop(); });
  }
  void TearDown() override {
    if (server_) {
      server_->StopAccepting();
      if (loop_.joinable()) loop_.join();
      server_.reset();
    }
    SetServerSettings(ServerSettingsBlock{});
  }
  bool WaitFor(const std::function<bool()>& f) {
    return tavrin_test::WaitUntil(f);
  }
  // Serves one client to its end: the acceptor then waits for the next,
  // and holds no descriptor but its own.
  void ServeOne() {
    const int closed = proto_.closed;
    {
      Client c(port_);
      ASSERT_EQ(c.Lines(1), "220 ready\r\n");
    }
    ASSERT_TRUE(WaitFor([&] { return proto_.closed > closed; }));
  }
  // A client for which `steps` succeeded. The steps race one of the
  // server's timers, which a loaded machine may let run out first (the
  // server then rightly closes the client, or greets one that meant to
  // speak first): another client tries again. `clients` counts them all.
  std::unique_ptr<Client> ClientThrough(const std::function<bool(Client&)>& steps, int* clients = nullptr) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      if (clients != nullptr) ++*clients;
      auto c = std::make_unique<Client>(port_);
      if (c->connected() && steps(*c)) return c;
    }
    return nullptr;
  }

  // A greeted client whose `command` the server is carrying out: what
  // shows it (`reached`) is looked at under the protocol's lock. Null when
  // the greeting or that did not come.
  std::unique_ptr<Client> ClientWaitingFor(const std::string& command, const std::function<bool()>& reached) {
    auto c = std::make_unique<Client>(port_);
    if (c->Lines(1) != "220 ready\r\n") return nullptr;
    c->Send(command + "\r\n");
    const bool there = WaitFor([&] {
      std::lock_guard<std::mutex> lock(proto_.mutex);
      return reached();
    });
    return there ? std::move(c) : nullptr;
  }

  tavrin_test::TempHome home_;
  int32_t flags_ = 0;
  EchoProtocol proto_;
  std::unique_ptr<ConnServer> server_;
  std::thread loop_;
  int port_ = 0;
};

TEST_P(ConnServerTest, LinesAreAssembledFromTricklesAndPipelinedBursts) {
  Start();
  Client c(port_);
  ASSERT_TRUE(c.connected());
  EXPECT_EQ(c.Lines(1), "220 ready\r\n");
  // A byte at a time, spaced so most arrive apart; the line is the same
  // whether or not a busy machine hands some over together.
  for (char ch : std::string("HELO x\r\n")) {
    c.Send(std::string(1, ch));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(c.Lines(1), "250 HELO x\r\n");
  c.Send("ONE\r\nTWO\r\nSILENT\r\nTHREE\r\n");
  EXPECT_EQ(c.Lines(3), "250 ONE\r\n250 TWO\r\n250 THREE\r\n");
  // A bare LF does not end a command line.
  c.Send("FOUR\nFIVE\r\n");
  EXPECT_EQ(c.Lines(1), "250 FOUR\nFIVE\r\n");
  c.Send("QUIT\r\n");
  EXPECT_EQ(c.Lines(1), "221 bye\r\n");
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(WaitFor([&] { return proto_.closed == 1; }));
  EXPECT_EQ(proto_.graceful, 1);
}

TEST_P(ConnServerTest, DataPhaseHandsOverBytesAfterItsEndAsCommands) {
  Start();
  Client c(port_);
  ASSERT_EQ(c.Lines(1), "220 ready\r\n");
  c.Send("DATA\r\n");
  EXPECT_EQ(c.Lines(1), "354 go\r\n");
  c.Send("line one\r\n.");
  c.Send("\r\nNEXT\r\nDATA\r\nsecond\r\n.\r\nLAST\r\n");
  EXPECT_EQ(c.Lines(5), "250 accepted\r\n250 NEXT\r\n354 go\r\n250 accepted\r\n250 LAST\r\n");
  std::lock_guard<std::mutex> lock(proto_.mutex);
  ASSERT_EQ(proto_.messages.size(), 2u);
  EXPECT_EQ(proto_.messages[0], "line one");
  EXPECT_EQ(proto_.messages[1], "second");
}

TEST_P(ConnServerTest, CapsCloseTheConnectionAbortively) {
  ConnServerOptions o;
  o.maxLine = 100;
  Start(o);
  Client longLine(port_);
  ASSERT_EQ(longLine.Lines(1), "220 ready\r\n");
  longLine.Send(std::string(150, 'x'));
  EXPECT_TRUE(longLine.ClosedByServer());
  EXPECT_TRUE(WaitFor([&] { return proto_.closed == 1; }));
  EXPECT_EQ(proto_.graceful, 0);

  // A line within the cap still works on another connection.
  Client ok(port_);
  ASSERT_EQ(ok.Lines(1), "220 ready\r\n");
  ok.Send(std::string(90, 'y') + "\r\n");
  EXPECT_EQ(ok.Lines(1), "250 " + std::string(90, 'y') + "\r\n");
}

TEST_P(ConnServerTest, OneReadOfTheCommandCapOrMoreIsRefused) {
  ConnServerOptions o;
  o.maxCommandRead = 255;
  Start(o);
  Client c(port_);
  ASSERT_EQ(c.Lines(1), "220 ready\r\n");
  c.Send(std::string(250, 'a') + "\r\n");
  EXPECT_EQ(c.Lines(1).size(), 256u);
  c.Send(std::string(260, 'b') + "\r\n");
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_P(ConnServerTest, DenyTelnetAnswersEveryRead) {
  flags_ = SysFlagDenyTelnet;
  ConnServerOptions o;
  o.honourDenyTelnet = true;
  Start(o);
  Client c(port_);
  ASSERT_EQ(c.Lines(1), "220 ready\r\n");
  c.Send("H");
  EXPECT_EQ(c.Lines(1), "250 H\r\n");
  c.Send("NOOP\r\n");
  EXPECT_EQ(c.Lines(1), "250 NOOP\r\n");
}

TEST_P(ConnServerTest, FirewallRefusedClientGetsTheRefusalAndIsClosed) {
  FIREWALLSTRUCT deny;
  deny.flags = FwSmtp | FwDeny;
  deny.ip = "127.0.0.1";
  deny.mask = "255.255.255.255";
  Start();
  ASSERT_EQ(mkdir((home_ / "config").c_str(), 0755), 0);
  std::string err;
  ASSERT_TRUE(WriteFirewallRules({deny}, &err)) << err;
  Client c(port_);
  EXPECT_EQ(c.Lines(1), "550 Permission denied\r\n");
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(WaitFor([&] { return proto_.closed == 1; }));
}

TEST_P(ConnServerTest, AnExceptionClosesOnlyItsOwnConnection) {
  proto_.Release();
  Start();
  // Thrown by a session's method, and by a reply's work.
  int closed = -1;  // the other client of the round before ends with its round
  for (const char* command : {"THROW\r\n", "WAITTHROW\r\n"}) {
    SCOPED_TRACE(command);
    Client a(port_), b(port_);
    ASSERT_EQ(a.Lines(1), "220 ready\r\n");
    ASSERT_EQ(b.Lines(1), "220 ready\r\n");
    a.Send(command);
    EXPECT_TRUE(a.ClosedByServer());
    b.Send("STILL\r\n");
    EXPECT_EQ(b.Lines(1), "250 STILL\r\n");
    closed += 2;
    EXPECT_TRUE(WaitFor([&] { return proto_.closed == closed; }));
  }
}

TEST_P(ConnServerTest, IdleAndDataTimeoutsClose) {
  ConnServerOptions o;
  o.idleTimeoutSeconds = 1;
  o.dataTimeoutSeconds = 1;
  Start(o);
  Client idle(port_);
  ASSERT_EQ(idle.Lines(1), "220 ready\r\n");
  int clients = 1;
  std::unique_ptr<Client> data = ClientThrough([](Client& c) {
    if (c.Lines(1) != "220 ready\r\n") return false;
    c.Send("DATA\r\n");
    return c.Lines(1) == "354 go\r\n";
  }, &clients);
  ASSERT_TRUE(data);
  data->Send("partial");
  EXPECT_TRUE(idle.ClosedByServer());
  EXPECT_TRUE(data->ClosedByServer());
  EXPECT_TRUE(WaitFor([&] { return proto_.closed == clients; }));
  EXPECT_EQ(proto_.graceful, 0);
}

TEST_P(ConnServerTest, SilenceBeforeALoginEndsSoonerThanAfterIt) {
  ConnServerOptions o;
  o.idleTimeoutSeconds = 0;  // none once logged in
  o.loginIdleTimeoutSeconds = 1;
  Start(o);
  std::unique_ptr<Client> in = ClientThrough([](Client& c) {
    if (c.Lines(1) != "220 ready\r\n") return false;
    c.Send("LOGIN\r\n");
    return c.Lines(1) == "235 in\r\n";
  });
  ASSERT_TRUE(in);
  Client stranger(port_);
  ASSERT_EQ(stranger.Lines(1), "220 ready\r\n");
  EXPECT_TRUE(stranger.ClosedByServer());
  // Silent since before the stranger came, and still served.
  in->Send("STILL\r\n");
  EXPECT_EQ(in->Lines(1), "250 STILL\r\n");
}

TEST_P(ConnServerTest, AClientAddressHoldsAtMostItsCapOfConnections) {
  ConnServerOptions o;
  o.maxPerClient = 2;
  o.busyGreeting = "421 too many\r\n";
  Start(o);
  auto first = std::make_unique<Client>(port_);
  Client second(port_);
  ASSERT_EQ(first->Lines(1), "220 ready\r\n");
  ASSERT_EQ(second.Lines(1), "220 ready\r\n");
  // Told why, so that it comes back later rather than taking the silence
  // for a broken server.
  Client third(port_);
  EXPECT_EQ(third.Lines(1), "421 too many\r\n");
  EXPECT_TRUE(third.ClosedByServer());
  EXPECT_EQ(proto_.opened, 2);
  // A slot given back is taken again.
  first.reset();
  EXPECT_TRUE(WaitFor([&] { return proto_.closed == 1; }));
  Client fourth(port_);
  EXPECT_EQ(fourth.Lines(1), "220 ready\r\n");
}

// A connection the client has ended is no longer its client's, even while
// its session still ends (an SMTP session delivers what it took): the
// client that ended it with QUIT (and connects again as soon as it has the
// answer) and the one that just hung up are both let in again at once.
TEST_P(ConnServerTest, TheCapDoesNotCountConnectionsTheirClientEnded) {
  ConnServerOptions o;
  o.maxPerClient = 1;
  o.busyGreeting = "421 too many\r\n";
  o.workers = 5;
  o.waitingWork = 4;  // every held Close at once, and a worker for the rest
  proto_.holdClose = true;
  Start(o);
  struct Releaser {
    EchoProtocol& p;
    ~Releaser() { p.Release(); }
  } releaseAtTheEnd{proto_};
  int ended = 0;
  for (bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "QUIT" : "hung up");
    auto first = std::make_unique<Client>(port_);
    ASSERT_EQ(first->Lines(1), "220 ready\r\n");
    if (quit) {
      first->Send("QUIT\r\n");
      ASSERT_EQ(first->Lines(1), "221 bye\r\n");
    }
    first.reset();
    ++ended;
    // A client that hung up is gone once the server has seen it go (its
    // session's end has begun, and waits); one that was answered QUIT is
    // gone at once.
    if (!quit) {
      ASSERT_TRUE(WaitFor([&] { return proto_.closing == ended; }));
    }
    Client next(port_);
    EXPECT_EQ(next.Lines(1), "220 ready\r\n");
    next.Send("QUIT\r\n");
    EXPECT_EQ(next.Lines(1), "221 bye\r\n");
    ++ended;
    ASSERT_TRUE(WaitFor([&] { return proto_.closing == ended; }));
  }
}

// A client that shut its sending side is still there while its lines are
// answered: it holds its place under the cap until its connection closes,
// whether the answer waits for work or is still being written (the client
// reads it only later). Then the place is free at once: once the client
// has read all its answers, or once it leaves before it has.
TEST_P(ConnServerTest, AHalfClosedClientHoldsItsPlaceUnderTheCapUntilItsLinesAreAnswered) {
  ConnServerOptions o;
  o.maxPerClient = 1;
  o.busyGreeting = "421 too many\r\n";
  Start(o);
  const struct {
    const char* name;
    std::string lines;
    std::function<bool()> underWay;  // the server is answering
    std::string answers;             // read in full; none: the client leaves unanswered
  } kCases[] = {
      {"work", "WAIT\r\nONE\r\n", [&] { return proto_.waiting == 1; }, "250 waited\r\n250 ONE\r\n"},
      // Read through the small buffer, the answer would take minutes.
      {"an answer larger than the socket's buffers", "FLOOD\r\nTWO\r\n",
       [&] {
         std::lock_guard<std::mutex> lock(proto_.mutex);
         return std::count(proto_.commands.begin(), proto_.commands.end(), "FLOOD\r\n") == 1;
       },
       ""},
  };
  int ended = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto first = std::make_unique<Client>(port_);
    first->SmallReceiveBuffer();
    ASSERT_EQ(first->Lines(1), "220 ready\r\n");
    first->Send(c.lines);
    first->ShutdownSending();
    ASSERT_TRUE(WaitFor(c.underWay));
    Client second(port_);
    EXPECT_EQ(second.Lines(1), "421 too many\r\n");
    EXPECT_TRUE(second.ClosedByServer());
    proto_.Release();
    if (!c.answers.empty()) {
      bool reset = false;
      EXPECT_EQ(first->UntilClosed(reset), c.answers);
      EXPECT_FALSE(reset);
    }
    first.reset();
    ++ended;
    ASSERT_TRUE(WaitFor([&] { return proto_.closed == ended; }));
    Client third(port_);
    EXPECT_EQ(third.Lines(1), "220 ready\r\n");
    third.Send("QUIT\r\n");
    EXPECT_EQ(third.Lines(1), "221 bye\r\n");
    ++ended;
    ASSERT_TRUE(WaitFor([&] { return proto_.closed == ended; }));
  }
}

// This process out of descriptors, the server's and its clients' alike:
// its limit lowered to a few above those open, and those few taken. Given
// back (and the limit as it was) at the end.
class FewDescriptors {
 public:
  FewDescriptors() {
    getrlimit(RLIMIT_NOFILE, &was_);
    const auto open = static_cast<rlim_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                         std::filesystem::directory_iterator{}));
    rlimit low = was_;
    low.rlim_cur = open + 16;
    setrlimit(RLIMIT_NOFILE, &low);
    for (;;) {
      platform::UniqueFd fd = platform::OpenFile("/dev/null", O_RDONLY);
      if (!fd) break;
      taken_.push_back(std::move(fd));
    }
  }
  ~FewDescriptors() {
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &was_);
  }
  // Gives back `n` of those taken; false when that many were not held.
  bool Give(size_t n) {
    if (taken_.size() < n) return false;
    taken_.resize(taken_.size() - n);
    return true;
  }
  void GiveAll() { taken_.clear(); }

 private:
  rlimit was_{};
  std::vector<platform::UniqueFd> taken_;
};

// Out of descriptors, a client is told to come back and closed, never
// left waiting for a greeting; the failed accepts are logged now and then,
// not once per try; and once there is room, clients are served again.
TEST_P(ConnServerTest, AtItsDescriptorLimitClientsAreToldToComeBackUntilThereIsRoom) {
  ConnServerOptions o;
  o.overloadGreeting = "421 not now\r\n";
  // With a loop per worker, two loops for the connections: the client that
  // takes the last descriptor is served on one, the next is placed on the
  // other, which has served nobody yet.
  o.workers = 3;
  Start(o);
  // The log's file is open before the descriptors run out, as a running
  // service's is.
  WriteLogLine(1, 0, "SYSTEM", nullptr, "***", "descriptors run out\r\n", -1, "s", nullptr, false);
  ServeOne();
  auto failures = [this] {
    int lines = 0;
    for (const auto& f : std::filesystem::directory_iterator(home_ / "log")) {
      std::string text;
      platform::ReadFile(f.path().string(), text);
      for (size_t at = 0; (at = text.find("Accept failed", at)) != std::string::npos; ++at) ++lines;
    }
    return lines;
  };
  // The clients' sockets are made before the descriptors run out: a
  // client taking a descriptor meanwhile would race the server for it.
  constexpr int kTries = 40;
  std::vector<Client> clients(kTries + 1);
  FewDescriptors few;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(few.Give(1));
  ASSERT_TRUE(clients[0].Connect(port_));
  ASSERT_EQ(clients[0].Lines(1), "220 ready\r\n");
  for (int i = 1; i <= kTries; ++i) {
    Client& c = clients[i];
    ASSERT_TRUE(c.Connect(port_)) << i;
    ASSERT_EQ(c.Lines(1), "421 not now\r\n") << i;
    ASSERT_TRUE(c.ClosedByServer()) << i;
  }
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::steady_clock::now() - started);
  few.GiveAll();
  clients.clear();
  // A client turned away while the room came back may still be told to
  // come back: the next is greeted.
  EXPECT_TRUE(WaitFor([&] { return Client(port_).Lines(1) == "220 ready\r\n"; }));
  // A line at the first failure, and at most one a minute after it.
  EXPECT_TRUE(WaitFor([&] { return failures() > 0; }));
  EXPECT_LE(failures(), 1 + minutes.count()) << "logged per try";
}

// A client accepted while the firewall rules cannot be read for want of
// descriptors is told to come back, not refused (an SMTP client refused
// gives up on its mail).
TEST_P(ConnServerTest, AClientWhoseRulesCannotBeReadForWantOfDescriptorsIsToldToComeBack) {
  ConnServerOptions o;
  o.overloadGreeting = "421 not now\r\n";
  Start(o);
  ServeOne();
  // Rules the next client's check reads anew.
  ASSERT_EQ(mkdir((home_ / "config").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFirewallRules({}));
  const int opened = proto_.opened;
  Client c;
  FewDescriptors few;
  // Room for the server to accept the client; none to read the rules.
  ASSERT_TRUE(few.Give(1));
  ASSERT_TRUE(c.Connect(port_));
  EXPECT_EQ(c.Lines(1), "421 not now\r\n");
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_EQ(proto_.opened, opened);
  few.GiveAll();
  Client after(port_);
  EXPECT_EQ(after.Lines(1), "220 ready\r\n");
}

TEST(ConnServerLimitsTest, TheDescriptorLimitIsRaisedToTheHardLimit) {
  ASSERT_TRUE(RaiseOpenFileLimit());
  rlimit r{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &r), 0);
  EXPECT_EQ(r.rlim_cur, r.rlim_max);
}

// Each connection's own timer also covers a write the client does not
// take: a client that stops reading our replies is closed like a silent one.
TEST_P(ConnServerTest, AClientThatStopsReadingIsClosedToo) {
  ConnServerOptions o;
  o.idleTimeoutSeconds = 1;
  Start(o);
  Client silent(port_), stalled(port_);
  stalled.SmallReceiveBuffer();
  ASSERT_EQ(silent.Lines(1), "220 ready\r\n");
  ASSERT_EQ(stalled.Lines(1), "220 ready\r\n");
  stalled.Send("FLOOD\r\n");
  // Both go without the test reading a byte of the flood.
  EXPECT_TRUE(WaitFor([&] { return proto_.closed == 2; }));
  EXPECT_EQ(proto_.graceful, 0);
  EXPECT_TRUE(silent.ClosedByServer());
  EXPECT_TRUE(stalled.ClosedByServer());
  Client next(port_);
  EXPECT_EQ(next.Lines(1), "220 ready\r\n");
}

TEST_P(ConnServerTest, ReplyFileIsStreamedAfterTheReplyText) {
  proto_.filePath = home_ / "file.txt";
  tavrin_test::WriteTestFile(proto_.filePath, "xxbody line\r\n.\r\n");
  Start();
  Client c(port_);
  ASSERT_EQ(c.Lines(1), "220 ready\r\n");
  c.Send("FILE\r\n");
  EXPECT_EQ(c.Lines(3), "+OK file\r\nbody line\r\n.\r\n");
  c.Send("AFTER\r\n");
  EXPECT_EQ(c.Lines(1), "250 AFTER\r\n");
}

TEST_P(ConnServerTest, ShutdownEndsEverySessionAndTheAcceptLoop) {
  Start();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<Client>(port_));
    ASSERT_EQ(clients.back()->Lines(1), "220 ready\r\n");
  }
  clients[0]->Send("DATA\r\n");
  ASSERT_EQ(clients[0]->Lines(1), "354 go\r\n");
  EXPECT_EQ(server_->ConnectionCount(), 5u);
  server_->Shutdown();
  loop_.join();
  EXPECT_EQ(proto_.opened, 5);
  EXPECT_EQ(proto_.closed, 5);
  EXPECT_EQ(server_->ConnectionCount(), 0u);
  for (auto& c : clients) EXPECT_TRUE(c->ClosedByServer());
}

// A port whose clients either wait for a banner or speak first: the
// silent one is greeted once the wait is over, the talking one is answered
// without a greeting, and neither holds up the other's accept.
TEST_P(ConnServerTest, SpeakFirstWaitTellsTalkingClientsFromWaitingOnes) {
  ConnServerOptions o;
  o.speakFirstWaitMs = 300;
  Start(o);
  std::unique_ptr<Client> talker = ClientThrough([](Client& c) {
    c.Send("HELLO\r\n");
    return c.Lines(1) == "250 HELLO\r\n";
  });
  EXPECT_TRUE(talker);
  Client waiter(port_);
  EXPECT_EQ(waiter.Lines(1), "220 ready\r\n");
  waiter.Send("NEXT\r\n");
  EXPECT_EQ(waiter.Lines(1), "250 NEXT\r\n");
  EXPECT_EQ(proto_.spokeFirst, 1);
}

// A protocol's own framing: here a request is every complete line that has
// arrived, cut at the last CRLF, as one command.
TEST_P(ConnServerTest, ProtocolFramingCutsRequests) {
  ConnServerOptions o;
  o.frameRequest = [](std::string_view pending) -> size_t {
    size_t last = pending.rfind("\r\n");
    return last == std::string_view::npos ? 0 : last + 2;
  };
  o.maxLine = 64;
  Start(o);
  Client c(port_);
  ASSERT_EQ(c.Lines(1), "220 ready\r\n");
  c.Send("ONE\r\nTW");
  EXPECT_EQ(c.Lines(1), "250 ONE\r\n");
  c.Send("O\r\nTHREE\r\n");
  EXPECT_EQ(c.Lines(2), "250 TWO\r\nTHREE\r\n");
  c.Send(std::string(70, 'x'));
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_P(ConnServerTest, TrailerFollowsTheFileOrTheText) {
  proto_.filePath = home_ / "file.txt";
  tavrin_test::WriteTestFile(proto_.filePath, "a|1\r\nb|2");
  Start();
  Client c(port_);
  ASSERT_EQ(c.Lines(1), "220 ready\r\n");
  c.Send("STREAM\r\n");
  EXPECT_EQ(c.Lines(3), "a|1\r\nb|2\r\n.\r\n");
  c.Send("NOSTREAM\r\n");
  EXPECT_EQ(c.Lines(2), "\r\n.\r\n");
}

// A paused reply holds no worker: with one worker another client is served
// meanwhile, and a shutdown does not wait for the pause to end.
TEST_P(ConnServerTest, PausedReplyHoldsNoWorkerAndShutdownCutsItShort) {
  ConnServerOptions o;
  o.workers = 1;
  Start(o);
  Client slow(port_), other(port_);
  ASSERT_EQ(slow.Lines(1), "220 ready\r\n");
  ASSERT_EQ(other.Lines(1), "220 ready\r\n");
  auto begin = std::chrono::steady_clock::now();
  slow.Send("PAUSE 200\r\n");
  EXPECT_EQ(slow.Lines(1), "535 later\r\n");
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));

  slow.Send("PAUSE 3600000\r\n");
  other.Send("STILL\r\n");
  EXPECT_EQ(other.Lines(1), "250 STILL\r\n");
  server_->Shutdown();
  loop_.join();
  EXPECT_TRUE(slow.ClosedByServer());
  EXPECT_EQ(proto_.closed, 2);
}

// A session that blocks its worker (a slow database, a long search) holds
// up neither the accepts nor a client served elsewhere.
TEST_P(ConnServerTest, ABlockedSessionHoldsUpOnlyItsOwnWorker) {
  ConnServerOptions o;
  o.workers = 3;
  Start(o);
  auto release = [this] {
    {
      std::lock_guard<std::mutex> lock(proto_.mutex);
      proto_.released = true;
    }
    proto_.releasedChanged.notify_all();
  };
  struct Releaser {
    std::function<void()> f;
    ~Releaser() { f(); }
  } releaseAtTheEnd{release};  // a failed check must not leave the worker held
  Client blocked(port_);
  ASSERT_EQ(blocked.Lines(1), "220 ready\r\n");
  blocked.Send("BLOCK\r\n");
  ASSERT_TRUE(WaitFor([&] { return proto_.blocked.load() == 1; }));
  Client other(port_);
  EXPECT_EQ(other.Lines(1), "220 ready\r\n");
  other.Send("STILL\r\n");
  EXPECT_EQ(other.Lines(1), "250 STILL\r\n");
  release();
  EXPECT_EQ(blocked.Lines(1), "250 released\r\n");
}

// Work that waits (a user database locked by a maintenance tool) holds up
// no other connection: with more of it than may run at once, and a waiting
// session on every loop, every other session is answered and a new client
// is greeted; released, each waiting session gets its answer.
TEST_P(ConnServerTest, WorkThatWaitsHoldsUpNoOtherConnection) {
  ConnServerOptions o;
  o.workers = 3;      // two connection loops with a loop per worker
  o.waitingWork = 1;  // the second work waits for the first
  Start(o);
  struct Releaser {
    EchoProtocol& p;
    ~Releaser() { p.Release(); }
  } releaseAtTheEnd{proto_};  // a failed check must not leave the work waiting
  // New clients go to the loop with the fewest: the waiting ones take one
  // loop each, the others join them.
  std::vector<std::unique_ptr<Client>> waiting, others;
  for (auto* group : {&waiting, &others}) {
    for (int i = 0; i < 2; ++i) {
      group->push_back(std::make_unique<Client>(port_));
      ASSERT_EQ(group->back()->Lines(1), "220 ready\r\n");
    }
  }
  for (auto& c : waiting) c->Send("WAIT\r\n");
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(proto_.mutex);
    return std::count(proto_.commands.begin(), proto_.commands.end(), "WAIT\r\n") == 2;
  }));
  ASSERT_TRUE(WaitFor([&] { return proto_.waiting == 1; }));
  for (auto& c : others) {
    c->Send("STILL\r\n");
    EXPECT_EQ(c->Lines(1), "250 STILL\r\n");
  }
  Client late(port_);
  EXPECT_EQ(late.Lines(1), "220 ready\r\n");
  late.Send("STILL\r\n");
  EXPECT_EQ(late.Lines(1), "250 STILL\r\n");
  EXPECT_EQ(proto_.waiting, 1) << "one work at a time";
  proto_.Release();
  for (auto& c : waiting) EXPECT_EQ(c->Lines(1), "250 waited\r\n");
}

// Work that waits for something another connection holds, pausing between
// its tries, holds no thread for work meanwhile: with one such thread, the
// other connection's work runs and lets it go on.
TEST_P(ConnServerTest, WorkThatPausesBetweenTriesHoldsNoThreadForWork) {
  ConnServerOptions o;
  o.workers = 2;
  o.waitingWork = 1;
  Start(o);
  struct Releaser {
    EchoProtocol& p;
    ~Releaser() { p.Release(); }
  } releaseAtTheEnd{proto_};  // a failed check must not leave the work waiting
  Client parked(port_), other(port_);
  ASSERT_EQ(parked.Lines(1), "220 ready\r\n");
  ASSERT_EQ(other.Lines(1), "220 ready\r\n");
  parked.Send("PARK\r\n");
  ASSERT_TRUE(WaitFor([&] { return proto_.parked >= 2; }));
  other.Send("RELEASE\r\n");
  EXPECT_EQ(other.Lines(1), "250 released\r\n");
  EXPECT_EQ(parked.Lines(1), "250 parked\r\n");
}

// Answers kept back for commands sent together go out before the answer of
// the work among them, and what follows it is answered after it.
TEST_P(ConnServerTest, AnswersAroundWorkKeepTheirOrder) {
  proto_.Release();
  Start();
  Client c(port_);
  ASSERT_EQ(c.Lines(1), "220 ready\r\n");
  c.Send("ONE\r\nTWO\r\nWAIT\r\nTHREE\r\n");
  EXPECT_EQ(c.Lines(4), "250 ONE\r\n250 TWO\r\n250 waited\r\n250 THREE\r\n");
  c.Send("WAIT\r\n");
  EXPECT_EQ(c.Lines(1), "250 waited\r\n");
}

// The shutdown ends a connection whose work is under way once the work has
// ended; its session's Close runs once.
TEST_P(ConnServerTest, ShutdownWaitsForWorkUnderWay) {
  Start();
  Client c(port_), other(port_);
  ASSERT_EQ(c.Lines(1), "220 ready\r\n");
  ASSERT_EQ(other.Lines(1), "220 ready\r\n");
  c.Send("WAIT\r\n");
  ASSERT_TRUE(WaitFor([&] { return proto_.waiting == 1; }));
  std::thread stopper([this] { server_->Shutdown(); });
  EXPECT_TRUE(other.ClosedByServer());
  proto_.Release();
  stopper.join();
  loop_.join();
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_EQ(proto_.closed, 2);
}

// How many of the server's ends of its connections on `port` its clients
// closed while the server has not closed them (TCP's CLOSE_WAIT).
int ClosedByClientOnly(int port) {
  int count = 0;
  FILE* f = fopen("/proc/net/tcp", "r");
  if (f == nullptr) return -1;
  char line[512];
  while (fgets(line, sizeof line, f) != nullptr) {
    unsigned local = 0, state = 0;
    if (sscanf(line, " %*d: %*x:%x %*x:%*x %x", &local, &state) == 2 && static_cast<int>(local) == port &&
        state == 0x08)
      ++count;
  }
  fclose(f);
  return count;
}

// The descriptors this process holds open.
int OpenDescriptors() {
  return static_cast<int>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                        std::filesystem::directory_iterator{}));
}

// A client that resets its connection while nothing is read from it - its
// answer held back (a failed login's pause), its work waiting (a locked
// user table) or pausing between tries - can be answered no more: its
// connection is closed once that wait has lasted, not when the pause or the
// work ends, so clients that gave up do not hold the service's descriptors;
// a session whose work is under way ends once the work has. (With one
// shared loop a work runs in place, on the connection's strand: its
// client's reset is seen when it ends.)
TEST_P(ConnServerTest, AClientThatResetsDuringALastingWaitIsLetGo) {
  Start();
  struct Releaser {
    EchoProtocol& p;
    ~Releaser() { p.Release(); }
  } releaseAtTheEnd{proto_};  // a failed check must not leave the work waiting
  const struct {
    const char* command;
    std::function<bool()> reached;
    bool work;  // its work is under way when the client resets
  } kStates[] = {
      {"PAUSE 3600000", [this] { return !proto_.commands.empty() && proto_.commands.back() == "PAUSE 3600000\r\n"; },
       false},
      {"PARK", [this] { return proto_.parked >= 1; }, false},
      {"WAIT", [this] { return proto_.waiting == 1; }, true},  // holds the one thread for work
  };
  for (const auto& state : kStates) {
    SCOPED_TRACE(state.command);
    if (state.work && !GetParam()) continue;
    const int closed = proto_.closed;
    const int descriptors = OpenDescriptors();
    {
      std::unique_ptr<Client> c = ClientWaitingFor(state.command, state.reached);
      ASSERT_NE(c, nullptr);
      c->ResetOnClose();
    }
    EXPECT_TRUE(WaitFor([&] { return OpenDescriptors() == descriptors; })) << "the server kept its end";
    if (state.work) {
      EXPECT_EQ(proto_.closed, closed) << "the session ended under its work";
    } else {
      // Its session ends too (it may just after the socket): the next
      // state counts from there.
      EXPECT_TRUE(WaitFor([&] { return proto_.closed == closed + 1; })) << "the session did not end";
    }
  }
  proto_.Release();
  const int clients = GetParam() ? 3 : 2;
  EXPECT_TRUE(WaitFor([&] { return proto_.closed == clients && server_->ConnectionCount() == 0; }));
  EXPECT_EQ(proto_.closed, clients);
}

// A client that closes while its answer is held back or its work is under
// way cannot be told from one that only shut its sending side and waits
// for that answer: it is answered when the answer is due, and then its
// connection ends - none is left half open on the server's side.
TEST_P(ConnServerTest, AClientThatClosesDuringAWaitIsClosedOnceItsAnswerIsDue) {
  ConnServerOptions o;
  o.workers = 3;
  o.waitingWork = 2;  // the waiting work and the parked one at once
  Start(o);
  struct Releaser {
    EchoProtocol& p;
    ~Releaser() { p.Release(); }
  } releaseAtTheEnd{proto_};
  const struct {
    const char* command;
    std::function<bool()> reached;
  } kStates[] = {
      {"PAUSE 2000", [this] { return !proto_.commands.empty() && proto_.commands.back() == "PAUSE 2000\r\n"; }},
      {"PARK", [this] { return proto_.parked >= 1; }},
      {"WAIT", [this] { return proto_.waiting == 1; }},
  };
  for (const auto& state : kStates) {
    SCOPED_TRACE(state.command);
    ASSERT_NE(ClientWaitingFor(state.command, state.reached), nullptr);  // and closed at once
  }
  proto_.Release();
  EXPECT_TRUE(WaitFor([&] { return proto_.closed == 3 && server_->ConnectionCount() == 0; }));
  EXPECT_EQ(ClosedByClientOnly(port_), 0) << "the server kept its end";
}

// A client that writes all its lines and then shuts its sending side (a
// script piping its commands into the connection) reads every answer, and
// then the server's graceful close: lines answered at once, after work,
// after a pause, behind a wait long enough to have the client's close
// watched, after a data phase, and an answer larger than the socket's
// buffers, which an abortive close would cut.
TEST_P(ConnServerTest, AClientThatShutsItsSendingSideIsAnsweredInFull) {
  proto_.Release();  // WAIT and PARK end at once
  Start();
  const std::string flood = std::string(8 << 20, 'x') + "\r\n";
  const struct {
    const char* name;
    std::string lines;
    std::string answers;
  } kCases[] = {
      {"plain lines", "ONE\r\nTWO\r\n", "250 ONE\r\n250 TWO\r\n"},
      {"work", "WAIT\r\nWAIT\r\nTHREE\r\n", "250 waited\r\n250 waited\r\n250 THREE\r\n"},
      {"the last line's work", "FOUR\r\nPARK\r\n", "250 FOUR\r\n250 parked\r\n"},
      {"a short pause", "PAUSE 20\r\nFIVE\r\n", "535 later\r\n250 FIVE\r\n"},
      {"a lasting pause", "PAUSE 3000\r\nSIX\r\n", "535 later\r\n250 SIX\r\n"},
      // Nothing follows the line under way: its client is still there all
      // the same, waiting for the one answer.
      {"the last line's lasting pause", "ONE\r\nPAUSE 3000\r\n", "250 ONE\r\n535 later\r\n"},
      {"the last line's lasting work", "LONGWORK 3000\r\n", "250 worked\r\n"},
      {"a data phase", "DATA\r\nbody\r\n.\r\nSEVEN\r\n", "354 go\r\n250 accepted\r\n250 SEVEN\r\n"},
      {"a large answer", "FLOOD\r\n", flood},
  };
  int ended = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Client client(port_);
    ASSERT_EQ(client.Lines(1), "220 ready\r\n");
    client.Send(c.lines);
    client.ShutdownSending();
    bool reset = false;
    const std::string got = client.UntilClosed(reset);
    EXPECT_EQ(got.size(), c.answers.size());
    EXPECT_TRUE(got == c.answers) << got.substr(0, 200);
    EXPECT_FALSE(reset) << "closed abortively";
    ++ended;
    EXPECT_TRUE(WaitFor([&] { return proto_.closed == ended; }));
    EXPECT_EQ(proto_.graceful, ended);
  }
}

INSTANTIATE_TEST_SUITE_P(Loops, ConnServerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "LoopPerWorker" : "SharedLoop";
                         });

}  // namespace
