#include "win95/shell_server.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "common/firewall.h"
#include "common/settings.h"
#include "platform/files.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace {

// Greets an allowed client, refuses another.
struct GreetingProtocol : ConnProtocol {
  struct Session : ConnSession {
    void Command(ConnectionContext&, std::string_view, ConnReply& reply) override { reply.text = "250 ok\r\n"; }
    bool Data(ConnectionContext&, const char*, size_t length, size_t& consumed, ConnReply&) override {
      consumed = length;
      return true;
    }
    void Close(ConnectionContext&, bool) override {}
  };
  int opened = 0;
  std::unique_ptr<ConnSession> Open(ConnectionContext&, bool allowed, ConnReply& greeting) override {
    ++opened;
    greeting.text = allowed ? "220 ready\r\n" : "550 Permission denied\r\n";
    return std::make_unique<Session>();
  }
};

// A client of the server on this thread: what it is sent is read while the
// server's notifications run.
class Client {
 public:
  explicit Client(int32_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes the handshake before the server accepts.
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                 ::fcntl(fd_, F_SETFL, O_NONBLOCK) == 0;
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }
  // Reads until `text` holds a line; false when none came.
  bool Line() {
    return tavrin_test::WaitUntil([this] {
      Read();
      return text.find("\r\n") != std::string::npos || closed;
    }) && text.find("\r\n") != std::string::npos;
  }
  bool Send(const std::string& lines) {
    return ::send(fd_, lines.data(), lines.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(lines.size());
  }
  // Shuts the sending side: the server reads the end of the input.
  void ShutdownSending() { ::shutdown(fd_, SHUT_WR); }
  // Reads until the server closes the connection; false when it did not.
  bool UntilClosed() {
    return tavrin_test::WaitUntil([this] {
      Read();
      return closed;
    });
  }

  std::string text;
  bool closed = false;
  bool reset = false;  // closed abortively, which may have cut what was sent

 private:
  void Read() {
    QCoreApplication::processEvents();
    char buf[512];
    for (;;) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        text.append(buf, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      closed = true;
      reset = n < 0;
      return;
    }
  }

  int fd_ = -1;
  bool connected_ = false;
};

class ShellServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.ConfigPath = home_ / "config";
    g.LogPath = home_ / "log";
    g.LogLevel = 1;
    SetServerSettings(g);
  }
  void TearDown() override {
    platform::ClearFileFaultForTest();
    if (server_) server_->Shutdown();
    server_.reset();
    SetServerSettings(ServerSettingsBlock{});
  }
  void Start(const ConnServerOptions& o) {
    server_ = std::make_unique<ShellConnServer>(o, proto_, 8);
    std::string err;
    ASSERT_TRUE(server_->Listen("", &err)) << err;
  }

  tavrin_test::TempHome home_;
  GreetingProtocol proto_;
  std::unique_ptr<ShellConnServer> server_;
};

// A client accepted while the firewall rules cannot be read for want of
// descriptors is told to come back, as the services' listener tells it,
// not refused (a mail client refused gives up for good).
TEST_F(ShellServerTest, AClientWhoseRulesCannotBeReadForWantOfDescriptorsIsToldToComeBack) {
  ConnServerOptions o;
  o.bindAddress = "127.0.0.1";
  o.firewallService = FwSmtp;
  o.overloadGreeting = "421 not now\r\n";
  Start(o);
  // Rules the next client's check reads anew.
  ASSERT_EQ(mkdir((home_ / "config").c_str(), 0755), 0);
  ASSERT_TRUE(WriteFirewallRules({}));
  platform::SetFileFaultForTest(platform::FileFault::Open, EMFILE, 0, "firewall.dat");
  {
    Client c(server_->port());
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.Line());
    EXPECT_EQ(c.text, "421 not now\r\n");
    EXPECT_TRUE(c.UntilClosed());
    EXPECT_EQ(c.text, "421 not now\r\n");
  }
  EXPECT_EQ(proto_.opened, 0);
  // With the rules readable again, the next client is served.
  Client after(server_->port());
  ASSERT_TRUE(after.connected());
  ASSERT_TRUE(after.Line());
  EXPECT_EQ(after.text, "220 ready\r\n");
  EXPECT_EQ(proto_.opened, 1);
}

// A client that writes its lines and then shuts its sending side (a script
// piping its commands in) reads every answer and then a graceful close.
TEST_F(ShellServerTest, AClientThatShutsItsSendingSideIsAnsweredAndClosedGracefully) {
  ConnServerOptions o;
  o.bindAddress = "127.0.0.1";
  Start(o);
  Client c(server_->port());
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.Line());
  ASSERT_TRUE(c.Send("ONE\r\nTWO\r\n"));
  c.ShutdownSending();
  EXPECT_TRUE(c.UntilClosed());
  EXPECT_FALSE(c.reset) << "closed abortively";
  EXPECT_EQ(c.text, "220 ready\r\n250 ok\r\n250 ok\r\n");
}

}  // namespace
