/*
 * Serves a stored message as plain text by offset: ranges, a caseless search, the end of the
 * header, and single lines. After a successful Open, text is fetched through MessageReader::Read,
 * which maps text offsets to file offsets, takes bytes from the buffered start of the file where
 * it can, and unscrambles them. CopyRange, RangeContains and LoadHeader share one piece buffer, so
 * none of them may run inside another on the same reader. LineScanner keeps its own buffer and
 * refills it through the same Read.
 */
#include "imapstore/message_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "common/ascii.h"
#include "common/scramble.h"
#include "imapstore/reply_output.h"
#include "imapstore/waiting.h"

namespace {
// Also the length at which LineScanner stops waiting for an LF and hands out part of a line.
constexpr size_t kPiece = 64 * 1024;
constexpr size_t kHead = 16 * 1024;
}

// A reader can be opened again: the cached header is dropped first. On failure the descriptor is
// released, after which Read returns 0.
bool MessageReader::Open(platform::UniqueFd fd) {
  fd_ = std::move(fd);
  headerLoaded_ = false;
  header_.clear();
  headLength_ = 0;
  struct stat st;
  if (!fd_ || fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    fd_.reset();
    return false;
  }
  if (!head_) head_.reset(new char[kHead]);
  const ssize_t n = ReadAt(fd_.get(), head_.get(), kHead, 0);
  if (n < 0) {
    fd_.reset();
    return false;
  }
  headLength_ = static_cast<size_t>(n);
  // A scrambled file of 101 bytes gets base_ 1 and size_ 100, and text offset 0 is file offset 1.
  // An empty file counts as unscrambled.
  scrambled_ = n >= 1 && head_[0] == 0;
  base_ = scrambled_ ? 1 : 0;
  size_ = st.st_size - base_;
  // The size was taken before the first bytes were read, so a file that grew in between can show a
  // marker with a size of 0, which would give -1.
  if (size_ < 0) size_ = 0;
  return true;
}

char* MessageReader::Piece() {
  if (!piece_) piece_.reset(new char[kPiece]);
  return piece_.get();
}

// May return less than asked before the end of the text, so callers loop. For an unscrambled file
// longer than the head, 1000 bytes from offset 16000 yield 384, because the head ends at 16384;
// the next call goes to the file.
size_t MessageReader::Read(int64_t offset, char* buffer, size_t n) {
  if (!fd_ || offset < 0 || offset >= size_) return 0;
  // Comparing with the remaining length avoids adding offset and n, which could overflow.
  if (static_cast<int64_t>(n) > size_ - offset) n = static_cast<size_t>(size_ - offset);
  int64_t at = offset + base_;
  size_t got;
  if (at < static_cast<int64_t>(headLength_)) {
    got = std::min(n, headLength_ - static_cast<size_t>(at));
    std::memcpy(buffer, head_.get() + at, got);
  } else {
    const ssize_t r = ReadAt(fd_.get(), buffer, n, at);
    if (r <= 0) return 0;
    got = static_cast<size_t>(r);
  }
  // The head holds bytes as stored, so both sources need this step. It works on each byte alone,
  // so a read may start at any offset.
  if (scrambled_)
    for (size_t i = 0; i < got; ++i)
      buffer[i] = static_cast<char>(ScrambleByte(static_cast<unsigned char>(buffer[i])));
  return got;
}

// An end beyond the text is cut to the size, and an empty or reversed range succeeds with empty
// output. On failure `out` keeps the bytes read so far.
bool MessageReader::ReadRange(int64_t from, int64_t to, std::string& out) {
  out.clear();
  if (to > size_) to = size_;
  if (from >= to) return true;
  out.resize(static_cast<size_t>(to - from));
  size_t done = 0;
  while (done < out.size()) {
    size_t n = Read(from + static_cast<int64_t>(done), out.data() + done, out.size() - done);
    if (n == 0) {
      out.resize(done);
      return false;
    }
    done += n;
  }
  return true;
}

bool MessageReader::CopyRange(int64_t from, int64_t to, ReplyOutput& out) {
  if (to > size_) to = size_;
  char* piece = Piece();
  while (from < to) {
    size_t want = static_cast<size_t>(to - from < static_cast<int64_t>(kPiece) ? to - from : kPiece);
    size_t n = Read(from, piece, want);
    // Pieces written before the failure stay in the reply.
    if (n == 0) return false;
    out.Write(piece, n);
    from += static_cast<int64_t>(n);
  }
  return true;
}

