#include "platform/shell_window.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_home.h"

namespace platform {
namespace {

// A child process owns the window and reports each message it takes from its
// event descriptor through a pipe ("I" = WM_WININICHANGE, "D" = WM_DESTROY),
// ending on WM_DESTROY.
TEST(ShellWindow, FindSignalAndDestroy) {
  tavrin_test::TempHome home;
  EXPECT_EQ(FindShellWindow("TavrinSmtp"), 0);
  EXPECT_FALSE(SendShellWinIniChange("TavrinSmtp"));
  int ready[2], report[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(report), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    close(report[0]);
    int fd = CreateShellWindow("TavrinSmtp");
    char ok = fd >= 0 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1 || fd < 0) _exit(2);
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 10000) <= 0) _exit(3);
      ShellMessage m = ReadShellMessage(fd);
      if (m == ShellMessage::WinIniChange && write(report[1], "I", 1) != 1) _exit(4);
      if (m == ShellMessage::Destroy) {
        DestroyShellWindow("TavrinSmtp", fd);
        if (write(report[1], "D", 1) != 1) _exit(4);
        _exit(0);
      }
    }
  }
  close(ready[1]);
  close(report[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  bool created = c == '1';
  if (created) {
    EXPECT_EQ(FindShellWindow("TavrinSmtp"), child);
    EXPECT_EQ(FindShellWindow("TAVRINSMTP"), child);
    EXPECT_EQ(CreateShellWindow("TavrinSmtp"), -1);  // a live program has it
    EXPECT_TRUE(SendShellWinIniChange("TavrinSmtp"));
    EXPECT_EQ(read(report[0], &c, 1), 1);
    EXPECT_EQ(c, 'I');
    EXPECT_TRUE(SendShellDestroy("TavrinSmtp"));
    EXPECT_EQ(read(report[0], &c, 1), 1);
    EXPECT_EQ(c, 'D');
  } else {
    kill(child, SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(created);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(FindShellWindow("TavrinSmtp"), 0);
}

TEST(ShellWindow, FileOfAnEndedProgramIsNoWindow) {
  tavrin_test::TempHome home;
  // A pid that is alive (ours) but the file is not locked: left behind by a
  // program that ended, its pid since reused.
  tavrin_test::WriteTestFile(home / "run/TavrinPop3.wnd", std::to_string(getpid()) + "\n");
  EXPECT_EQ(FindShellWindow("TavrinPop3"), 0);
  EXPECT_FALSE(SendShellDestroy("TavrinPop3"));
  EXPECT_EQ(FindShellWindow("../x"), 0);
}

}  // namespace
}  // namespace platform
