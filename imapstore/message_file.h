// Reading one stored message. The store keeps every message as its sender
// wrote it (RFC 5322 text, CRLF line ends); a file whose first byte is 0 is
// scrambled (common/msgfiles.h) and is read unscrambled, with every offset
// counted in the message text, never in the file.
//
// The header is the text up to the first empty line; the body starts after
// that line. A message without an empty line is all header.
//
// Under a NoWaiting (waiting.h) only text in memory is read: the rest
// reads as an error.
//
// One reader per message and thread; it owns its descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files.h"

class ReplyOutput;

class MessageReader {
 public:
  // Takes over `fd` (an open message file). False when it cannot be read or
  // is no regular file.
  bool Open(platform::UniqueFd fd);
  bool open() const { return static_cast<bool>(fd_); }
  // Bytes of message text (the file size less the scramble marker).
  int64_t size() const { return size_; }

  // Up to `n` bytes of text from `offset`; the count read (0 at the end or on
  // a read error).
  size_t Read(int64_t offset, char* buffer, size_t n);
  // Text [from, to) into `out`. False on a read error or a short file.
  bool ReadRange(int64_t from, int64_t to, std::string& out);
  // Text [from, to) into a reply, in pieces. False on a read error.
  bool CopyRange(int64_t from, int64_t to, ReplyOutput& out);
  // True when [from, to) contains `needle` without regard to case (A-Z),
  // read in pieces so no more than one piece is held.
  bool RangeContains(int64_t from, int64_t to, std::string_view needle);

  // Finds the end of the header. False on a read error.
  bool LoadHeader();
  // The header with its empty line (at most kHeaderKept bytes of it).
  const std::string& header() const { return header_; }
  int64_t bodyStart() const { return bodyStart_; }

  static constexpr size_t kHeaderKept = 256 * 1024;

 private:
  // A copy of one piece, so a reader that fetches the header and copies
  // text does not allocate (and clear) a buffer for every call.
  char* Piece();

  platform::UniqueFd fd_;
  // The file's first bytes, read once on opening: the scramble marker and,
  // for most messages, the whole header come from here.
  std::unique_ptr<char[]> head_;
  size_t headLength_ = 0;
  std::unique_ptr<char[]> piece_;
  int64_t base_ = 0;  // 1 for a scrambled file
  int64_t size_ = 0;
  bool scrambled_ = false;
  bool headerLoaded_ = false;
  std::string header_;
  int64_t bodyStart_ = 0;
};

// Reads lines of a message from an offset on. A line longer than the
// reader's window comes in several pieces: `start` marks the piece that
// begins a line, `complete` the one that ends it (with its LF).
class LineScanner {
 public:
  struct Line {
    int64_t offset = 0;
    std::string_view text;  // valid until the next call
    bool start = true;
    bool complete = true;
  };
  LineScanner(MessageReader& reader, int64_t from);
  bool Next(Line& line);

 private:
  MessageReader& reader_;
  std::string buffer_;
  size_t pos_ = 0;          // next unread byte in buffer_
  int64_t bufferOffset_;    // text offset of buffer_[0]
  bool atEnd_ = false;
  bool midLine_ = false;
};
