// Makes the queue, mailbox, statistics and dial-up views and printing
// known to the monitor's client (its view factories and print commands).
// Called once at start (RegisterMonitorViews), before the main window is
// built.
//
// GUI thread only.
#pragma once

namespace monitor {

void InstallListViews();
// Takes them away again (tests that run in one process with others).
void RemoveListViews();

}  // namespace monitor
