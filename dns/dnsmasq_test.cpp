// The resolver against a real name server: dnsmasq on a free loopback port
// with MX and A records for a few test domains, started once for the suite
// and stopped by its process id.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/eventlog.h"
#include "common/settings.h"
#include "dns/dns_message.h"
#include "dns/dns_testkit.h"
#include "dns/mx_resolver.h"
#include "platform/clock.h"
#include "tests/support/temp_home.h"

extern char** environ;

using namespace dns_test;

namespace {

constexpr const char* kDnsmasq = "/usr/sbin/dnsmasq";

// True when something on 127.0.0.1:`port` answers a DNS question.
bool Answers(uint16_t port) {
  uint16_t mine = 0;
  int s = BindLoopbackUdp(mine);
  if (s < 0) return false;
  DnsQuestion q;
  q.id = 7;
  q.questionCount = 1;
  std::snprintf(q.name, sizeof q.name, "nomx.test");
  q.type = kDnsTypeA;
  q.qclass = kDnsClassIn;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  bool ok = false;
  if (SendDnsQuery(s, q, to)) {
    pollfd p{s, POLLIN, 0};
    ok = poll(&p, 1, 100) == 1;
  }
  close(s);
  return ok;
}

class Dnsmasq {
 public:
  // Starts dnsmasq in the foreground; false (with the reason in `error`)
  // when it does not answer within five seconds.
  bool Start(const std::string& dir, std::string& error) {
    if (access(kDnsmasq, X_OK) != 0) {
      error = std::string(kDnsmasq) + " is missing (Debian package dnsmasq-base)";
      return false;
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      uint16_t port = 0;
      int probe = BindLoopbackUdp(port);
      if (probe < 0) break;
      close(probe);
      std::vector<std::string> args = {
          kDnsmasq, "-k", "-C", "/dev/null", "--port=" + std::to_string(port),
          "--listen-address=127.0.0.1", "--bind-interfaces", "--no-resolv", "--no-hosts",
          "--local=/test/", "--log-facility=-", "--pid-file=" + dir + "/dnsmasq.pid",
          // Listed out of order on purpose: the resolver must sort.
          "--mx-host=remote.test,mx2.remote.test,20", "--mx-host=remote.test,mx1.remote.test,10",
          "--mx-host=remote.test,mx3.remote.test,30", "--host-record=mx1.remote.test,127.0.0.2",
          "--host-record=mx2.remote.test,127.0.0.3", "--host-record=mx3.remote.test,127.0.0.5",
          "--host-record=nomx.test,127.0.0.4"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
      std::string log = dir + "/dnsmasq.log";
      posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                       0600);
      posix_spawn_file_actions_adddup2(&actions, 1, 2);
      int rc = posix_spawn(&pid_, kDnsmasq, &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      if (rc != 0) {
        pid_ = -1;
        error = "cannot start dnsmasq";
        return false;
      }
      for (int i = 0; i < 50; ++i) {
        if (Answers(port)) {
          port_ = port;
          return true;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;  // the port was taken meanwhile: try another
        }
      }
      Stop();
    }
    error = "dnsmasq did not answer; see its log in the test directory";
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      usleep(10000);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

class DnsmasqTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/tavrin-dnsmasq-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = new std::string(tmpl);
    server_ = new Dnsmasq;
    error_ = new std::string;
    if (!server_->Start(*dir_, *error_)) return;
  }
  static void TearDownTestSuite() {
    if (server_ != nullptr) server_->Stop();
    if (dir_ != nullptr) {
      std::string dir = *dir_;
      unlink((dir + "/dnsmasq.log").c_str());
      unlink((dir + "/dnsmasq.pid").c_str());
      rmdir(dir.c_str());
    }
    delete server_;
    delete dir_;
    delete error_;
    server_ = nullptr;
    dir_ = nullptr;
    error_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(server_ != nullptr && server_->port() != 0) << (error_ ? *error_ : "no temp dir");
    ServerSettingsBlock b;
    b.LogPath = home_ / "log";
    b.LogLevel = 5;
    b.DnsTimeout = 3;
    b.HostName = "me.test";
    SetServerSettings(b);
    SmtpSettingsBlock s;
    s.DnsPort = server_->port();
    SetSmtpSettings(s);
  }
  void TearDown() override {
    SetServerSettings(ServerSettingsBlock());
    SetSmtpSettings(SmtpSettingsBlock());
  }
  void SetHostName(const char* name) {
    ServerSettingsBlock b = *GetServerSettings();
    b.HostName = name;
    SetServerSettings(b);
  }
  std::string LogText() {
    std::string path = LogFilePath("s", platform::Now());
    if (access(path.c_str(), R_OK) != 0) return "";
    return tavrin_test::ReadTestFile(path);
  }

  static Dnsmasq* server_;
  static std::string* dir_;
  static std::string* error_;
  tavrin_test::TempHome home_;
};

Dnsmasq* DnsmasqTest::server_ = nullptr;
std::string* DnsmasqTest::dir_ = nullptr;
std::string* DnsmasqTest::error_ = nullptr;

}  // namespace

TEST_F(DnsmasqTest, ExchangersComeBestFirst) {
  std::string hosts;
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "remote.test", hosts), 3);
  EXPECT_EQ(hosts, "mx1.remote.test mx2.remote.test mx3.remote.test");
  // Case of the question does not matter to the match of the reply.
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "Remote.TEST", hosts), 3);
  // A name server given by name is looked up first.
  EXPECT_EQ(QueryMxHosts("localhost", "remote.test", hosts), 3);
  EXPECT_EQ(hosts, "mx1.remote.test mx2.remote.test mx3.remote.test");
}

