// TUserApp: the user manager program. InitMainWindow builds the main window
// (at its remembered place) with the record commands and fills it from the
// local user database; Run shows it and runs the event loop. The record
// panes are registered by the program (UserManagerMain) before that.
//
// The QApplication is the caller's (UserManagerMain makes it; tests have
// their own). GUI thread only.
#pragma once

#include <memory>

namespace usermgr {

class TSDIDecFrame;

class TUserApp {
 public:
  TUserApp();
  ~TUserApp();

  // Builds and sets up the main window; shows it when `show` (maximised
  // when it was so at the last exit).
  TSDIDecFrame* InitMainWindow(bool show = true);
  TSDIDecFrame* MainWindow() const { return frame_.get(); }
  // Runs the event loop until the main window closed.
  int Run();

 private:
  std::unique_ptr<TSDIDecFrame> frame_;
};

// The program: makes the application, runs TUserApp, returns its result.
int UserManagerMain(int argc, char** argv);

}  // namespace usermgr
