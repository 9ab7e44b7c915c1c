#include "common/sockline.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "common/settings.h"
#include "platform/clock.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void SendText(int fd, const std::string& s) {
  ASSERT_EQ(::send(fd, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size()));
}

class SockLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
    SetCommandTimeout(1);
  }
  void TearDown() override {
    if (fds_[0] >= 0) ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
    SetServerSettings(ServerSettingsBlock());
  }
  static void SetCommandTimeout(int32_t seconds) {
    ServerSettingsBlock b;
    b.CommandTimeout = seconds;
    SetServerSettings(b);
  }
  int fds_[2] = {-1, -1};
};

TEST_F(SockLineTest, WholeMultiLineReplyInOneCall) {
  SendText(fds_[1], "250-first\r\n250-second\r\n250 last\r\n");
  char buf[256];
  EXPECT_EQ(RecvLine(fds_[0], buf, sizeof buf, true), 33);
  EXPECT_STREQ(buf, "250-first\r\n250-second\r\n250 last\r\n");
}

TEST_F(SockLineTest, WaitsForTheLineEndInALaterChunk) {
  // A packet socket hands out one send per recv, so with both pieces queued
  // before the call the line end really comes in a later chunk, and no wait
  // depends on how fast another thread runs.
  int pkt[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pkt), 0);
  SendText(pkt[1], "+OK partial");
  SendText(pkt[1], " rest\r\n");
  char buf[256];
  EXPECT_EQ(RecvLine(pkt[0], buf, sizeof buf, true), 18);
  EXPECT_STREQ(buf, "+OK partial rest\r\n");
  ::close(pkt[0]);
  ::close(pkt[1]);
}

TEST_F(SockLineTest, WithoutUntilCrLfTheFirstChunkIsEnough) {
  // A wait for more (or for the line end) would last the whole time-out.
  SetCommandTimeout(3600);
  SendText(fds_[1], "abc");
  char buf[64];
  EXPECT_EQ(RecvLine(fds_[0], buf, sizeof buf, false), 3);
  EXPECT_STREQ(buf, "abc");
}

TEST_F(SockLineTest, ChunksThatDoNotFitAreDropped) {
  // Read as a 512-byte chunk that fits and a 490-byte chunk that would not.
  std::string reply = std::string(512, 'a') + std::string(488, 'b') + "\r\n";
  SendText(fds_[1], reply);
  char buf[600];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(RecvLine(fds_[0], buf, sizeof buf, true), 512);
  EXPECT_EQ(std::string(buf), std::string(512, 'a'));
}

TEST_F(SockLineTest, SilentPeerTimesOutAfterCommandTimeout) {
  char buf[64] = "old";
  Clock::time_point start = Clock::now();
  EXPECT_EQ(RecvLine(fds_[0], buf, sizeof buf, true), 0);
  double took = SecondsSince(start);
  EXPECT_GE(took, 0.95);
  EXPECT_STREQ(buf, "");
}

// CommandTimeout 0 (or below) means a first wait of 20 seconds.
TEST_F(SockLineTest, FirstWaitIsTheCommandTimeoutOrTwentySeconds) {
  const struct {
    int32_t setting, wait;
  } cases[] = {{1, 1}, {45, 45}, {3600, 3600}, {0, 20}, {-5, 20}};
  for (const auto& c : cases) {
    SetCommandTimeout(c.setting);
    EXPECT_EQ(RecvLineFirstWaitSeconds(), c.wait) << c.setting;
  }
}

TEST_F(SockLineTest, ClosedPeerEndsTheCallWithWhatCame) {
  // A call that missed the close would wait for the whole time-out.
  SetCommandTimeout(3600);
  SendText(fds_[1], "no line end");
  ::close(fds_[1]);
  fds_[1] = -1;
  char buf[64];
  EXPECT_EQ(RecvLine(fds_[0], buf, sizeof buf, true), 11);
  EXPECT_STREQ(buf, "no line end");
}

