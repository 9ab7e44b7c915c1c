#include "platform/proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/wait_until.h"

namespace platform {
namespace {

TEST(Proc, FindByImageNameAndLiveness) {
  // Several copies of this program may run at once (one per test case):
  // whichever is found, it runs this program.
  int found = FindProcessByImageName("TAVRIN_PLATFORM_TESTS");
  ASSERT_GT(found, 0);
  EXPECT_LE(found, getpid());
  EXPECT_EQ(FindProcessByImageName("tavrin-no-such-program"), 0);
  EXPECT_EQ(FindProcessByImageName(""), 0);

  EXPECT_TRUE(ProcessAlive(getpid()));
  EXPECT_GT(ProcessStartTime(getpid()), 0);
  pid_t child = fork();
  if (child == 0) {
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  EXPECT_TRUE(ProcessAlive(child));
  EXPECT_TRUE(KillProcess(child, SIGKILL));
  // Ended but not reaped: a zombie is no live process.
  tavrin_test::WaitUntil([child] { return !ProcessAlive(child); });
  EXPECT_FALSE(ProcessAlive(child));
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(ProcessAlive(child));
  EXPECT_FALSE(KillProcess(child, 0));
  EXPECT_FALSE(KillProcess(0, 0));
  EXPECT_FALSE(KillProcess(-1, 0));
}

}  // namespace
}  // namespace platform
