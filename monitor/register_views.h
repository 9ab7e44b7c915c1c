// Where the views that are not log views join the monitor: the program
// calls RegisterMonitorViews once at start, before the main window is built;
// it registers the view factories and the print commands of the other
// parts of the monitor (mdi_client.h: RegisterViewFactory, SetPrintCommands).
// Until a part registers its factory, the commands of its views stay
// disabled.
//
// GUI thread, before TMonitorApp::InitMainWindow.
#pragma once

namespace monitor {

void RegisterMonitorViews();

}  // namespace monitor
