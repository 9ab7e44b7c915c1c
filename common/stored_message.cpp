#include "common/stored_message.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/shortage.h"

bool IsStoredMessage(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink == 1; }

platform::UniqueFd OpenStoredMessage(int dirFd, const std::string& name) {
  // O_NONBLOCK keeps a FIFO planted under a message name from holding the
  // session; a regular file reads as it would without it.
  int raw;
  do {
    raw = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  platform::UniqueFd fd(raw);
  if (!fd) {
    platform::NoteShortage(errno);
    return fd;
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return {};
  if (!IsStoredMessage(st)) {
    errno = S_ISREG(st.st_mode) ? EMLINK : EINVAL;
    return {};
  }
  return fd;
}
