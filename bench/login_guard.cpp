// The login guard under a flood of addresses, as one host with all of
// 127.0.0.0/8 can make it: checked failures a second while the guard has
// already seen 10,000, 60,000 and 1,000,000 other addresses' failures (it
// keeps a bounded number; the cost of a failure must not grow with the
// flood), in the process's own table and in the table file the services of
// a home share (in a temporary folder).
// Run by hand: build/bin/tvrbench_login_guard
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/login_guard.h"
#include "platform/program_switches.h"

namespace {

std::string Address(int i) {
  return "127." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
         std::to_string(i & 255);
}

}  // namespace

int main(int argc, char** argv) {
  if (int code = platform::AnswerProgramSwitch(
          "tvrbench_login_guard", argc, argv,
          "usage: tvrbench_login_guard   checked failed logins a second while the guard holds a flood of addresses\n");
      code >= 0)
    return code;
  char dir[] = "/tmp/tvrbench-guard-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string table = std::string(dir) + "/loginguard.tbl";
  const std::vector<std::string> boss{LoginIdentityOfUser("boss", "local.test")};
  for (bool shared : {false, true}) {
    for (int flood : {10000, 60000, 1000000}) {
      LoginGuard guard;
      if (shared) guard.UseTable(table, nullptr);
      guard.Clear();
      for (int i = 0; i < flood; ++i) guard.Failed(Address(i), {LoginIdentityOfName("n" + std::to_string(i), "")});
      constexpr int kMeasured = 100000;
      const auto begin = std::chrono::steady_clock::now();
      for (int i = 0; i < kMeasured; ++i) {
        const int n = flood + i;
        LoginGuard::Ticket ticket = guard.Admit(Address(n), boss);
        guard.Failed(Address(n), boss);
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      std::printf("%s table, %8d addresses held before: %10.0f checked failures a second (%.2f us each)\n",
                  shared ? "shared " : "process", flood, kMeasured / seconds, seconds * 1e6 / kMeasured);
    }
  }
  unlink(table.c_str());
  rmdir(dir);
  return 0;
}
