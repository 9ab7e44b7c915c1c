// What a listener does when the process has no descriptor left for the
// client waiting on it.
//
// A failed accept leaves the client queued and the listening socket ready,
// so a loop that waits for it to be ready comes straight back to fail
// again, while the client, whose handshake the kernel completed, waits for
// a greeting that never comes. A listener therefore holds one descriptor in
// reserve and gives it up for the moment it takes to accept each waiting
// client and tell it that the service cannot take it now. The clients come
// back later instead of hanging, and the loop waits for the next one
// instead of spinning.
//
// The client's descriptor is closed by making it the reserve again in the
// same step (a copy of a second descriptor held for that), never closed
// and then opened anew: in between, another thread of the process could
// take the room, and a client just told that the service is full would
// find it was not, while the listener went without its reserve.
//
// Threads: one object per listener, used by one thread at a time.
#pragma once

#include <string_view>

#include "platform/files.h"

// Writes `text` (when not empty) to the new connection `fd` without
// waiting (a new connection's send buffer takes a line whole) and closes
// it gracefully: the client reads the text, then the end. Takes `fd`.
void SayAndClose(int fd, std::string_view text);

class ListenReserve {
 public:
  // Holds the reserve when a descriptor can be had.
  ListenReserve();

  enum class Outcome {
    // There is room again (the failure was old news by the time it was
    // looked at): `accepted` is a client to serve as any other.
    Room,
    Told,         // clients were turned away
    // No client waits: Linux fails an accept for want of a descriptor
    // before it looks for one. Wait until the listener is ready.
    NoneWaiting,
    // A client may wait, but none could be taken: the reserve is gone
    // (another thread took the descriptor it freed) and cannot be had
    // again yet. Try again after a pause.
    CannotTake,
  };
  // After an accept on the listening socket `listenFd` (non-blocking)
  // failed for want of descriptors: turns away the clients waiting on it,
  // up to `most` of them, each told `text` (SayAndClose); `told` receives
  // how many. `accepted` receives the client of Room (the caller owns it),
  // else -1.
  Outcome TurnAwayWaiting(int listenFd, std::string_view text, int most, int& told, int& accepted);

  // How many clients one call turns away at most (its `most`), before the
  // listener lets its other work run again.
  static constexpr int kTurnedAwayAtOnce = 64;

  // Whether the reserve is held (tests).
  bool held() const { return static_cast<bool>(spare_); }

 private:
  void Hold();
  // Closes the told client `fd` by making it a copy of source_; returns
  // it, or -1 after a plain close when that cannot be done.
  int KeepAsReserve(int fd);
  platform::UniqueFd spare_;
  platform::UniqueFd source_;
};
