// The front window of a desktop program of this home, as other programs of
// the same home and user find it: a local socket $TAVRIN_HOME/run/
// <program>-<uid>.sock that the program listens at while its window is
// open. Connecting to it is the one request there is: bring your window to
// the front. A program of that name of another home, or of another user,
// has a socket of its own elsewhere and is never asked; nothing is looked
// up by process name.
//
// The socket is the user's only (mode 0600), and a caller connects only to
// a socket its own user owns. A socket file left by a program that ended is
// no window: nobody accepts there, and the next listener replaces it.
//
// One listener per object; the object is used by one thread.
#pragma once

#include <string>

namespace platform {

// home/run/<program>-<uid>.sock for this home and the calling user.
std::string WindowChannelPath(const std::string& program);

class WindowChannel {
 public:
  enum class Listen {
    Ok,      // this program is now the window of `path`
    Taken,   // a live program listens there: it has been asked to come to the front
    Failed,  // no socket (the folder cannot be made, the path is too long, ...)
  };

  WindowChannel() = default;
  ~WindowChannel();
  WindowChannel(const WindowChannel&) = delete;
  WindowChannel& operator=(const WindowChannel&) = delete;

  // Listens at `path` (its folder made when missing).
  Listen Open(const std::string& path);
  // The listening descriptor (readable when a request waits); -1 when none.
  int fd() const { return fd_; }
  // Takes every waiting request without blocking; true when there was one.
  bool TakeRequests();
  // Stops listening and removes the socket file.
  void Close();

 private:
  int fd_ = -1;
  std::string path_;
};

// Asks the program listening at `path` to bring its window to the front.
// True when a live program of this user took the request; false when none
// listens there.
bool RaiseChannelWindow(const std::string& path);

}  // namespace platform
