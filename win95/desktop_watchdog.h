// The watchdog of the desktop control program (tvctrl95) over the desktop
// mail programs, the restart its housekeeping (control/housekeeping.h)
// runs every WatchInterval minutes for each mail program whose watchdog
// flag is set: the program is probed in its own protocol
// (control/watchdog.h, WatchdogProbe); one that does not answer is stopped
// through its hidden window (WM_DESTROY), killed when it has not ended
// within kDesktopStopWaitMs, and its desktop program is started again from
// TAVRIN_BIN. A mail service installed with the service manager is
// restarted the service's way (ProbeAndRestartService) instead.
//
// Threads: the housekeeping thread of the control program; a probe and a
// restart block it while they last.
#pragma once

#include <cstdint>

inline constexpr int32_t kDesktopStopWaitMs = 10000;

// The probe of one mail program (WatchSmtp, WatchPop3, WatchImap4) and its
// restart when the probe fails; returns the stage the probe reached.
int32_t ProbeAndRestartService95(int32_t kind);

