#include "pop3/message_text.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/scramble.h"
#include "platform/files.h"

ssize_t MessageTextReader::ReadAt(char* buffer, size_t size) {
  ssize_t n;
  if (noWait_) {
    n = platform::ReadAtNoWait(file_, buffer, size, offset_);
  } else {
    do {
      n = pread(file_, buffer, size, offset_);
    } while (n < 0 && errno == EINTR);
  }
  if (n < 0 && noWait_ && errno == EOPNOTSUPP) {
    noWait_ = false;
    return ReadAt(buffer, size);
  }
  // Some of the text may be in memory and the rest not: the read then
  // comes back short before the end, which the file's size tells apart
  // from the end.
  if (noWait_ && n >= 0 && static_cast<size_t>(n) < size) {
    struct stat st{};
    if (fstat(file_, &st) != 0) return -1;
    if (offset_ + n < st.st_size) {
      errno = EAGAIN;
      return -1;
    }
  }
  if (n >= 0) {
    offset_ += n;
    ended_ = static_cast<size_t>(n) < size;
  }
  return n;
}

ssize_t MessageTextReader::Read(char* buffer, size_t size) {
  if (ended_ || size == 0) return 0;
  ssize_t n = ReadAt(buffer, size);
  if (n > 0 && !started_) {
    // The first byte tells a scrambled file (a zero marker) from plain text.
    started_ = true;
    if (buffer[0] == 0) {
      scrambled_ = true;
      std::memmove(buffer, buffer + 1, static_cast<size_t>(n - 1));
      if (--n == 0 && !ended_) return Read(buffer, size);
    }
  }
  if (n <= 0) return n;
  if (scrambled_)
    for (ssize_t i = 0; i < n; ++i) buffer[i] = static_cast<char>(ScrambleByte(static_cast<unsigned char>(buffer[i])));
  return n;
}

size_t TopCounter::Feed(const char* data, size_t size) {
  if (done_) return 0;
  static constexpr char kEnd[] = "\r\n\r\n";
  for (size_t i = 0; i < size; ++i) {
    char ch = data[i];
    if (!inBody_) {
      if (ch == kEnd[matched_]) {
        ++matched_;
      } else {
        matched_ = ch == '\r' ? 1 : 0;
      }
      if (matched_ == 4) {
        inBody_ = true;
        if (linesLeft_ <= 0) {
          done_ = true;
          return i + 1;
        }
      }
      continue;
    }
    if (afterCr_ && ch == '\n' && --linesLeft_ <= 0) {
      done_ = true;
      return i + 1;
    }
    afterCr_ = ch == '\r';
  }
  return size;
}