TEST_F(DnsmasqTest, ThisHostAndWorseExchangersAreLeftOut) {
  std::string hosts;
  SetHostName("MX2.remote.test");
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "remote.test", hosts), 1);
  EXPECT_EQ(hosts, "mx1.remote.test");
  SetHostName("mx1.remote.test");
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "remote.test", hosts), 0);
  EXPECT_EQ(hosts, "");
}

TEST_F(DnsmasqTest, DomainWithoutMxHasItsAddress) {
  std::string hosts = "stale", addresses;
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "nomx.test", hosts), 0);
  EXPECT_EQ(hosts, "");
  std::string log = LogText();
  EXPECT_EQ(log.rfind("00000  SYSTEM           ", 0), 0u) << log;
  EXPECT_NE(log.find(" *** The DNS-Server has no information\r\n"), std::string::npos) << log;
  EXPECT_EQ(QueryHostAddresses("127.0.0.1", "nomx.test", addresses), 1);
  EXPECT_EQ(addresses, "127.0.0.4");
  // Exchangers are reached through the same server.
  EXPECT_EQ(QueryHostAddresses("127.0.0.1", "mx2.remote.test", addresses), 1);
  EXPECT_EQ(addresses, "127.0.0.3");
}

TEST_F(DnsmasqTest, UnknownDomain) {
  std::string hosts = "stale", addresses = "stale";
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "missing.test", hosts), 0);
  EXPECT_EQ(hosts, "");
  EXPECT_EQ(QueryHostAddresses("127.0.0.1", "missing.test", addresses), 0);
  EXPECT_EQ(addresses, "");
}

TEST_F(DnsmasqTest, SilentPortTimesOut) {
  uint16_t port = 0;
  int silent = BindLoopbackUdp(port);  // bound, so no port-unreachable comes back
  ASSERT_GE(silent, 0);
  SmtpSettingsBlock s;
  s.DnsPort = port;
  SetSmtpSettings(s);
  ServerSettingsBlock b = *GetServerSettings();
  b.DnsTimeout = 1;
  SetServerSettings(b);
  std::string hosts = "stale";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "remote.test", hosts), 0);
  auto took = std::chrono::steady_clock::now() - start;
  close(silent);
  EXPECT_EQ(hosts, "");
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(2500));
  EXPECT_NE(LogText().find("  SYSTEM           "), std::string::npos);
  EXPECT_NE(LogText().find(" *** DNS 127.0.0.1 timed out\r\n"), std::string::npos) << LogText();
}

TEST_F(DnsmasqTest, SenderThreadsQueryAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 10; ++i) {
        std::string out;
        if ((t + i) % 2 == 0) {
          if (QueryMxHosts("127.0.0.1", "remote.test", out) != 3 ||
              out != "mx1.remote.test mx2.remote.test mx3.remote.test")
            ++wrong;
        } else if (QueryHostAddresses("127.0.0.1", "mx1.remote.test", out) != 1 ||
                   out != "127.0.0.2") {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}
