// What the four desktop-build programs (tvsmtp95, tvpop395, tvimap95,
// tvctrl95) share: the hidden window whose class and title are the service
// name, the tray icon of the mail programs, and the host of the service's
// life cycle (mailproc/service_run.h: settings, user database, event log,
// bounds, ports, work, reload and stop, the same as the service program's).
// What a shell adds is what is the desktop's own: the tray icon, and its
// ports served on the one window thread's event loop.
//
// The hidden window is found by other programs as platform/shell_window.h
// describes ($TAVRIN_HOME/run/<class>.wnd, locked while the program lives):
// WM_DESTROY (SIGTERM, or Ctrl-C's SIGINT) stops the program,
// WM_WININICHANGE (SIGHUP) reloads it; both arrive as events of the one
// event loop. The program also
// reports its state as the services do (run/<class>.state: start pending,
// running, stopped, with its pid), so ControlSuiteService queries, stops
// and reloads it through the same back end as a service.
//
// Threads: the GUI thread. The service's worker threads (timers, queue
// passes, route releases, deliveries, collections, housekeeping) share
// state with it only through the service code's own locks.
#pragma once

#include <QObject>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "common/service_runtime.h"
#include "common/service_skeleton.h"
#include "mailproc/service_run.h"
#include "win95/shell_tray.h"

class QSocketNotifier;
class ShellConnServer;

// The command text the SMTP shell's line buffer holds at most (longer
// input without its line end ends the connection).
inline constexpr size_t kShellLineBuffer = 2048;

// First thing in main: the programs take no switches. Without arguments
// -1 (the program runs); "-?" prints the usage and gives 0; anything else
// is named on stderr before the usage and gives 2, as the services answer
// a switch they do not know. `program` is the name the usage shows.
int DesktopProgramSwitches(const char* program, int argc, char** argv);

// First thing in main, before the application object starts threads of
// its own: the window's messages (signals) are kept for the event loop in
// every thread, and a program started without a display runs on the
// offscreen platform (no tray icon until one appears).
void PrepareShellProcess();

struct ShellSpec {
  // Its service: the window class and title are its service name, the
  // event log its log prefix.
  const ServiceSkeleton* service = nullptr;
  const char* greetingSystem = "Windows 95";  // named in the greetings
  // Tray icon (mail programs); no tip: no tray icon and no menu.
  const char* trayTip = nullptr;
  const char* stopText = nullptr;
  int trayId = 0;
};

class ShellFrame : public QObject, public ServiceHost {
  Q_OBJECT

 public:
  explicit ShellFrame(const ShellSpec& spec);
  ~ShellFrame() override;

  // The program: creates the hidden window (1 when another copy of the
  // program runs) and runs the service's life cycle with this frame as its
  // host: the start (1 when it fails: settings, database, port, listener),
  // the tray icon, serving until the window is destroyed, the stop.
  // Returns the exit code.
  int Run();

  // DestroyWindow: the stop, from the tray menu or by WM_DESTROY.
  void DestroyWindow();

  const ShellSpec& spec() const { return spec_; }
  QWidget* window() { return window_.get(); }
  ShellTray* tray() { return tray_.get(); }  // null without a tray icon

  // UpdateTrayIcon: the active icon while `count` sessions are open.
  void SetSessionCount(size_t count);

  // ServiceHost: the state file of the window's name; serving is the
  // window thread's event loop, with the tray icon (the ports are the
  // shell's own: OpenPorts, ClosePorts).
  void Report(int32_t state, uint32_t exitCode = 0) override;
  void Serve() override;

 protected:
  // The service's steps (its service program's, with what the desktop
  // differs in), run by Run with this frame as the host.
  virtual ServiceRunSteps Steps() = 0;
  // WM_WININICHANGE; the control program does not react to it.
  virtual void Reload() {}

  // Binds `server` (the bound port into run/<portFile>): 0, or - reported
  // as ReportCannotStart does - the error.
  int Listen(ShellConnServer& server, const std::string& portFile, int32_t configuredPort);

 private:
  void OnWindowMessage();

  ShellSpec spec_;
  std::atomic<bool>* stopFlag_ = nullptr;  // the service's stop flag
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<ShellTray> tray_;
  int windowFd_ = -1;
  QSocketNotifier* messages_ = nullptr;
  bool stopping_ = false;
};
