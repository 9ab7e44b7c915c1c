// TMonitorApp: the system monitor program. InitMainWindow builds the main
// window (TMonitorFrame around a TMonitorMDIClient, which loads the server's
// settings), with its tool bar, at its remembered place, and sets the
// client up (timer, dated-log menus); Run shows it and runs the event loop.
//
// The QApplication is the caller's (MonitorMain makes it; tests have their
// own). One TMonitorApp per process. GUI thread only.
#pragma once

#include <memory>

namespace monitor {

class TMonitorFrame;

class TMonitorApp {
 public:
  TMonitorApp();
  ~TMonitorApp();

  // Builds and sets up the main window; shows it when `show` (unless the
  // stored place says hidden).
  TMonitorFrame* InitMainWindow(bool show = true);
  TMonitorFrame* MainWindow() const { return frame_.get(); }
  int Run();

  // While above 0 a print job or the print preview runs.
  int Printing = 0;

 private:
  std::unique_ptr<TMonitorFrame> frame_;
};

// The application of the process (null before one was made).
TMonitorApp* MonitorApp();

// The program: makes the application, runs TMonitorApp, returns its result.
int MonitorMain(int argc, char** argv);

}  // namespace monitor
