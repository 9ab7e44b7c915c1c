// The arguments of an IMAP4 command line: atoms, quoted strings (with their
// backslash escapes) and parenthesised lists, read one after the other.
//
// Pure; one reader per thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

class ImapArgs {
 public:
  explicit ImapArgs(std::string_view text) : text_(text) {}

  // The next string argument: a quoted string without its quotes and
  // escapes, or an atom (everything up to the next blank). False at the end
  // of the text and for a quoted string without its closing quote.
  bool Next(std::string& out);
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

// An IMAP literal announcement at the end of a command line: "{n}" or the
// non-synchronizing "{n+}". True with the size, whether the client waits
// for a continuation request, and where the announcement begins.
bool ParseLiteralAnnouncement(std::string_view text, int64_t& size, bool& synchronizing, size_t& at);
