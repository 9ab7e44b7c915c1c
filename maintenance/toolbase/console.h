// Console input and output of the maintenance tools.
//
// Their texts are 8-bit: the German schedule and filter descriptions are
// Latin-1, and so are names stored by the graphical tools. A terminal whose
// locale is UTF-8 gets every byte that is not part of a valid UTF-8 sequence
// converted as Latin-1, while valid sequences (text typed on such a terminal
// and stored as typed) pass unchanged; any other locale gets the bytes.
//
// ToolOutput objects belong to one thread.
#pragma once

#include <string>
#include <string_view>

namespace toolbase {

// `text` with each byte that does not belong to a valid UTF-8 sequence
// replaced by the UTF-8 form of its Latin-1 character.
std::string Latin1ToUtf8Lenient(std::string_view text);

// True when the locale of the environment (LC_ALL, LC_CTYPE, LANG) uses
// UTF-8. Sets the process's LC_CTYPE from the environment.
bool ConsoleIsUtf8();

// Where a tool's messages go.
class ToolOutput {
 public:
  virtual ~ToolOutput() = default;
  virtual void Write(std::string_view text) = 0;
  // printf formatting of `format` (a text of the tool's own) and its
  // arguments, then Write.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

// Standard output, converted for a UTF-8 terminal when `utf8`.
class ConsoleOutput : public ToolOutput {
 public:
  explicit ConsoleOutput(bool utf8) : utf8_(utf8) {}
  void Write(std::string_view text) override;

 private:
  bool utf8_;
};

// Collects the text (for tests).
class StringOutput : public ToolOutput {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace toolbase
