// The login guard under a flood of addresses, as one host with all of
// 127.0.0.0/8 can make it: failures a second while the guard already holds
// 10,000, 60,000 and 1,000,000 other addresses' failures (it keeps a
// bounded number; the cost of a failure must not grow with the flood).
// Run by hand: build/bin/tvrbench_login_guard
#include <chrono>
#include <cstdio>
#include <string>

#include "common/login_guard.h"

namespace {

std::string Address(int i) {
  return "127." + std::to_string((i >> 16) & 255) + "." + std::to_string((i >> 8) & 255) + "." +
         std::to_string(i & 255);
}

}  // namespace

int main() {
  for (int flood : {10000, 60000, 1000000}) {
    LoginGuard guard;
    for (int i = 0; i < flood; ++i) guard.Failed(Address(i), "POP3", "n" + std::to_string(i), "wrong password");
    constexpr int kMeasured = 200000;
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kMeasured; ++i) {
      const int n = flood + i;
      LoginGuard::Ticket ticket = guard.Admit(Address(n), "boss");
      guard.Failed(Address(n), "POP3", "boss", "wrong password");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    std::printf("%8d addresses held before: %10.0f checked failures a second (%.2f us each)\n", flood,
                kMeasured / seconds, seconds * 1e6 / kMeasured);
  }
  return 0;
}
