/*
 * Splits a command's text into arguments with one forward-moving position, and holds the helpers
 * for literals and flag lists. Next and NextList move past what they return; when they fail, only
 * leading blanks have been passed, so a caller can try another form. LiteralAt is the shared test
 * for a literal and relies on ParseLiteralAnnouncement for the number in braces. InlineLiterals
 * and ParseFlagList work on text already cut out and keep no state between calls.
 */
#include "imap4/imap_args.h"

#include <cstdint>

#include "common/ascii.h"
#include "imapstore/store_types.h"

void ImapArgs::SkipBlanks() {
  while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
}

bool ImapArgs::AtEnd() {
  SkipBlanks();
  return pos_ >= text_.size();
}

bool ImapArgs::NextIs(char c) {
  SkipBlanks();
  return pos_ < text_.size() && text_[pos_] == c;
}

// Consumes only the blanks, so a caller can look at the text and still read it with Next.
std::string_view ImapArgs::Rest() {
  SkipBlanks();
  return text_.substr(pos_);
}

// For "{3}", CRLF and "abc" at position 0, the brace closes at 2, so data is 5 and size is 3.
bool LiteralAt(std::string_view text, size_t pos, size_t& data, size_t& size) {
  if (pos >= text.size() || text[pos] != '{') return false;
  size_t close = text.find('}', pos);
  if (close == std::string_view::npos) return false;
  int64_t n = 0;
  bool synchronizing = true;
  size_t at = 0;
  // The announcement parser looks for the last opening brace, so "{{3}" read from its first brace
  // gives at = 1 and is no literal there.
  if (!ParseLiteralAnnouncement(text.substr(pos, close + 1 - pos), n, synchronizing, at) || at != 0) return false;
  size_t start = close + 1;
  if (text.substr(start, 2) == "\r\n") start += 2;
  else if (text.substr(start, 1) == "\n") start += 1;
  else return false;
  // Compared with the bytes left rather than by adding to start; start is never past the end here,
  // so the subtraction cannot wrap.
  if (static_cast<uint64_t>(n) > text.size() - start) return false;
  data = start;
  size = static_cast<size_t>(n);
  return true;
}

bool InlineLiterals(std::string_view text, std::string& out) {
  out.clear();
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    size_t data = 0, size = 0;
    if (quoted) {
      out += ch;
      // An escaped pair is copied whole, so an escaped quote does not end the string.
      if (ch == '\\' && i + 1 < text.size()) out += text[++i];
      else if (ch == '"') quoted = false;
      continue;
    }
    if (ch == '"') {
      quoted = true;
      out += ch;
      continue;
    }
    if (!LiteralAt(text, i, data, size)) {
      out += ch;
      continue;
    }
    std::string_view bytes = text.substr(data, size);
    // The explicit length 3 keeps the NUL in the search set.
    if (bytes.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) return false;
    out += '"';
    for (char b : bytes) {
      if (b == '"' || b == '\\') out += '\\';
      out += b;
    }
    out += '"';
    // The loop's increment then lands on the byte after the literal. An empty literal is fine too,
    // as data is always past its announcement.
    i = data + size - 1;
  }
  return true;
}

bool ImapArgs::NextIsString() {
  SkipBlanks();
  size_t data, size;
  return pos_ < text_.size() && (text_[pos_] == '"' || LiteralAt(text_, pos_, data, size));
}

bool ImapArgs::Next(std::string& out) {
  out.clear();
  SkipBlanks();
  if (pos_ >= text_.size()) return false;
  size_t data = 0, size = 0;
  // Tested before the atom case, which would otherwise take "{3}" as a word.
  if (LiteralAt(text_, pos_, data, size)) {
    out.assign(text_.substr(data, size));
    pos_ = data + size;
    return true;
  }
  if (text_[pos_] != '"') {
    size_t end = pos_;
    while (end < text_.size() && text_[end] != ' ' && text_[end] != '\t') ++end;
    out.assign(text_.substr(pos_, end - pos_));
    pos_ = end;
    return true;
  }
  for (size_t i = pos_ + 1; i < text_.size(); ++i) {
    char ch = text_[i];
    if (ch == '\\' && i + 1 < text_.size()) {
      out += text_[++i];
    } else if (ch == '"') {
      pos_ = i + 1;
      return true;
    } else {
      out += ch;
    }
  }
  // Drops the partial text; the position stays at the opening quote.
  out.clear();
  return false;
}

