// How many mail servers a message has passed: the "Received:" fields of its
// header, each added by one server on the way (RFC 5321 6.3). A message that
// goes round between servers that each take it for someone else's grows one
// field per round; counting them is what ends such a loop where nothing
// else can see it (a server behind another name, an exchanger record that
// points back, two servers relaying a domain to each other).
//
// The limit is counted on the message as it leaves a server: a server
// refuses at the end of DATA a message that would exceed it with its own
// field, and the queue returns a stored message that carries more than it
// instead of sending it again.
//
// Pure; any thread (a counter belongs to its caller).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The most "Received:" fields a message may carry when it leaves.
inline constexpr int32_t kMaxReceivedFields = 100;

// Counts the "Received:" fields of a message header fed in pieces of any
// size (a piece may end anywhere, inside a CRLF too). A field is counted at
// the start of its line: the name without regard to case, optional blanks,
// a colon; continuation lines and the body are never counted. The header
// ends at the first empty line (CRLF CRLF, or LF LF).
class ReceivedFieldCounter {
 public:
  void Feed(std::string_view text);
  int32_t count() const { return count_; }
  // True once the empty line that ends the header was read.
  bool headerDone() const { return headerDone_; }

 private:
  static constexpr size_t kNameWindow = 16;
  int32_t count_ = 0;
  bool headerDone_ = false;
  size_t lineLength_ = 0;  // characters of the current line seen (CR not counted)
  bool decided_ = false;   // the current line's name is known (counted or not)
  char name_[kNameWindow] = {};
};
