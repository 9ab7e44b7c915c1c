// The control program of the desktop builds (tvctrl95): the control
// service (control/) served by the shell frame, without a tray icon and
// without a reload (it reads its settings once, at the start). The control
// protocol and the web administration on the control port (25 sessions),
// the password service on PasswordPort (5 sessions; a port that cannot be
// bound leaves the program running without it), and a minute timer for the
// housekeeping of the control service (old event logs) and the watchdog of
// the desktop mail programs (win95/desktop_watchdog.h). It starts no thread
// of its own.
//
// Threads: the GUI thread.
#pragma once

#include <memory>

#include "control/housekeeping.h"
#include "win95/shell_frame.h"

class ShellConnServer;

class ControlShell : public ShellFrame {
 public:
  ControlShell();
  ~ControlShell() override;

 protected:
  bool Start() override;
  void Stop() override;

 private:
  std::unique_ptr<ShellConnServer> control_;
  std::unique_ptr<ShellConnServer> password_;
  HousekeepingClock clock_;
  int32_t watchMinutes_ = 0;
};