bool MessageReader::RangeContains(int64_t from, int64_t to, std::string_view needle) {
  if (needle.empty()) return true;
  if (to > size_) to = size_;
  std::string window;
  char* piece = Piece();
  while (from < to) {
    size_t want = static_cast<size_t>(to - from < static_cast<int64_t>(kPiece) ? to - from : kPiece);
    size_t n = Read(from, piece, want);
    if (n == 0) return false;
    // Keep the tail of the last piece so a match across the seam is found.
    window.append(piece, n);
    if (AsciiFindNoCase(window, needle) != std::string_view::npos) return true;
    // One byte less than the needle is enough, since a new match must use a new byte: for "hello"
    // the last 4 bytes stay. A window still shorter than the needle is kept whole.
    if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
    from += static_cast<int64_t>(n);
  }
  return false;
}

// Only a completed search is cached; after a read error the next call starts again from offset 0.
bool MessageReader::LoadHeader() {
  if (headerLoaded_) return true;
  header_.clear();
  // Stands if no empty line turns up: all the text is header and the body is empty.
  bodyStart_ = size_;
  char* buf = Piece();
  int64_t offset = 0;
  bool lineStart = true;     // the next byte begins a line (the text begins as one)
  bool lineStartCr = false;  // a line began with a CR that ended the last piece
  auto keep = [&](size_t length) {
    // Only the kept copy is capped; the search goes on, so bodyStart_ is exact for longer headers
    // too.
    if (header_.size() < kHeaderKept) header_.append(buf, std::min(length, kHeaderKept - header_.size()));
  };
  // The empty line ends at `at` (its LF): the body starts behind it.
  auto found = [&](size_t at) {
    // `offset` is still the start of the current piece here. In "A: 1\r\nB: 2\r\n\r\nbody" the
    // empty line's LF is at 13, so the body starts at 14.
    bodyStart_ = offset + static_cast<int64_t>(at) + 1;
    keep(at + 1);
    headerLoaded_ = true;
    return true;
  };
  while (offset < size_) {
    size_t n = Read(offset, buf, kPiece);
    if (n == 0) return false;
    // The CR was kept with the previous piece. If no LF follows, it was an ordinary byte and the
    // scan goes on in the middle of that line.
    if (lineStartCr) {
      lineStartCr = false;
      if (buf[0] == '\n') return found(0);
    }
    size_t i = 0;
    while (i < n) {
      if (lineStart) {
        lineStart = false;
        if (buf[i] == '\n') return found(i);
        if (buf[i] == '\r') {
          if (i + 1 == n) {
            lineStartCr = true;
            break;
          }
          if (buf[i + 1] == '\n') return found(i + 1);
        }
      }
      const void* nl = std::memchr(buf + i, '\n', n - i);
      // The piece ends inside a line, and lineStart stays false so that the next piece is not
      // taken for a new line.
      if (nl == nullptr) break;
      i = static_cast<size_t>(static_cast<const char*>(nl) - buf) + 1;
      lineStart = true;
    }
    keep(n);
    offset += static_cast<int64_t>(n);
  }
  headerLoaded_ = true;
  return true;
}

// The reader is held by reference and must outlive the scanner.
LineScanner::LineScanner(MessageReader& reader, int64_t from) : reader_(reader), bufferOffset_(from) {}

bool LineScanner::Next(Line& line) {
  for (;;) {
    const char* data = buffer_.data() + pos_;
    size_t avail = buffer_.size() - pos_;
    const void* nl = avail ? std::memchr(data, '\n', avail) : nullptr;
    // Hands out text when a line is complete, when the end leaves an unfinished line, or when a
    // full piece holds no LF. Refills happen only below kPiece unread bytes, so the buffer stays
    // under two pieces.
    if (nl != nullptr || (atEnd_ && avail > 0) || avail >= kPiece) {
      size_t len = nl ? static_cast<size_t>(static_cast<const char*>(nl) - data) + 1 : avail;
      line.offset = bufferOffset_ + static_cast<int64_t>(pos_);
      line.text = std::string_view(data, len);
      line.start = !midLine_;
      line.complete = nl != nullptr;
      midLine_ = !line.complete;
      pos_ += len;
      return true;
    }
    if (atEnd_) return false;
    // Refill: keep the unread part, read the next piece behind it.
    buffer_.erase(0, pos_);
    // Moves with the erased bytes, so that bufferOffset_ + pos_ remains the text offset of the
    // next unread byte.
    bufferOffset_ += static_cast<int64_t>(pos_);
    pos_ = 0;
    size_t old = buffer_.size();
    buffer_.resize(old + kPiece);
    size_t n = reader_.Read(bufferOffset_ + static_cast<int64_t>(old), buffer_.data() + old, kPiece);
    buffer_.resize(old + n);
    // A failed read ends the scan just as the end of the text does. The loop runs once more to
    // hand out a last line without LF.
    if (n == 0) atEnd_ = true;
  }
}
