/*
 * Two flags per thread carry the state: one forbids waiting, the other notes that something would
 * have waited. ReadAt and WouldWait consult the first and set the second.
 */
#include "imapstore/waiting.h"

#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace {

thread_local bool t_noWaiting = false;
thread_local bool t_waited = false;

}  // namespace

NoWaiting::NoWaiting() : outer_(t_noWaiting) {
  // Nested objects share one note, so only the outermost clears it; otherwise an inner one would
  // erase a wait already noted.
  if (!outer_) t_waited = false;
  t_noWaiting = true;
}

NoWaiting::~NoWaiting() { t_noWaiting = outer_; }

bool NoWaiting::waited() const { return t_waited; }

bool WaitingAllowed() { return !t_noWaiting; }

bool WouldWait() {
  if (!t_noWaiting) return false;
  t_waited = true;
  return true;
}

ssize_t ReadAt(int fd, char* buffer, size_t n, off_t offset) {
  ssize_t r;
  if (!t_noWaiting) {
    do {
      r = pread(fd, buffer, n, offset);
    } while (r < 0 && errno == EINTR);
    return r;
  }
  r = platform::ReadAtNoWait(fd, buffer, n, offset);
  // A file system that cannot say whether it would wait is taken to wait.
  if (r < 0 && (errno == EAGAIN || errno == EOPNOTSUPP)) {
    t_waited = true;
    errno = EAGAIN;
  }
  return r;
}
