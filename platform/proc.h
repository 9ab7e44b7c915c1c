// Processes seen through /proc: lookup by image name, liveness, signals.
// All calls are safe from any thread; they keep no state.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Pid of the first live process (lowest pid) whose image name equals `name`
// without regard to ASCII case, or 0. The image name is the file name of the
// program the process runs (the link /proc/<pid>/exe; where that cannot be
// read, as for other users' processes, the first word of its command line).
int FindProcessByImageName(const std::string& name);

// True when `pid` names a process that has not ended; a zombie (ended, not
// yet reaped) counts as ended.
bool ProcessAlive(int pid);

// The kernel's start time of the process (clock ticks after boot), or -1.
// With the pid it tells a process from a later one that reuses its pid.
int64_t ProcessStartTime(int pid);

// Sends `signal` to `pid`; false when there is no such process or it may not
// be signalled. A pid <= 0 is refused (it would address process groups).
bool KillProcess(int pid, int signal);

}  // namespace platform
