// Trying a command where nothing may wait.
//
// A service that serves many sessions on one thread (an event loop) first
// tries a command there, under a NoWaiting on that thread. Whatever would
// wait fails at once instead, and is noted: a read of message text that is
// not in memory, a folder whose names are not kept from an earlier scan,
// a folder record another writer holds locked, a walk over more messages
// than a few. The service then drops what the try answered and runs the
// command again where waiting holds up no other session. So a try must
// change nothing a second run would see differently; the commands that
// are tried make sure of that before they change anything.
//
// Threads: a NoWaiting belongs to the thread that made it.
#pragma once

#include <sys/types.h>

#include <cstddef>

class NoWaiting {
 public:
  NoWaiting();
  ~NoWaiting();
  NoWaiting(const NoWaiting&) = delete;
  NoWaiting& operator=(const NoWaiting&) = delete;
  // Whether something under it would have waited.
  bool waited() const;

 private:
  bool outer_;
};

// False on a thread under a NoWaiting.
bool WaitingAllowed();
// Under a NoWaiting: notes that the work at hand would wait (and returns
// true). Elsewhere false.
bool WouldWait();
// pread(), which under a NoWaiting reads only what is in memory: text that
// is not gives -1 (noted, errno EAGAIN).
ssize_t ReadAt(int fd, char* buffer, size_t n, off_t offset);
