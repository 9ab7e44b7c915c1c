#include "common/dotstuff.h"

void DotStuffer::Append(std::string_view text, std::string& wire) {
  wire.reserve(wire.size() + text.size() + text.size() / 64 + 4);
  for (char c : text) {
    if (c == '\n') {
      if (!afterCr_) wire.push_back('\r');
      wire.push_back('\n');
      lineStart_ = true;
      afterCr_ = false;
      continue;
    }
    // The CR before this byte stood alone: it ends its line (the CR went
    // out already, as the next piece may begin with its LF).
    if (afterCr_) {
      wire.push_back('\n');
      lineStart_ = true;
    }
    if (c == '.' && lineStart_) wire.push_back('.');
    wire.push_back(c);
    lineStart_ = false;
    afterCr_ = c == '\r';
  }
}

void DotStuffer::Finish(std::string& wire) {
  // A text whose last byte is a bare CR gets its LF here, so the marker
  // stays exactly CRLF "." CRLF.
  if (!lineStart_) wire += afterCr_ ? "\n" : "\r\n";
  wire += ".\r\n";
  lineStart_ = true;
  afterCr_ = false;
}

std::string DotStuff(std::string_view text) {
  DotStuffer s;
  std::string wire;
  s.Append(text, wire);
  s.Finish(wire);
  return wire;
}

bool DotUnstuffer::Feed(const char* data, size_t length, std::string& text, size_t& used) {
  for (size_t i = 0; i < length; ++i) {
    const char c = data[i];
    switch (state_) {
      case kLineStart:
        if (c == '.') {
          state_ = kDot;
          continue;
        }
        break;
      case kDot:
        if (c == '\r') {
          state_ = kDotCr;
          continue;
        }
        // The line holds more than the dot: it was the doubling one.
        state_ = kInLine;
        break;
      case kDotCr:
        if (c == '\n') {
          used = i + 1;
          state_ = kLineStart;
          return true;
        }
        // "." CR and more on the line: the dot goes, the CR is text.
        text.push_back('\r');
        state_ = kAfterCr;
        break;
      default:
        break;
    }
    if (c == '\0' && dropNul_) {
      state_ = kInLine;
      continue;
    }
    text.push_back(c);
    if (c == '\r')
      state_ = kAfterCr;
    else
      state_ = c == '\n' && state_ == kAfterCr ? kLineStart : kInLine;
  }
  used = length;
  return false;
}
