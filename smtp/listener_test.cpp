// The SMTP listener over real loopback sockets: greeting and refusal, the
// route queue of a connecting host, deny-telnet, and the stop that delivers
// what open sessions accepted.
#include "smtp/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "common/connserver.h"
#include "common/eventlog.h"
#include "common/firewall.h"
#include "platform/suite_version.h"
#include "smtp/session_hooks.h"
#include "smtp/session_testkit.h"
#include "smtp/timers.h"
#include "tests/support/wait_until.h"

namespace {

// A blocking loopback client. A failed connect or send is recorded as a test failure but does not
// end the test; the next Line then returns "".
class Peer {
 public:
  explicit Peer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Peer() { close(fd_); }
  // With MSG_NOSIGNAL, writing to a connection the server has closed fails this expectation;
  // without it, SIGPIPE could end the whole test program.
  void Send(const std::string& s) { EXPECT_EQ(send(fd_, s.data(), s.size(), MSG_NOSIGNAL), (ssize_t)s.size()); }
  // One reply line, "" when the server closed (at once) or nothing came in
  // a minute (a server that never answers, however slow the machine).
  std::string Line() {
    std::string out;
    // Reading one byte at a time stops exactly after CRLF, so a following reply stays in the
    // socket for the next call. A line cut off before its CRLF is dropped and reported as "".
    while (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) {
      pollfd p{fd_, POLLIN, 0};
      char c;
      if (poll(&p, 1, 60000) <= 0 || recv(fd_, &c, 1, 0) != 1) return "";
      out += c;
    }
    return out;
  }

 private:
  int fd_ = -1;
};

class ListenerTest : public smtp_test::SmtpTest {
 protected:
  // Port 0 lets the system pick a free port. Apply comes before CreateCompletionPort because the
  // port's options are taken from the settings at that moment. The accept loop blocks until the
  // listener is stopped, so it gets its own thread.
  void StartListener() {
    smtp_.Port = 0;
    Apply();
    port_ = CreateCompletionPort();
    ASSERT_NE(port_, nullptr);
    ASSERT_EQ(SmtpListen(*port_), 0);
    loop_ = std::thread([this] { SmtpAcceptLoop(*port_); });
  }
  // The order matters: closing the listening socket makes the accept loop return, and the join
  // ensures that nothing uses the port when it is freed. The move leaves port_ null, so TearDown
  // may call this again after a test has stopped the listener itself.
  void StopListener() {
    if (!port_) return;
    StopSmtpListener(*port_);
    loop_.join();
    ShutdownCompletionPort(std::move(port_));
  }
  void TearDown() override {
    // The listener stops first, so no connection is still being served while the shared state
    // below is reset for the next test.
    StopListener();
    SmtpState().ServiceStopping.store(false);
    SetSmtpRouteReleaser(nullptr);
    smtp_test::SmtpTest::TearDown();
  }
  // The port the system chose, not the configured 0; valid only while the listener runs, since
  // port_ is null afterwards.
  int Port() { return port_->port(); }

