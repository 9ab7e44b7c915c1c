// The hidden window of a desktop-build service program, as other programs
// see it: a file $TAVRIN_HOME/run/<class>.wnd holding the program's pid and
// locked by it for as long as it lives. Finding the window = finding that
// file locked; a file left by a program that ended is no window (its lock
// ended with it). The two messages others send it are signals:
// WM_DESTROY = SIGTERM, WM_WININICHANGE = SIGHUP. The program takes them
// from a signalfd in its own event loop (a socket notifier can watch it), so
// they arrive as ordinary events, never inside a signal handler. Ctrl-C
// on the terminal the program was started from (SIGINT) is a WM_DESTROY
// too: the program stops as it does when it is told to, its state and log
// saying so, rather than die where it stands.
//
// Safe from any thread; one window per class and process.
#pragma once

#include <string>

namespace platform {

enum class ShellMessage { None, Destroy, WinIniChange };

// Creates the window of `className` for this process: blocks SIGTERM,
// SIGINT and SIGHUP in the calling thread (call it before other threads start, so they
// inherit the block) and returns a descriptor that becomes readable when a
// message arrives; -1 when the file cannot be created or another live
// process already has the window of that class.
int CreateShellWindow(const std::string& className);

// Reads one pending message from the descriptor (None when there is none).
ShellMessage ReadShellMessage(int fd);

// Removes this process's window of `className` (file and descriptor).
void DestroyShellWindow(const std::string& className, int fd);

// Pid of the live program holding the window of `className`, or 0.
int FindShellWindow(const std::string& className);

// Sends WM_DESTROY / WM_WININICHANGE; false when there is no such window.
bool SendShellDestroy(const std::string& className);
bool SendShellWinIniChange(const std::string& className);

}  // namespace platform
