// A program a test starts and stops by its pid, also when the test fails
// (the destructor stops it). It is also ended by the kernel when the thread
// that started it ends, so a crashed test leaves no peer behind: start it
// from the test's own thread (or one that outlives it).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tavrin_test {

struct ChildOptions {
  std::string output;    // file that gets stdout and stderr (appended); empty: /dev/null
  int inheritFd = -1;    // a descriptor the program gets as descriptor 3 (a listening socket)
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path). False, with the reason in `error`, when it
  // cannot be run at all.
  bool Start(const std::vector<std::string>& argv, const ChildOptions& options, std::string& error);
  // True while the program runs; once it has ended its status is kept.
  bool Running();
  // The wait status once it has ended (see waitpid), else -1.
  int status() const { return status_; }
  pid_t pid() const { return pid_; }
  // Sends `sig` and waits for the end (SIGKILL once the wait limit has
  // passed); returns the wait status. Nothing to do once it has ended.
  int Stop(int sig = 15 /* SIGTERM */);

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

}  // namespace tavrin_test
