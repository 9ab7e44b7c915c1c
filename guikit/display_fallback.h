// Running a desktop tool where there may be no display: a run from a script,
// a cron job or an ssh session must not abort for want of a display, nor
// hang on a message box nobody sees.
//
// PrepareDisplay (before the QApplication is made): without DISPLAY and
// WAYLAND_DISPLAY and no platform chosen, Qt runs offscreen. Once the
// application runs, WithoutDisplay tells whether it runs where no user sees
// a window (the offscreen or minimal platform), and UseConsoleBoxesOffscreen
// then installs a message box service that writes each box to standard
// error ("caption: text") and answers with the box's default button; tests
// that script their boxes install their own service after it.
//
// GUI thread.
#pragma once

namespace guikit {

void PrepareDisplay();
bool WithoutDisplay();
void UseConsoleBoxesOffscreen();

}  // namespace guikit
