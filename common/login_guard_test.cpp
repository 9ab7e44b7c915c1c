#include "common/login_guard.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(LoginGuardTest, EachFailureFromAnAddressWaitsTwiceAsLongUpToTheLimit) {
  LoginGuard guard(nullptr, 1000, 8000);
  const int32_t expected[] = {1000, 2000, 4000, 8000, 8000};
  for (int32_t pause : expected) EXPECT_EQ(guard.Failed("10.0.0.1", "POP3", "joe", "wrong password"), pause);
  // Another address starts from the beginning.
  EXPECT_EQ(guard.NextPause("10.0.0.2"), 1000);
  // A success forgets the address's failures.
  guard.Succeeded("10.0.0.1");
  EXPECT_EQ(guard.NextPause("10.0.0.1"), 1000);
}

TEST(LoginGuardTest, FailuresOfManyConnectionsAtOnceAllCount) {
  LoginGuard guard(nullptr, 1, 1 << 30);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i) guard.Failed("10.0.0.9", "IMAP4", "x", "wrong password");
    });
  for (auto& t : threads) t.join();
  // 24 failures: the next pause is 2^24 ms.
  EXPECT_EQ(guard.NextPause("10.0.0.9"), 1 << 24);
}

TEST(LoginGuardTest, PeerTextIsCutAndCleanedForTheLog) {
  EXPECT_EQ(CleanForLog("a\r\nb\x7f"), "a??b?");
  EXPECT_EQ(CleanForLog(std::string(100, 'x')).size(), 64u);
}

}  // namespace
