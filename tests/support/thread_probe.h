// A look at another thread of the test's own process, for a test that must
// know a thread has reached a wait before it ends the wait: a fixed pause
// proves nothing on a loaded machine, where the thread may not even have
// started when the pause is over.
#pragma once

#include <sys/types.h>

namespace tavrin_test {

// The calling thread's id, as the kernel knows it.
pid_t ThisThreadId();

// True while thread `tid` of this process sleeps for the clock (inside
// nanosleep or clock_nanosleep): it has reached a pause of its own. False
// while it runs or waits for anything else (a lock, a socket).
bool ThreadSleeps(pid_t tid);

}  // namespace tavrin_test