  std::unique_ptr<ConnServer> port_;
  std::thread loop_;
};

TEST_F(ListenerTest, GreetsAndAnswersCommands) {
  StartListener();
  Peer c(Port());
  // The date compares exactly because the test's clock stands still.
  EXPECT_EQ(c.Line(), "220 TAVRIN SMTP-Server (v" + std::string(kSuiteVersion) + " linux) for Windows NT ready at " +
                          std::string(FormatLocalDate()) + "\r\n");
  // A command split over two sends must be joined and answered once, when its CRLF arrives.
  c.Send("HE");
  c.Send("LO client.test\r\n");
  EXPECT_EQ(c.Line(), "250 mail.test Hello 127.0.0.1\r\n");
  c.Send("QUIT\r\n");
  EXPECT_EQ(c.Line(), "221 127.0.0.1 closing connection\r\n");
  EXPECT_EQ(c.Line(), "");
  // Each command and reply is logged before the reply is handed over, so the log can be read
  // without waiting.
  std::string log = Read(LogFilePath("s", platform::Now()));
  EXPECT_NE(log.find("--> HELO client.test"), std::string::npos);
  EXPECT_NE(log.find("<-- 250 mail.test Hello 127.0.0.1"), std::string::npos);
}

TEST_F(ListenerTest, RefusedHostGetsPermissionDeniedAndStillReleasesItsRouteQueue) {
  std::mutex m;
  std::string released;
  SetSmtpRouteReleaser([&](const std::string& name) {
    std::lock_guard<std::mutex> lock(m);
    released = name;
  });
  ROUTESTRUCT r{};
  r.Type = RouteTypeHost;
  CopyBounded(r.Name, "hostq", sizeof r.Name);
  CopyBounded(r.Destination, "127.0.0.1", sizeof r.Destination);
  r.Flags = RouteFlagWaitConnect;
  AddRoute(r);
  FIREWALLSTRUCT deny;
  deny.flags = FwSmtp | FwDeny;
  deny.ip = "127.0.0.1";
  deny.mask = "255.255.255.255";
  ASSERT_TRUE(WriteFirewallRules({deny}));
  StartListener();
  Peer c(Port());
  EXPECT_EQ(c.Line(), "550 Permission denied\r\n");
  EXPECT_EQ(c.Line(), "");
  // The releaser runs on a server thread, hence the lock. The release is started before the
  // refusal text is set, so no wait follows reading it.
  std::lock_guard<std::mutex> lock(m);
  EXPECT_EQ(released, "hostq");
}

TEST_F(ListenerTest, DenyTelnetAnswersEachKeystroke) {
  server_.Flags |= SysFlagDenyTelnet;
  StartListener();
  Peer c(Port());
  ASSERT_EQ(c.Line().substr(0, 4), "220 ");
  // No CRLF is sent: with the flag set, the single read "H" counts as a whole command.
  c.Send("H");
  EXPECT_EQ(c.Line(), "501 Syntax Error\r\n");
}

// Delivered off the session's thread: by the time the stop returns at the
// latest, with the connection still open.
TEST_F(ListenerTest, StopDeliversAMessageAcceptedOnAnOpenConnection) {
  AddDomain("mail.test");
  AddUser("joe", "mail.test", "joe");
  StartListener();
  Peer c(Port());
  ASSERT_EQ(c.Line().substr(0, 4), "220 ");
  for (const char* cmd : {"HELO client.test\r\n", "MAIL FROM:<a@else.test>\r\n", "RCPT TO:<joe@mail.test>\r\n"}) {
    c.Send(cmd);
    ASSERT_EQ(c.Line().substr(0, 4), "250 ");
  }
  c.Send("DATA\r\n");
  ASSERT_EQ(c.Line().substr(0, 4), "354 ");
  c.Send("Subject: pending\r\n\r\nbody\r\n.\r\n");
  ASSERT_EQ(c.Line().substr(0, 4), "250 ");
  // The stop closes the session, which hands over what it accepted, and then waits for background
  // deliveries, so the mailbox is checked without polling.
  StopListener();
  ASSERT_EQ(Files("joe", "*.in").size(), 1u);
  EXPECT_NE(Read(Files("joe", "*.in")[0]).find("Subject: pending"), std::string::npos);
}

// Accepted messages are delivered while the client goes on over the same
// connection: the second is answered before anything waits for the first.
TEST_F(ListenerTest, MessagesAreDeliveredWhileTheConnectionStaysOpen) {
  AddDomain("mail.test");
  AddUser("joe", "mail.test", "joe");
  StartListener();
  Peer c(Port());
  ASSERT_EQ(c.Line().substr(0, 4), "220 ");
  c.Send("HELO client.test\r\n");
  ASSERT_EQ(c.Line().substr(0, 4), "250 ");
  for (const char* subject : {"one", "two"}) {
    for (const char* cmd : {"MAIL FROM:<a@else.test>\r\n", "RCPT TO:<joe@mail.test>\r\n"}) {
      c.Send(cmd);
      ASSERT_EQ(c.Line().substr(0, 4), "250 ");
    }
    c.Send("DATA\r\n");
    ASSERT_EQ(c.Line().substr(0, 4), "354 ");
    c.Send(std::string("Subject: ") + subject + "\r\n\r\nbody\r\n.\r\n");
    ASSERT_EQ(c.Line().substr(0, 4), "250 ");
  }
  // The 250 after the data confirms acceptance only; the mailbox files are written by the delivery
  // lanes, so their number has to be waited for.
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return Files("joe", "*.in").size() == 2; }));
  c.Send("NOOP\r\n");
  EXPECT_EQ(c.Line().substr(0, 4), "250 ");
}

}  // namespace
