// A client that waits for an answer the server holds back (a failed login
// is answered after a pause, and until then the login guard checks no
// password from that address): a protocol test moves the test clock on by
// the pause instead of sleeping through it. The first call sets the clock
// from the real time; each call also adds a second, so a clock that was
// running never goes back to a moment already seen. The fixture clears the
// clock when the test ends (platform::ClearClock).
#pragma once

#include <cstdint>

#include "platform/clock.h"

namespace tavrin_test {

inline void WaitOutHeldAnswer(int32_t delayMs) {
  if (delayMs <= 0) return;
  platform::SetClock(platform::Now() + 1 + (delayMs + 999) / 1000);
}

}  // namespace tavrin_test
