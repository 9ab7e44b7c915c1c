// Shared by the common tests that race several processes on one file: each
// child runs its part and reports by its exit code.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

namespace tavrin_common_test {

// Forks `count` children at once; child `p` runs `job(p)` and exits 0 when it
// returns true, 1 otherwise. Waits for every child and expects each to have
// exited 0. A failed fork or wait is a fatal failure: call it inside
// ASSERT_NO_FATAL_FAILURE so the test stops there.
inline void RunInChildren(int count, const std::function<bool(int)>& job) {
  std::vector<pid_t> children;
  for (int p = 0; p < count; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(job(p) ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

}  // namespace tavrin_common_test
