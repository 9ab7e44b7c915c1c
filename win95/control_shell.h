// The control program of the desktop builds (tvctrl95): the control
// service (control/) run through the one life cycle (mailproc/service_run.h)
// by the shell frame, without a tray icon and without a reload (it reads
// its settings once, at the start). The control protocol on the control
// port (25 sessions), the web administration on WebPort (25 sessions) and
// the password service on PasswordPort (5 sessions), all on the window
// thread (the ports' rules are the service's, control/listener.h). A web
// or password port that cannot be bound at the start goes the service's
// way (control/side_port.h): logged and noted, the program serving
// without it, and bound as soon as it is free (a timer of the window
// thread tries again; there is no reload here);
// and the service's housekeeping thread (old event logs, expired
// responders) whose watchdog restarts the desktop mail programs
// (win95/desktop_watchdog.h).
//
// Threads: the GUI thread; the housekeeping thread.
#pragma once

#include <memory>

#include "control/side_port.h"
#include "win95/shell_frame.h"

class QTimer;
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
  // A side port: its server and the attempts to bind it.
  struct SidePortOnShell {
    SidePortOnShell(const char* portFile, const char* what);
    ~SidePortOnShell();
    std::unique_ptr<ShellConnServer> server;
    SidePortBinding binding;
    SidePortServer Server();
  };
  // Tries the side ports not bound yet; the timer ends once all are.
  void RetrySidePorts();

  std::unique_ptr<ShellConnServer> control_;
  SidePortOnShell web_;
  SidePortOnShell password_;
  QTimer* retry_ = nullptr;
};
