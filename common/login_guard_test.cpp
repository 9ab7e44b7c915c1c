// The login guard as guessers meet it: one address on many connections, an
// attacker who holds an account of his own, many addresses on one name,
// and a flood of addresses. The test clock stands in for waiting.
#include "common/login_guard.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

class LoginGuardTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetClock(1800000000); }
  void TearDown() override { platform::ClearClock(); }

  static void Wait(int32_t ms) { platform::SetClock(platform::Now() + (ms + 999) / 1000); }

  // One attempt as a service makes it: admitted, checked, failed (the
  // password is wrong) or succeeded. Returns the refusal's pause, or -1
  // when the attempt was refused unchecked.
  static int32_t Try(LoginGuard& g, const std::string& address, const std::string& user, bool right = false) {
    LoginGuard::Ticket t = g.Admit(address, user);
    if (!t.Admitted()) return -1;
    if (right) {
      g.Succeeded(address, user);
      return 0;
    }
    return g.Failed(address, "POP3", user, "wrong password");
  }
};

TEST_F(LoginGuardTest, EachFailureWaitsTwiceAsLongUpToTheLimitAndNothingIsCheckedMeanwhile) {
  LoginGuard g(nullptr, 1000, 8000);
  const int32_t expected[] = {1000, 2000, 4000, 8000, 8000};
  for (int32_t pause : expected) {
    EXPECT_EQ(Try(g, "10.0.0.1", "joe"), pause);
    // Until the pause is over no password of the address is checked, on
    // whichever connection and for whichever name it comes.
    EXPECT_EQ(Try(g, "10.0.0.1", "joe"), -1);
    EXPECT_EQ(Try(g, "10.0.0.1", "ann"), -1);
    EXPECT_EQ(g.Admit("10.0.0.1", "ann").WaitMs(), pause);
    Wait(pause);
  }
  // Another address starts from the beginning.
  EXPECT_EQ(g.WaitMs("10.0.0.2", "ann"), 0);
  // Fifteen quiet minutes forget the failures.
  platform::AdvanceClock(15 * 60 + 1);
  EXPECT_EQ(Try(g, "10.0.0.1", "ann"), 1000);
}

TEST_F(LoginGuardTest, ASuccessForgivesOnlyTheFailuresOfItsOwnName) {
  LoginGuard g;
  // A user who mistyped his own password twice logs in: forgiven.
  Wait(Try(g, "10.0.0.1", "joe"));
  Wait(Try(g, "10.0.0.1", "JOE@a.test"));  // one user, whichever form the name takes
  EXPECT_EQ(Try(g, "10.0.0.1", "joe", true), 0);
  EXPECT_EQ(Try(g, "10.0.0.1", "ann"), 1000);
  Wait(1000);

  // An attacker guesses eve's password and logs in as himself (mallory)
  // between guesses: his own login lets him in but opens nothing, and his
  // pause goes on growing.
  LoginGuard h;
  EXPECT_EQ(Try(h, "10.0.0.66", "mallory", true), 0);
  int32_t last = 0;
  for (int i = 0; i < 5; ++i) {
    int32_t pause = Try(h, "10.0.0.66", "eve");
    ASSERT_GT(pause, last) << i;
    last = pause;
    EXPECT_EQ(Try(h, "10.0.0.66", "mallory", true), 0);
    EXPECT_EQ(Try(h, "10.0.0.66", "eve"), -1) << i;
    Wait(pause);
  }
  EXPECT_EQ(last, 16000);
}

TEST_F(LoginGuardTest, ManyConnectionsOfOneAddressGetOneGuessPerPause) {
  LoginGuard g;
  // 90 connections send a guess at once: a clean address has a few checks
  // under way together (a mail client's connections), no more.
  std::vector<LoginGuard::Ticket> burst;
  for (int i = 0; i < 90; ++i) burst.push_back(g.Admit("10.0.0.5", "joe"));
  int admitted = 0;
  for (const auto& t : burst) admitted += t.Admitted() ? 1 : 0;
  EXPECT_EQ(admitted, 8);
  for (auto& t : burst)
    if (t.Admitted()) g.Failed("10.0.0.5", "POP3", "joe", "wrong password");
  burst.clear();

  // From then on one guess per pause, whatever the connections do.
  for (int round = 0; round < 4; ++round) {
    Wait(g.WaitMs("10.0.0.5", "joe"));
    std::vector<LoginGuard::Ticket> again;
    for (int i = 0; i < 90; ++i) again.push_back(g.Admit("10.0.0.5", "joe"));
    admitted = 0;
    for (const auto& t : again) admitted += t.Admitted() ? 1 : 0;
    EXPECT_EQ(admitted, 1) << round;
    EXPECT_EQ(g.Failed("10.0.0.5", "POP3", "joe", "wrong password"), 16000);
  }
}

TEST_F(LoginGuardTest, ManyAddressesGuessingOneNameShareItsPause) {
  LoginGuard g;
  // 127.0.0.0/8 gives one host millions of addresses: each makes one guess.
  EXPECT_EQ(Try(g, "127.0.0.2", "boss"), 1000);
  EXPECT_EQ(Try(g, "127.0.0.3", "boss"), -1);
  Wait(1000);
  EXPECT_EQ(Try(g, "127.0.0.3", "boss"), 2000);
  for (int i = 4; i < 20; ++i) {
    Wait(g.WaitMs("127.0.0." + std::to_string(i), "boss"));
    EXPECT_GT(Try(g, "127.0.0." + std::to_string(i), "boss"), 0);
    EXPECT_EQ(Try(g, "127.0.0." + std::to_string(i + 100), "boss"), -1);
  }
  // Other names from those addresses are not held by the name's pause.
  EXPECT_EQ(g.WaitMs("127.0.0.200", "ann"), 0);

  // Sent at once, from as many addresses, guesses at a fresh name get no
  // more checks than one address's connections would.
  std::vector<LoginGuard::Ticket> burst;
  for (int i = 1; i <= 90; ++i) burst.push_back(g.Admit("127.1.0." + std::to_string(i), "chief"));
  int admitted = 0;
  for (const auto& t : burst) admitted += t.Admitted() ? 1 : 0;
  EXPECT_EQ(admitted, 8);
}

