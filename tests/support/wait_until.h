// Waiting in tests: on an event, never on the clock. A test polls for the
// thing it expects; the limit only ends a wait that would never end, so it
// is generous (a loaded CI machine can be slow by seconds) and no test
// asserts on elapsed time.
#pragma once

#include <chrono>
#include <functional>

namespace tavrin_test {

inline constexpr std::chrono::seconds kWaitLimit{60};

// Polls `done` every few milliseconds until it is true; returns its last
// value (false once `limit` has passed).
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit);

}  // namespace tavrin_test
