// The control program of the desktop builds (tvctrl95): the control
// service (control/) run through the one life cycle (mailproc/service_run.h)
// by the shell frame, without a tray icon and without a reload (it reads
// its settings once, at the start). The control protocol on the control
// port (25 sessions), the web administration on WebPort (25 sessions) and
// the password service on PasswordPort (5 sessions; a web or password port
// that cannot be bound leaves the program running without it), all on the
// window thread (the ports' rules are the service's, control/listener.h),
// and the service's housekeeping thread (old event logs, expired
// responders) whose watchdog restarts the desktop mail programs
// (win95/desktop_watchdog.h).
//
// Threads: the GUI thread; the housekeeping thread.
#pragma once

#include <memory>

#include "win95/shell_frame.h"

class ShellConnServer;

class ControlShell : public ShellFrame {
 public:
  ControlShell();
  ~ControlShell() override;

  int OpenPorts() override;
  void ClosePorts() override;

 protected:
  ServiceRunSteps Steps() override;

 private:
  std::unique_ptr<ShellConnServer> control_;
  std::unique_ptr<ShellConnServer> web_;
  std::unique_ptr<ShellConnServer> password_;
};