TEST_F(LoginGuardTest, AKnownAddressIsNotLockedOutByOthersGuessing) {
  LoginGuard g;
  EXPECT_EQ(Try(g, "10.1.1.1", "boss", true), 0);  // boss's own machine
  // Guesses on boss from elsewhere, and from boss's own address (shared,
  // or a machine behind the same router).
  for (int i = 2; i < 12; ++i) Try(g, "10.2.2." + std::to_string(i), "boss");
  EXPECT_GT(g.WaitMs("10.3.3.3", "boss"), 0);
  EXPECT_EQ(g.WaitMs("10.1.1.1", "boss"), 0);
  EXPECT_EQ(Try(g, "10.1.1.1", "boss", true), 0);
  // A known address that keeps failing on the name waits as others do.
  for (int i = 0; i < 3; ++i) EXPECT_GT(Try(g, "10.1.1.1", "boss"), 0) << i;
  EXPECT_EQ(Try(g, "10.1.1.1", "boss"), -1);
  EXPECT_EQ(Try(g, "10.1.1.1", "boss", true), -1);
}

TEST_F(LoginGuardTest, AGuesserSharingAKnownAddressGetsOnlyItsFewTries) {
  // Someone behind boss's address first fails on other names (as many as
  // he likes), then guesses boss's password: the known address's few tries
  // are all he gets, one after another or sent at once.
  for (bool atOnce : {false, true}) {
    LoginGuard g;
    EXPECT_EQ(Try(g, "10.1.1.1", "boss", true), 0);
    for (int i = 0; i < 6; ++i) {
      Try(g, "10.1.1.1", "x" + std::to_string(i));
      Wait(g.WaitMs("10.1.1.1", "x"));
    }
    for (int i = 2; i < 12; ++i) Try(g, "10.2.2." + std::to_string(i), "boss");  // boss is under attack
    int checked = 0;
    if (atOnce) {
      std::vector<LoginGuard::Ticket> burst;
      for (int i = 0; i < 90; ++i) burst.push_back(g.Admit("10.1.1.1", "boss"));
      for (const auto& t : burst) checked += t.Admitted() ? 1 : 0;
      for (auto& t : burst)
        if (t.Admitted()) g.Failed("10.1.1.1", "POP3", "boss", "wrong password");
    } else {
      for (int i = 0; i < 20; ++i) checked += Try(g, "10.1.1.1", "boss") >= 0 ? 1 : 0;
    }
    EXPECT_EQ(checked, 3) << atOnce;
    EXPECT_GT(g.WaitMs("10.1.1.1", "boss"), 0) << atOnce;
  }
}

TEST_F(LoginGuardTest, AnIpv6HostCountsAsItsWholeNetwork) {
  LoginGuard g;
  struct Case {
    const char* failing;
    const char* asking;
    bool waits;
  } cases[] = {
      {"2001:db8::1", "2001:db8::ffff:2", true},  // one /64
      {"2001:db8:0:1::1", "2001:db8:0:2::1", false},
      {"::ffff:192.0.2.7", "192.0.2.7", true},  // an IPv4-mapped address is the IPv4 one
  };
  for (const Case& c : cases) {
    g.Clear();
    Try(g, c.failing, "joe");
    EXPECT_EQ(g.WaitMs(c.asking, "other") > 0, c.waits) << c.failing << " " << c.asking;
  }
}

TEST_F(LoginGuardTest, AFloodOfAddressesIsBoundedAndForgetsTheOldestFirst) {
  LoginGuard g(nullptr, 1000, 16000);
  Try(g, "10.0.0.1", "joe");
  // Far more addresses than the guard holds, each failing once on its own
  // name: the first is forgotten, the latest are still held.
  for (int i = 0; i < 70000; ++i) {
    const std::string address = "127." + std::to_string(i >> 16) + "." + std::to_string((i >> 8) & 255) + "." +
                                std::to_string(i & 255);
    g.Failed(address, "POP3", "n" + std::to_string(i), "wrong password");
  }
  EXPECT_EQ(g.WaitMs("10.0.0.1", "x"), 0);
  EXPECT_GT(g.WaitMs("127.1.17.111", "x"), 0);  // the last one
}

TEST_F(LoginGuardTest, FailuresOfManyConnectionsAtOnceAllCount) {
  LoginGuard g(nullptr, 1, 1 << 30);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) g.Failed("10.0.0.9", "IMAP4", "x", "wrong password");
    });
  for (auto& t : threads) t.join();
  // 24 failures: the next attempt waits 2^23 ms.
  EXPECT_EQ(g.WaitMs("10.0.0.9", "y"), 1 << 23);
}

TEST(LoginGuardLog, PeerTextIsCutAndCleanedForTheLog) {
  EXPECT_EQ(CleanForLog("a\r\nb\x7f"), "a??b?");
  EXPECT_EQ(CleanForLog(std::string(100, 'x')).size(), 64u);
}

}  // namespace
