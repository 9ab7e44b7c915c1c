// The desktop tools meet a copied home that still names the folders of
// another home (common/home_folders.h: OtherHomeRefusal) as the services
// and the console tools do: they say so and end before they open a
// database, a log or a settings page of it.
//
// GUI thread, once the QApplication is made.
#pragma once

namespace guikit {

// True when the home is such a copy: "<program>: Cannot start: <why>" on
// standard error, and the same in a message box where a user sees windows.
bool RefuseOtherHome(const char* program);

}  // namespace guikit
