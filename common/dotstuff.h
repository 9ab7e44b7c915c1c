// Dot-stuffing: how a message travels inside SMTP DATA and a multi-line
// POP3 answer (RETR, TOP), and how it comes back out.
//
// The store holds every message as its sender wrote it: no wire encoding is
// kept in mailbox, queue or spool files. Whoever receives a message from a
// wire decodes it (DotUnstuffer); whoever puts stored or composed text on a
// wire encodes it (DotStuffer). Text the system composes itself (bounces
// that quote a peer's reply, notices, list copies, replies) therefore needs
// no care of its own: a lone "." line in it is text, never the end of DATA
// at the next server.
//
// Encoding (DotStuffer): a "." that begins a line is doubled; a bare LF
// and a bare CR each become CRLF, so that every peer reads the same lines
// whichever of them it takes for a line end (a "\n.\r\n" or "\r.\r\n" in
// the text cannot end the data early at any of them) and the wire carries
// no line end but CRLF (RFC 5321); the end marker CRLF "." CRLF closes the
// text, with the CRLF left out when the text already ended with a complete
// line.
//
// Decoding (DotUnstuffer): lines end with CRLF only (a bare CR or LF is
// text); the data ends at exactly CRLF "." CRLF, where the start of the data
// counts as the start of a line (an empty message is "." CRLF). Of a line
// that begins with "." and holds more, the first "." is dropped. The CRLF
// ahead of the end marker belongs to the last line of the text.
//
// Both work on pieces of any size (a message streamed in blocks, a network
// read that splits a line anywhere) and give the same result for every
// split. Objects are plain values: one per message, one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class DotStuffer {
 public:
  // Appends the wire form of the next piece of text to `wire`.
  void Append(std::string_view text, std::string& wire);
  // Appends the end marker (see above) and makes the object ready for the
  // next message.
  void Finish(std::string& wire);
  // True when the text so far ended with a complete line (or is empty).
  bool AtLineStart() const { return lineStart_; }

 private:
  bool lineStart_ = true;  // the next byte begins a line
  bool afterCr_ = false;   // the last byte was a CR
};

// The wire form of a whole text, end marker included.
std::string DotStuff(std::string_view text);

class DotUnstuffer {
 public:
  // With `dropNul` NUL bytes are left out of the text (SMTP stores none);
  // a NUL still stands between its neighbours, so CRLF NUL "." CRLF is text.
  explicit DotUnstuffer(bool dropNul = false) : dropNul_(dropNul) {}

  // Decodes the next piece of wire data, appending text to `text`. Returns
  // true when this piece completed the end marker; `used` is then the number
  // of bytes of the piece up to and including the marker (what follows is
  // not the message's). Returns false with `used` = `length` while the
  // message goes on. After the end the object starts a new message.
  bool Feed(const char* data, size_t length, std::string& text, size_t& used);

  // Forgets a message in progress: the next byte starts a new one.
  void Reset() { state_ = kLineStart; }

 private:
  enum State : uint8_t {
    kInLine,     // inside a line
    kAfterCr,    // inside a line, after a CR
    kLineStart,  // after CRLF (or at the start)
    kDot,        // a "." began the line (held back)
    kDotCr,      // "." CR began the line (both held back)
  };
  State state_ = kLineStart;
  bool dropNul_;
};
