/*
 * Starts the monitor and owns its main window. MonitorMain answers program switches, makes the
 * QApplication, checks the home and registers the views, then hands over to TMonitorApp, whose Run
 * builds the window unless InitMainWindow already has. The constructor publishes the object
 * through theApp, which MonitorApp returns.
 */
#include "monitor/app.h"

#include <QApplication>

#include "common/settings.h"
#include "guikit/home_refusal.h"
#include "monitor/frame.h"
#include "monitor/mdi_client.h"
#include "monitor/register_views.h"
#include "platform/program_switches.h"

namespace monitor {

namespace {

TMonitorApp* theApp = nullptr;

}  // namespace

TMonitorApp* MonitorApp() { return theApp; }

TMonitorApp::TMonitorApp() {
  IsWindowsNt = true;
  theApp = this;
}

TMonitorApp::~TMonitorApp() {
  // The window goes while theApp is still set, so code run by its destruction can still call
  // MonitorApp().
  frame_.reset();
  if (theApp == this) theApp = nullptr;
}

TMonitorFrame* TMonitorApp::InitMainWindow(bool show) {
  auto* client = new TMonitorMDIClient;
  frame_ = std::make_unique<TMonitorFrame>(client);
  int showCommand = 1;
  // Leaves 0, 1 or 7 in showCommand; with 0 the window stays hidden even when `show` is true.
  frame_->RestorePlace(showCommand);
  frame_->SetupToolbar();
  client->SetupWindow();
  frame_->UpdateCommands();
  if (show) {
    if (showCommand == 7) {
      frame_->setAttribute(Qt::WA_ShowWithoutActivating);
      frame_->showMinimized();
    } else if (showCommand != 0) {
      frame_->show();
    }
  }
  return frame_.get();
}

int TMonitorApp::Run() {
  if (!frame_) InitMainWindow();
  return QApplication::exec();
}

int MonitorMain(int argc, char** argv) {
  if (int code = platform::AnswerProgramSwitch("tvrmon", argc, argv,
                                               "usage: tvrmon   the system monitor of the mail server (a window)\n");
      code >= 0)
    return code;
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("tvrmon"));
  if (guikit::RefuseOtherHome("tvrmon")) return 1;
  RegisterMonitorViews();
  // Declared after `app` and so destroyed before it: the widgets must not outlive the
  // QApplication.
  TMonitorApp monitorApp;
  return monitorApp.Run();
}

}  // namespace monitor
