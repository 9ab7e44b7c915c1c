// The resolver against a real name server: dnsmasq on loopback (the test
// support's, which owns its port) with MX and A records for a few test
// domains, started once for the suite and stopped by its process id.
#include <gtest/gtest.h>
#include <sys/socket.h>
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
#include "tests/support/dnsmasq.h"
#include "tests/support/temp_home.h"

using namespace dns_test;

namespace {

// One dnsmasq process serves the whole suite through static pointers, while each test gets its own
// temporary home and settings. SetUpTestSuite starts the process, SetUp points the global settings
// at its port, and TearDown puts default blocks back. The resolver reads those settings on each
// call, so a test changes the host name, port or time-out by setting a new block before it
// queries.
class DnsmasqTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X's in place, so the template has to be a writable array. If it fails,
    // the statics stay null and SetUp fails the test with "no temp dir".
    char tmpl[] = "/tmp/tavrin-dnsmasq-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = new std::string(tmpl);
    server_ = new tavrin_test::Dnsmasq;
    error_ = new std::string;
    // Listed out of order on purpose: the resolver must sort.
    if (!server_->Start(*dir_,
                        {"--mx-host=remote.test,mx2.remote.test,20", "--mx-host=remote.test,mx1.remote.test,10",
                         "--mx-host=remote.test,mx3.remote.test,30", "--host-record=mx1.remote.test,127.0.0.2",
                         "--host-record=mx2.remote.test,127.0.0.3", "--host-record=mx3.remote.test,127.0.0.5",
                         "--host-record=nomx.test,127.0.0.4"},
                        *error_))
      return;
  }
  static void TearDownTestSuite() {
    // The process is stopped before its directory is cleared, and the two files go before rmdir,
    // which removes only an empty directory.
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
    // With null pointers again, a repeated run whose mkdtemp fails is caught by SetUp instead of
    // reaching deleted objects.
    server_ = nullptr;
    dir_ = nullptr;
    error_ = nullptr;
  }

  void SetUp() override {
    // server_ is set even when Start failed, so the port is checked too. A fatal failure in SetUp
    // makes gtest skip the test body.
    ASSERT_TRUE(server_ != nullptr && server_->port() != 0) << (error_ ? *error_ : "no temp dir");
    ServerSettingsBlock b;
    b.LogPath = home_ / "log";
    b.LogLevel = 5;
    b.DnsTimeout = 60;  // queries here are answered; the time-out test sets its own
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
  // Starts from the current block, so the log path and time-out from SetUp are kept.
  void SetHostName(const char* name) {
    ServerSettingsBlock b = *GetServerSettings();
    b.HostName = name;
    SetServerSettings(b);
  }
  std::string LogText() {
    std::string path = LogFilePath("s", platform::Now());
    // A log file that cannot be read, such as one not yet written, counts as empty text.
    if (access(path.c_str(), R_OK) != 0) return "";
    return tavrin_test::ReadTestFile(path);
  }

  static tavrin_test::Dnsmasq* server_;
  static std::string* dir_;
  static std::string* error_;
  tavrin_test::TempHome home_;
};

tavrin_test::Dnsmasq* DnsmasqTest::server_ = nullptr;
std::string* DnsmasqTest::dir_ = nullptr;
std::string* DnsmasqTest::error_ = nullptr;

}  // namespace

TEST_F(DnsmasqTest, ExchangersComeBestFirst) {
  std::string hosts;
  // The records were given with preferences 20, 10, 30; sorted they are mx1 (10), mx2 (20), mx3
  // (30).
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
  // The host name matches mx2 despite its case, so the own preference is 20: mx2 (20) and mx3 (30)
  // are dropped and mx1 (10) stays.
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "remote.test", hosts), 1);
  EXPECT_EQ(hosts, "mx1.remote.test");
  SetHostName("mx1.remote.test");
  // With own preference 10 all three entries are dropped. The result differs from 0, which stands
  // for a domain without exchangers.
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "remote.test", hosts), kMxThisHostIsBest);
  EXPECT_EQ(hosts, "");
}

TEST_F(DnsmasqTest, DomainWithoutMxHasItsAddress) {
  std::string hosts = "stale", addresses;
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "nomx.test", hosts), 0);
  EXPECT_EQ(hosts, "");
  std::string log = LogText();
  // rfind with position 0 can match only at the start, so the log must begin with this text.
  EXPECT_EQ(log.rfind("00000  SYSTEM           ", 0), 0u) << log;
  EXPECT_NE(log.find(" *** The DNS-Server has no information\r\n"), std::string::npos) << log;
  EXPECT_EQ(QueryHostAddresses("127.0.0.1", "nomx.test", addresses), 1);
  EXPECT_EQ(addresses, "127.0.0.4");
  // Exchangers are reached through the same server.
  EXPECT_EQ(QueryHostAddresses("127.0.0.1", "mx2.remote.test", addresses), 1);
  EXPECT_EQ(addresses, "127.0.0.3");
}

TEST_F(DnsmasqTest, UnknownDomain) {
  // The old contents show that both calls clear the caller's string even when nothing is found.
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
  // Replaces the 60 seconds of SetUp; the copied block keeps the log path that the checks below
  // read.
  b.DnsTimeout = 1;
  SetServerSettings(b);
  std::string hosts = "stale";
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QueryMxHosts("127.0.0.1", "remote.test", hosts), 0);
  auto took = std::chrono::steady_clock::now() - start;
  // One question and one wait for it: nothing was asked again.
  char question[512];
  int questions = 0;
  while (recv(silent, question, sizeof question, MSG_DONTWAIT) > 0) ++questions;
  close(silent);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(hosts, "");
  // The bound lies 100 ms under the one-second time-out to allow for timer slack. There is no
  // upper bound, so a slow machine does not fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_NE(LogText().find("  SYSTEM           "), std::string::npos);
  EXPECT_NE(LogText().find(" *** DNS 127.0.0.1 timed out\r\n"), std::string::npos) << LogText();
}

TEST_F(DnsmasqTest, SenderThreadsQueryAtOnce) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // `t` is copied because the loop goes on changing it; `wrong` is shared and outlives the
    // threads, which are joined below.
    threads.emplace_back([&wrong, t] {
      for (int i = 0; i < 10; ++i) {
        std::string out;
        // Neighbouring threads begin with different kinds of query, so 40 MX and 40 address
        // queries overlap. A reply that reached the wrong call would show up as a wrong count or
        // text.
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
