// Running the client utilities where there may be no display: a send from
// a script or a cron job must not hang on a message box nobody sees.
//
// PrepareDisplay (before the QApplication is made): without DISPLAY and
// WAYLAND_DISPLAY and no platform chosen, Qt runs offscreen. Once the
// application runs offscreen, UseConsoleBoxesOffscreen installs a message
// box service that writes each box to standard error ("caption: text") and
// answers with the box's default button; tests that script their boxes
// install their own service after it.
//
// GUI thread.
#pragma once

namespace clienttools {

void PrepareDisplay();
void UseConsoleBoxesOffscreen();

}  // namespace clienttools
