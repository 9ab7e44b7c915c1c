// Reading a stored message for RETR and TOP: its text (unscrambled when
// the file is scrambled, the marker byte skipped) in pieces, and the point
// where TOP stops. Internal to the session core.
//
// Plain values, one per message and thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Reads the text of an open message file from its start with pread (the
// descriptor's position is not used and not moved). A stored message does
// not change once delivered, so a read that comes back short has met the
// end: a message of one piece costs one read.
//
// With `noWait` the reader takes only what the system holds in memory: a
// read that would wait for the disk fails with EAGAIN (the caller reads
// again elsewhere). A file system that cannot tell is read as without it.
class MessageTextReader {
 public:
  explicit MessageTextReader(int file, bool noWait = false) : file_(file), noWait_(noWait) {}
  // Up to `size` bytes of text; 0 at the end, -1 when the read failed.
  ssize_t Read(char* buffer, size_t size);

 private:
  ssize_t ReadAt(char* buffer, size_t size);

  int file_;
  bool noWait_;
  bool started_ = false;  // the marker byte has been looked for
  bool scrambled_ = false;
  bool ended_ = false;
  int64_t offset_ = 0;
};

// Where TOP with `n` body lines ends: the header up to and including the
// empty line that ends it, then `n` body lines with their line ends. Fed
// the text in pieces of any size, it gives the same result for every split.
class TopCounter {
 public:
  explicit TopCounter(int32_t n) : linesLeft_(n) {}
  // Of `size` bytes of text, how many belong to the TOP answer; once that is
  // fewer than `size` (or 0), Done() is true.
  size_t Feed(const char* data, size_t size);
  bool Done() const { return done_; }

 private:
  int32_t linesLeft_;
  bool inBody_ = false;
  bool done_ = false;
  // Header: how far "\r\n\r\n" has been matched. The start of the text
  // counts as a line start, so a text that begins with CRLF has an empty
  // header.
  int matched_ = 2;
  bool afterCr_ = false;  // body: the last byte was a CR
};
