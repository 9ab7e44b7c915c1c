// The arguments of an IMAP4 command: atoms, quoted strings (with their
// backslash escapes), literals ("{n}" CRLF and n bytes, as the session
// collects them) and parenthesised lists, read one after the other.
//
// Pure; one reader per thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class ImapArgs {
 public:
  explicit ImapArgs(std::string_view text) : text_(text) {}

  // The next string argument: a quoted string without its quotes and
  // escapes, a literal's bytes, or an atom (everything up to the next
  // blank). False at the end of the text and for a quoted string without its
  // closing quote.
  bool Next(std::string& out);
  // True when the next argument is a quoted string or a literal.
  bool NextIsString();
  // The next parenthesised list without its outer parentheses (inner ones
  // and quoted strings kept as written). False when the next argument is no
  // list or the list is not closed.
  bool NextList(std::string& out);
  // True when the next argument begins with `c`.
  bool NextIs(char c);
  // What is left, leading blanks skipped.
  std::string_view Rest();
  bool AtEnd();

 private:
  void SkipBlanks();
  std::string_view text_;
  size_t pos_ = 0;
};

// A literal at `pos` of `text`: "{n}" or "{n+}", CRLF, and n bytes that are
// all there. True with where its bytes begin and how many there are.
bool LiteralAt(std::string_view text, size_t pos, size_t& data, size_t& size);

// `text` with each literal written as a quoted string instead, for the
// parsers that read quoted strings only. False when a literal holds a byte
// a quoted string cannot carry (CR, LF, NUL).
bool InlineLiterals(std::string_view text, std::string& out);

// A flag list of STORE or APPEND (without its parentheses): `bits` gets the
// system flags the store keeps (\Answered \Flagged \Deleted \Seen
// \Draft, any case); `unkept` tells whether it named any other flag (a
// keyword, \Recent, which only the server sets, or an unknown system flag).
// False when a word is no flag at all.
bool ParseFlagList(std::string_view list, int32_t& bits, bool& unkept);

// An IMAP literal announcement at the end of a command line: "{n}" or the
// non-synchronizing "{n+}". True with the size, whether the client waits
// for a continuation request, and where the announcement begins.
bool ParseLiteralAnnouncement(std::string_view text, int64_t& size, bool& synchronizing, size_t& at);