// From "(a (b) c) d" this gives "a (b) c" and leaves the position just before " d".
bool ImapArgs::NextList(std::string& out) {
  out.clear();
  SkipBlanks();
  if (pos_ >= text_.size() || text_[pos_] != '(') return false;
  int depth = 0;
  bool quoted = false;
  for (size_t i = pos_; i < text_.size(); ++i) {
    char ch = text_[i];
    size_t data = 0, size = 0;
    // Literal bytes are jumped over, so parentheses or quotes in them do not count.
    if (!quoted && LiteralAt(text_, i, data, size)) {
      i = data + size - 1;
      continue;
    }
    if (quoted) {
      if (ch == '\\') ++i;
      else if (ch == '"') quoted = false;
      continue;
    }
    if (ch == '"') quoted = true;
    else if (ch == '(') ++depth;
    else if (ch == ')' && --depth == 0) {
      out.assign(text_.substr(pos_ + 1, i - pos_ - 1));
      pos_ = i + 1;
      return true;
    }
  }
  return false;
}

bool ParseLiteralAnnouncement(std::string_view text, int64_t& size, bool& synchronizing, size_t& at) {
  if (text.empty() || text.back() != '}') return false;
  size_t open = text.rfind('{');
  if (open == std::string_view::npos) return false;
  std::string_view inner = text.substr(open + 1, text.size() - open - 2);
  synchronizing = true;
  if (!inner.empty() && inner.back() == '+') {
    synchronizing = false;
    inner.remove_suffix(1);
  }
  // Ten digits at most, the "+" not counted, keep the sum far inside 64 bits; the INT32_MAX test
  // then sets the real limit.
  if (inner.empty() || inner.size() > 10) return false;
  int64_t n = 0;
  for (char ch : inner) {
    if (ch < '0' || ch > '9') return false;
    n = n * 10 + (ch - '0');
  }
  if (n > INT32_MAX) return false;
  size = n;
  at = open;
  return true;
}

// An empty list succeeds with no bits. "\Seen work" sets the Seen bit and unkept. On false, the
// outputs may hold what earlier words set.
bool ParseFlagList(std::string_view list, int32_t& bits, bool& unkept) {
  static const struct {
    const char* word;
    int32_t bit;
  } kKept[] = {{"\\Answered", ImapFlagAnswered}, {"\\Flagged", ImapFlagFlagged}, {"\\Deleted", ImapFlagDeleted},
               {"\\Seen", ImapFlagSeen},         {"\\Draft", ImapFlagDraft}};
  bits = 0;
  unkept = false;
  size_t p = 0;
  while (p < list.size()) {
    if (list[p] == ' ' || list[p] == '\t') {
      ++p;
      continue;
    }
    size_t end = list.find_first_of(" \t", p);
    if (end == std::string_view::npos) end = list.size();
    std::string_view word = list.substr(p, end - p);
    p = end;
    // atom-specials (and "]", which a keyword may not hold either)
    for (size_t i = 0; i < word.size(); ++i) {
      unsigned char ch = static_cast<unsigned char>(word[i]);
      // A backslash may only open a word, as in "\Seen"; control characters and bytes from 0x7F up
      // are refused as well.
      if (ch <= 0x20 || ch >= 0x7F || std::string_view("(){%*\"]").find(static_cast<char>(ch)) != std::string_view::npos ||
          (ch == '\\' && i != 0))
        return false;
    }
    if (word == "\\") return false;
    bool known = false;
    for (const auto& k : kKept)
      if (AsciiEqualNoCase(word, k.word)) {
        bits |= k.bit;
        known = true;
      }
    if (!known) unkept = true;
  }
  return true;
}
