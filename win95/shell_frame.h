// What the four desktop-build programs (tvsmtp95, tvpop395, tvimap95,
// tvctrl95) share: the hidden window whose class and title are the service
// name, the tray icon of the mail programs, the timers, and the run from
// start-up to stop.
//
// The hidden window is found by other programs as platform/shell_window.h
// describes ($TAVRIN_HOME/run/<class>.wnd, locked while the program lives):
// WM_DESTROY (SIGTERM) stops the program, WM_WININICHANGE (SIGHUP) reloads
// it; both arrive as events of the one event loop. The program also
// reports its state as the services do (run/<class>.state: start pending,
// running, stopped, with its pid), so ControlSuiteService queries, stops
// and reloads it through the same back end as a service.
//
// Threads: the GUI thread. The shells' worker threads (queue passes, route
// releases, deliveries, collections) share state with it only through the
// service code's own locks.
#pragma once

#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "win95/shell_tray.h"

class QSocketNotifier;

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
  const char* className = "";       // window class and title: the service name
  const char* logPrefix = "";       // event log of the program ("s", "p", "i", "c")
  const char* greetingSystem = "Windows 95";  // named in the greetings
  // Tray icon (mail programs); no tip: no tray icon and no menu.
  const char* trayTip = nullptr;
  const char* stopText = nullptr;
  int trayId = 0;
};

class ShellFrame : public QObject {
  Q_OBJECT

 public:
  explicit ShellFrame(const ShellSpec& spec);
  ~ShellFrame() override;

  // The program: creates the hidden window (1 when another copy of the
  // program runs), runs the start-up (1 when it fails: settings, port,
  // database, listener), shows the tray icon, serves until the window is
  // destroyed, then stops. Returns the exit code.
  int Run();

  // DestroyWindow: the stop, from the tray menu or by WM_DESTROY.
  void DestroyWindow();

  const ShellSpec& spec() const { return spec_; }
  QWidget* window() { return window_.get(); }
  ShellTray* tray() { return tray_.get(); }  // null without a tray icon

  // UpdateTrayIcon: the active icon while `count` sessions are open.
  void SetSessionCount(size_t count);

  // A window timer: `tick` every `ms`; with `trayRetry` an icon not shown
  // yet is tried again after the tick. Runs until the stop.
  void StartTimer(int ms, std::function<void()> tick, bool trayRetry);

  // A line of the program's event log (host and local address "SYSTEM").
  void Log(int level, const std::string& text) const;

 protected:
  // WM_CREATE: the service's start-up; false ends the program.
  virtual bool Start() = 0;
  // WM_DESTROY: the service's stop (sessions ended, work joined).
  virtual void Stop() = 0;
  // WM_WININICHANGE; the control program does not react to it.
  virtual void Reload() {}

 private:
  void OnWindowMessage();
  void Report(int state, uint32_t exitCode = 0);

  ShellSpec spec_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<ShellTray> tray_;
  int windowFd_ = -1;
  QSocketNotifier* messages_ = nullptr;
  bool stopping_ = false;
};