// The kernel takes only part of a large send on a socket with a tiny send
// buffer; every byte must still arrive, in order.
TEST_F(SockLineTest, SendAllDeliversEverythingDespitePartialSends) {
  int small = 4096;
  ASSERT_EQ(::setsockopt(fds_[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  ASSERT_EQ(::setsockopt(fds_[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  ASSERT_EQ(::fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);

  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + (i * 7 + i / 251) % 26);
  std::string got;
  std::thread reader([&] {
    char piece[1000];
    while (got.size() < data.size()) {
      ssize_t n = ::recv(fds_[1], piece, sizeof piece, 0);
      if (n <= 0) break;
      got.append(piece, static_cast<size_t>(n));
    }
  });
  EXPECT_EQ(SendAll(fds_[0], data.data(), static_cast<int32_t>(data.size())), 1);
  ::shutdown(fds_[0], SHUT_WR);  // a short send must not leave the reader waiting
  reader.join();
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data);
}

TEST_F(SockLineTest, SendAllReportsAHardErrorWithoutSignal) {
  ::close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(SendAll(fds_[0], "QUIT\r\n", 6), 0);
}

class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock b;
    b.LogPath = home_ / "log";
    b.LogLevel = 5;
    SetServerSettings(b);
  }
  void TearDown() override {
    if (listener_ >= 0) ::close(listener_);
    SetServerSettings(ServerSettingsBlock());
  }
  // Listens on `addr` at a free port; returns the port.
  int Listen(const char* addr) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, addr, &a.sin_addr);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    if (::listen(listener_, 5) != 0) return -1;
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
  }
  std::string LogText() {
    platform::LocalTime lt = platform::ToLocalTime(platform::Now());
    char name[32];
    std::snprintf(name, sizeof name, "log/s%02d%02d%02d.txt", lt.year % 100, lt.month, lt.day);
    return tavrin_test::ReadTestFile(home_ / name);
  }

  tavrin_test::TempHome home_;
  int listener_ = -1;
};

// Addresses no other test or server binds by name: the port our listener
// holds is then free on them (no wildcard socket can share it, and clients
// never get it as their own port), whatever runs beside.
TEST_F(PortTest, SecondAddressTakenIsLoggedAndReported) {
  int port = Listen("127.0.0.42");
  ASSERT_GT(port, 0);
  EXPECT_TRUE(IsPortInUse("127.0.0.41;127.0.0.42", port, "s"));
  std::string expected =
      "Cannot start service; Port " + std::to_string(port) + " is already in use with address 127.0.0.42\r\n";
  std::string log = LogText();
  EXPECT_NE(log.find("SYSTEM           "), std::string::npos);
  EXPECT_NE(log.find("*** " + expected), std::string::npos) << log;
}

TEST_F(PortTest, FreeAddressesAndSeparators) {
  int port = Listen("127.0.0.42");
  ASSERT_GT(port, 0);
  EXPECT_FALSE(IsPortInUse("0.0.0.0", port, "s"));
  EXPECT_FALSE(IsPortInUse(" 127.0.0.41, 127.0.0.43|;", port, "s"));
  EXPECT_FALSE(IsPortInUse("", port, "s"));
  EXPECT_TRUE(IsPortInUse("127.0.0.42", port, nullptr));
  EXPECT_EQ(LogText(), "");  // nothing without a prefix
}

TEST_F(PortTest, AnAddressTheMachineLacksIsPassedOverAndOtherFailuresSayWhy) {
  int port = Listen("127.0.0.42");
  ASSERT_GT(port, 0);
  // 198.51.100.77 is on no interface of a test machine (an interface taken
  // down between reading the list and the test gives the same answer).
  EXPECT_FALSE(IsPortInUse("198.51.100.77", port, "s"));
  EXPECT_EQ(LogText(), "");
  EXPECT_TRUE(IsPortInUse("not-an-address", port, "s"));
  EXPECT_NE(LogText().find("*** Cannot start service; Port " + std::to_string(port) +
                           " cannot be bound with address not-an-address: "),
            std::string::npos)
      << LogText();
}

}  // namespace
