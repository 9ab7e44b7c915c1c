// What writers at once may add to a limited mailbox: every claim counts
// until it is released, in whatever thread or process it was made, and a
// claim of a process that died counts no more.
#include "mailproc/mailbox_claims.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <vector>

#include "mailproc/testkit_test.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace mailproc_test {
namespace {

using mailbox_claims::Claim;
using mailbox_claims::ClaimRoom;
using mailbox_claims::ClaimedBytes;
using mailbox_claims::Verdict;

constexpr int64_t kKB = 1024;

class MailboxClaimsTest : public MailprocTest {
 protected:
  mailbox_size::Mailbox Box() const { return {MailPath() + "/dom.test/joe", true}; }
  std::vector<std::string> ClaimFiles() const {
    return platform::ListDir(platform::JoinPath(platform::TavrinRunDir(), "mailbox-claims"), "*");
  }
};

// Claims weigh what they add against what the mailbox holds and what the
// others hold: a writer's own lines (a delivery's) count for the others
// from the start, and room given back is there for the next.
TEST_F(MailboxClaimsTest, ClaimsCountAgainstTheLimitUntilReleased) {
  tavrin_test::WriteTestFile(Box().dir + "/inbox/100.in", std::string(2 * kKB, 'x'));
  const int64_t limit = 10 * kKB;
  Claim a, b, c;
  EXPECT_EQ(ClaimRoom({Box(), limit, 3 * kKB, 4 * kKB}, a), Verdict::Claimed);
  EXPECT_EQ(ClaimedBytes(Box()), 4 * kKB);
  // 2 held, 4 claimed: 4 more fit exactly, one byte more does not. The
  // same folder under another spelling of its path meets the same count.
  EXPECT_EQ(ClaimRoom({{Box().dir + "/./", true}, limit, 4 * kKB + 1, 0}, b), Verdict::OverLimit);
  EXPECT_FALSE(b.held());
  EXPECT_EQ(ClaimRoom({Box(), limit, 4 * kKB, 0}, b), Verdict::Claimed);
  EXPECT_EQ(ClaimRoom({Box(), limit, 1, 0}, c), Verdict::OverLimit);
  a.Release();
  EXPECT_EQ(ClaimRoom({Box(), limit, 4 * kKB, 0}, c), Verdict::Claimed);
  EXPECT_EQ(ClaimedBytes(Box()), 8 * kKB);
  // Moved, a claim is still one claim.
  Claim moved = std::move(c);
  EXPECT_EQ(ClaimedBytes(Box()), 8 * kKB);
  b.Release();
  moved.Release();
  EXPECT_EQ(ClaimedBytes(Box()), 0);
  EXPECT_EQ(ClaimFiles(), std::vector<std::string>{}) << "the count goes with its last claim";
}

// Twenty writers at once, each of a kilobyte, against 10 KB of which 2 are
// held: eight are given room, whoever comes first.
TEST_F(MailboxClaimsTest, WritersAtOnceAreGivenNoMoreThanTheLimitHolds) {
  tavrin_test::WriteTestFile(Box().dir + "/Sent/100.i8", std::string(2 * kKB, 'x'));
  constexpr int kWriters = 20;
  std::vector<Claim> claims(kWriters);
  std::atomic<int> claimed{0}, refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      const Verdict v = ClaimRoom({Box(), 10 * kKB, kKB, 0}, claims[i]);
      (v == Verdict::Claimed ? claimed : refused)++;
    });
  go = true;
  for (std::thread& w : writers) w.join();
  EXPECT_EQ(claimed.load(), 8);
  EXPECT_EQ(refused.load(), 12);
  EXPECT_EQ(ClaimedBytes(Box()), 8 * kKB);
}

// A claim counts for every process of the installation while its own
// lives, and not a moment after it was killed.
TEST_F(MailboxClaimsTest, AClaimLivesWithItsProcessOnly) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Claim held;
    const char said = ClaimRoom({Box(), 10 * kKB, 8 * kKB, 0}, held) == Verdict::Claimed ? 'y' : 'n';
    (void)!::write(ready[1], &said, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char said = 0;
  ASSERT_EQ(::read(ready[0], &said, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(said, 'y');
  Claim mine;
  EXPECT_EQ(ClaimRoom({Box(), 10 * kKB, 4 * kKB, 0}, mine), Verdict::OverLimit) << "the other process's claim counts";
  EXPECT_EQ(ClaimedBytes(Box()), 8 * kKB);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(ClaimRoom({Box(), 10 * kKB, 4 * kKB, 0}, mine), Verdict::Claimed) << "a dead process holds nothing";
  EXPECT_EQ(ClaimedBytes(Box()), 4 * kKB);
}

// A mailbox whose size cannot be read gives no room, and claims nothing.
TEST_F(MailboxClaimsTest, AMailboxThatCannotBeReadIsUnknown) {
  tavrin_test::WriteTestFile(Box().dir + "/inbox/100.in", "x");
  platform::SetFileFaultForTest(platform::FileFault::Open, EIO, 0, "/dom.test/joe/inbox");
  Claim claim;
  EXPECT_EQ(ClaimRoom({Box(), 10 * kKB, kKB, 0}, claim), Verdict::Unknown);
  platform::ClearFileFaultForTest();
  EXPECT_FALSE(claim.held());
  EXPECT_EQ(ClaimedBytes(Box()), 0);
}

}  // namespace
}  // namespace mailproc_test
