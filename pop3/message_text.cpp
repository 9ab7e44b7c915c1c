#include "pop3/message_text.h"

#include <unistd.h>

#include <cerrno>

#include "common/scramble.h"

MessageTextReader::MessageTextReader(int file) : file_(file) {
  char first = 1;
  ssize_t n;
  do {
    n = pread(file_, &first, 1, 0);
  } while (n < 0 && errno == EINTR);
  scrambled_ = n == 1 && first == 0;
  offset_ = scrambled_ ? 1 : 0;
}

ssize_t MessageTextReader::Read(char* buffer, size_t size) {
  ssize_t n;
  do {
    n = pread(file_, buffer, size, offset_);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  offset_ += n;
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
