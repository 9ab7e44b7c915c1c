#include "tests/support/thread_probe.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace tavrin_test {

pid_t ThisThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

bool ThreadSleeps(pid_t tid) {
  // The first field is the number of the system call the thread is blocked
  // in, or "running".
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string call;
  if (!(in >> call) || call.empty() || call.find_first_not_of("0123456789") != std::string::npos) return false;
  const long number = std::stol(call);
#ifdef SYS_nanosleep
  if (number == SYS_nanosleep) return true;
#endif
  return number == SYS_clock_nanosleep;
}

}  // namespace tavrin_test
