// The four services of this machine as the System page shows, starts and
// stops them. A service registered with the service manager is asked and
// driven the manager's way (ControlSuiteService). One that is not may run
// as its desktop program instead (tvsmtp95, tvpop395, tvimap95, tvctrl95:
// the program with the hidden window of platform/shell_window.h). Such a
// program stays there when it is stopped: it reads as stopped, not as "not
// installed", and Start runs it again from TAVRIN_BIN, as a desktop
// system starts its programs. A service counts as a desktop program once
// it has been seen running as one, or when its desktop start-up entry
// (RunServices) is set.
//
// GUI thread of the dialog; start and stop block it while they wait.
#pragma once

#include <cstdint>
#include <set>

namespace applet {

class LocalServices {
 public:
  // The state of `service` (a suite service code): -1 not installed,
  // 1 stopped, 2 and 3 pending, 4 running.
  int Query(int32_t service);
  // Start and stop as ControlSuiteService does, or the desktop program's
  // way; the state reached (2 or 3 while still pending at the wait limit),
  // -1 when nothing could be started or stopped.
  int Start(int32_t service);
  int Stop(int32_t service);

 private:
  bool Desktop(int32_t service) const;

  std::set<int32_t> desktop_;  // seen running as their desktop programs
};

// The desktop program of a service code ("tvsmtp95"); null for none.
const char* DesktopProgramOf(int32_t service);

}  // namespace applet
