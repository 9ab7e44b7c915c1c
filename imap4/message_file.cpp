/*
 * Reads stored messages, plain or scrambled, by offsets into their readable content. Open settles
 * the encoding and the size; after that Read alone touches the descriptor and unscrambles, and the
 * range, search and header methods loop over it because it may return less than asked. LineScanner
 * cuts the same content into lines, refilling its buffer through Read.
 */
#include "imap4/message_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "common/ascii.h"
#include "common/scramble.h"
#include "imap4/reply_output.h"

namespace {
constexpr size_t kPiece = 64 * 1024;
}

bool MessageReader::Open(platform::UniqueFd fd) {
  fd_ = std::move(fd);
  headerLoaded_ = false;
  header_.clear();
  struct stat st;
  if (!fd_ || fstat(fd_.get(), &st) != 0) {
    fd_.reset();
    return false;
  }
  unsigned char first = 1;
  ssize_t n = pread(fd_.get(), &first, 1, 0);
  if (n < 0) {
    fd_.reset();
    return false;
  }
  // A leading zero byte marks a scrambled file and is no part of the message: a 101-byte file then
  // has size_ 100, and offset 0 reads file byte 1. An empty file counts as plain.
  scrambled_ = n == 1 && first == 0;
  base_ = scrambled_ ? 1 : 0;
  size_ = st.st_size - base_;
  if (size_ < 0) size_ = 0;
  return true;
}

size_t MessageReader::Read(int64_t offset, char* buffer, size_t n) {
  // Zero stands for the end, an unopened file and a read error alike, so the loops below clamp to
  // size_ first and take 0 as failure.
  if (!fd_ || offset < 0 || offset >= size_) return 0;
  if (static_cast<int64_t>(n) > size_ - offset) n = static_cast<size_t>(size_ - offset);
  ssize_t got;
  do {
    got = pread(fd_.get(), buffer, n, offset + base_);
  } while (got < 0 && errno == EINTR);
  if (got <= 0) return 0;
  if (scrambled_)
    for (ssize_t i = 0; i < got; ++i)
      buffer[i] = static_cast<char>(ScrambleByte(static_cast<unsigned char>(buffer[i])));
  return static_cast<size_t>(got);
}

bool MessageReader::ReadRange(int64_t from, int64_t to, std::string& out) {
  out.clear();
  if (to > size_) to = size_;
  if (from >= to) return true;
  out.resize(static_cast<size_t>(to - from));
  size_t done = 0;
  while (done < out.size()) {
    size_t n = Read(from + static_cast<int64_t>(done), out.data() + done, out.size() - done);
    // What was read so far stays in out, although the result is false.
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
  std::vector<char> piece(kPiece);
  while (from < to) {
    size_t want = static_cast<size_t>(to - from < static_cast<int64_t>(kPiece) ? to - from : kPiece);
    size_t n = Read(from, piece.data(), want);
    if (n == 0) return false;
    out.Write(piece.data(), n);
    from += static_cast<int64_t>(n);
  }
  return true;
}

bool MessageReader::RangeContains(int64_t from, int64_t to, std::string_view needle) {
  if (needle.empty()) return true;
  if (to > size_) to = size_;
  std::string window;
  std::vector<char> piece(kPiece);
  while (from < to) {
    size_t want = static_cast<size_t>(to - from < static_cast<int64_t>(kPiece) ? to - from : kPiece);
    size_t n = Read(from, piece.data(), want);
    if (n == 0) return false;
    // Keep the tail of the last piece so a match across the seam is found.
    window.append(piece.data(), n);
    if (AsciiFindNoCase(window, needle) != std::string_view::npos) return true;
    // One byte less than the needle is enough: a 5-byte needle leaves 4, so a split match is still
    // found while the window stays near one piece.
    if (window.size() >= needle.size()) window.erase(0, window.size() - (needle.size() - 1));
    from += static_cast<int64_t>(n);
  }
  return false;
}

bool MessageReader::LoadHeader() {
  if (headerLoaded_) return true;
  header_.clear();
  // Without an empty line the whole message is header and the body starts at its end.
  bodyStart_ = size_;
  char buf[16 * 1024];
  int64_t offset = 0;
  // The state carries across reads: 0 inside a line, 1 after a line end,
  // 2 after a line end and a CR.
  int state = 1;
  while (offset < size_) {
    size_t n = Read(offset, buf, sizeof buf);
    if (n == 0) return false;
    for (size_t i = 0; i < n; ++i) {
      char c = buf[i];
      // An empty line ends the header, whether CRLF or a bare LF. For "A: b" and two CRLFs, the LF
      // at offset 5 sets state 1, the CR state 2, and the LF at 7 puts bodyStart_ at 8.
      if (c == '\n' && state >= 1) {
        bodyStart_ = offset + static_cast<int64_t>(i) + 1;
        size_t keep = static_cast<size_t>(bodyStart_ - offset);
        // Only the kept text is capped; bodyStart_ stays exact for longer headers.
        if (header_.size() < kHeaderKept) header_.append(buf, std::min(keep, kHeaderKept - header_.size()));
        headerLoaded_ = true;
        return true;
      }
      if (c == '\n')
        state = 1;
      else if (c == '\r' && state == 1)
        state = 2;
      else
        state = 0;
    }
    if (header_.size() < kHeaderKept) header_.append(buf, std::min(n, kHeaderKept - header_.size()));
    offset += static_cast<int64_t>(n);
  }
  headerLoaded_ = true;
  return true;
}

LineScanner::LineScanner(MessageReader& reader, int64_t from) : reader_(reader), bufferOffset_(from) {}

bool LineScanner::Next(Line& line) {
  for (;;) {
    const char* data = buffer_.data() + pos_;
    size_t avail = buffer_.size() - pos_;
    const void* nl = avail ? std::memchr(data, '\n', avail) : nullptr;
    // A line longer than the buffered piece comes out in parts, which keeps the buffer below two
    // pieces. A last line without LF is returned too, with complete false.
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
    // bufferOffset_ must stay the message offset of the buffer's first byte. Views handed out by
    // earlier calls end with this refill.
    bufferOffset_ += static_cast<int64_t>(pos_);
    pos_ = 0;
    size_t old = buffer_.size();
    buffer_.resize(old + kPiece);
    size_t n = reader_.Read(bufferOffset_ + static_cast<int64_t>(old), buffer_.data() + old, kPiece);
    buffer_.resize(old + n);
    if (n == 0) atEnd_ = true;
  }
}
