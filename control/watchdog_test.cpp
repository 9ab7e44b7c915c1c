// The watchdog against scripted peers on loopback, with the service layer
// replaced by a recording fake.
#include "control/watchdog.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/service_control.h"
#include "common/settings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_home.h"

namespace {

// Accepts one client, greets it, reads one line and answers it.
class ScriptedPeer {
 public:
  ScriptedPeer(std::string greeting, std::string answer)
      : sock_(tavrin_test::LoopbackSocket::Listening()), greeting_(std::move(greeting)), answer_(std::move(answer)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedPeer() {
    sock_.Close();  // ends an accept that never came
    thread_.join();
  }
  int port() const { return sock_.port(); }
  std::string asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  void Serve() {
    pollfd p{sock_.fd(), POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return;
    int c = accept(sock_.fd(), nullptr, nullptr);
    if (c < 0) return;
    send(c, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
    std::string got;
    char buf[256];
    while (got.find("\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 60000) <= 0) break;
      ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      asked_ = got;
    }
    send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
    close(c);
  }

  tavrin_test::LoopbackSocket sock_;
  std::string greeting_, answer_;
  std::mutex mutex_;
  std::string asked_;
  std::thread thread_;
};

class WatchdogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g;
    g.LogPath = home_ / "log";
    g.LogLevel = 5;
    g.LocalAddressList = "127.0.0.1;10.1.2.3";
    g.CommandTimeout = 20;
    ASSERT_TRUE(platform::MakeDirs(g.LogPath));
    SetServerSettings(g);
    ops_.control = [this](int32_t service, int32_t action) {
      calls_.push_back(std::to_string(service) + ":" + std::to_string(action));
      if (action == ServiceStop) return SuiteStateStopPending;  // hangs in stop pending
      if (action == ServiceQuery) return SuiteStateRunning;
      if (action == ServiceStart) return SuiteStateRunning;
      return -1;
    };
    ops_.servicePid = [this](int32_t) { return kills_.empty() ? 4242 : 0; };
    ops_.kill = [this](int pid) {
      kills_.push_back(pid);
      return true;
    };
    ops_.pause = [](int64_t) {};
    ops_.connectWindowMs = 0;  // one connect attempt
    SetWatchdogOpsForTest(&ops_);
  }
  void TearDown() override {
    SetWatchdogOpsForTest(nullptr);
    SetServerSettings(ServerSettingsBlock());
  }
  void Ports(int smtp, int pop3, int imap4) {
    SmtpSettingsBlock s;
    s.Port = smtp;
    SetSmtpSettings(s);
    Pop3SettingsBlock p;
    p.Port = pop3;
    SetPop3Settings(p);
    Imap4SettingsBlock i;
    i.Port = imap4;
    SetImap4Settings(i);
  }
  std::string Log(const char* letter) {
    std::string text;
    platform::ReadFile(LogFilePath(letter, platform::Now()), text);
    return text;
  }

  tavrin_test::TempHome home_;
  WatchdogOps ops_;
  std::vector<std::string> calls_;
  std::vector<int> kills_;
};

TEST_F(WatchdogTest, HealthyServicesAreLeftAlone) {
  ScriptedPeer smtp("220 mail ready\r\n", "250 hello\r\n");
  ScriptedPeer imap4("* OK ready\r\n", "* CAPABILITY IMAP4rev1\r\n0001 OK\r\n");
  Ports(smtp.port(), 0, imap4.port());
  EXPECT_EQ(ProbeAndRestartService(WatchSmtp), 5);
  EXPECT_EQ(ProbeAndRestartService(WatchImap4), 5);
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(smtp.asked(), "HELO\r\n");
  EXPECT_EQ(imap4.asked(), "0001 CAPABILITY\r\n");
}

// A POP3 service that refuses HELO is stopped through the service layer;
// as it stays in stop pending, the process the layer reports is killed
// (that pid only), and it is started again.
TEST_F(WatchdogTest, WrongAnswerRestartsTheServiceThroughTheServiceLayer) {
  ScriptedPeer pop3("+OK POP3 ready\r\n", "-ERR no\r\n");
  Ports(0, pop3.port(), 0);
  EXPECT_EQ(ProbeAndRestartService(WatchPop3), 4);
  EXPECT_NE(Log("p").find("WATCHDOG"), std::string::npos);
  EXPECT_NE(Log("p").find("Trying to restart service (4)\r\n"), std::string::npos) << Log("p");
  std::vector<std::string> expected(5, "2:6");  // five stops
  expected.push_back("2:1");                    // still not stopped
  expected.push_back("2:5");                    // started, running at once
  EXPECT_EQ(calls_, expected);
  EXPECT_EQ(kills_, std::vector<int>{4242});
}

TEST_F(WatchdogTest, ServiceThatIsNotRunningFailsAtStageZeroWithTheConnectError) {
  // A port held by a socket that does not listen: connects are refused,
  // and no other process can take the port meanwhile.
  platform::UniqueFd held(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(held.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ASSERT_EQ(getsockname(held.get(), reinterpret_cast<sockaddr*>(&a), &len), 0);
  Ports(ntohs(a.sin_port), 0, 0);
  int error = 0;
  EXPECT_EQ(WatchdogProbe(WatchSmtp, &error), 0);
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_EQ(ProbeAndRestartService(WatchSmtp), 0);
  EXPECT_NE(Log("s").find("Trying to restart service (0/" + std::to_string(ECONNREFUSED) + ")"), std::string::npos)
      << Log("s");
}

TEST_F(WatchdogTest, WrongGreetingStopsAtStageTwo) {
  ScriptedPeer imap4("+OK not imap\r\n", "");
  Ports(0, 0, imap4.port());
  EXPECT_EQ(WatchdogProbe(WatchImap4, nullptr), 2);
}

// A probe that cannot bind its address is no verdict: nothing restarts.
TEST_F(WatchdogTest, UnboundProbeRestartsNothing) {
  ServerSettingsBlock g = *GetServerSettings();
  g.Flags |= SysFlagSpecialIp;
  g.UseSpecialIP = "192.0.2.77";  // not an address of this machine
  SetServerSettings(g);
  Ports(25, 0, 0);
  EXPECT_EQ(ProbeAndRestartService(WatchSmtp), -1);
  EXPECT_TRUE(calls_.empty());
}

}  // namespace
