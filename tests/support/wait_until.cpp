/*
 * Polls a condition against a steady-clock deadline, with one last look once the limit has passed.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace tavrin_test {

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tavrin_test
