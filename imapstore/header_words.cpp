/*
 * Decodes the encoded words of a header value in one pass from left to right. At each position the
 * loop tries to read a whole word: on success it appends the decoded text and steps past the word,
 * otherwise it copies one byte. Malformed or unsupported words therefore come through unchanged.
 */
#include "imapstore/header_words.h"

#include "common/ascii.h"
#include "common/scramble.h"

namespace {

// Gives -1 for a character that is no hex digit, which lets DecodeQ keep a stray "=" as written.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = AsciiLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "Q": "_" is a blank, "=XX" a byte.
std::string DecodeQ(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    int hi, lo;
    if (c == '_') {
      out += ' ';
    } else if (c == '=' && i + 2 < text.size() && (hi = HexValue(text[i + 1])) >= 0 &&
               (lo = HexValue(text[i + 2])) >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80) {
      out += c;
    } else {
      // Two bytes are enough for 0x80 to 0xFF: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return out;
}

// One encoded word at the start of `text`: true with its decoded text and
// length.
bool EncodedWord(std::string_view text, std::string& decoded, size_t& length) {
  if (text.substr(0, 2) != "=?") return false;
  size_t q1 = text.find('?', 2);
  if (q1 == std::string_view::npos || q1 + 2 >= text.size() || text[q1 + 2] != '?') return false;
  // The search starts past the "?" behind the encoding letter, so a payload that opens with an
  // escape is not cut short: in "=?UTF-8?Q?=C3=A9?=" the "?=" at offset 9 is passed over and the
  // one at 16 ends the word.
  size_t end = text.find("?=", q1 + 3);
  if (end == std::string_view::npos) return false;
  std::string_view charset = text.substr(2, q1 - 2);
  size_t star = charset.find('*');  // a language suffix
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  const char encoding = AsciiLower(text[q1 + 1]);
  std::string_view payload = text.substr(q1 + 3, end - q1 - 3);
  if (payload.find_first_of(" \t") != std::string_view::npos) return false;
  std::string bytes;
  if (encoding == 'b') bytes = Base64DecodeString(payload);
  else if (encoding == 'q') bytes = DecodeQ(payload);
  else return false;
  if (AsciiEqualNoCase(charset, "UTF-8") || AsciiEqualNoCase(charset, "US-ASCII"))
    decoded = bytes;
  else if (AsciiEqualNoCase(charset, "ISO-8859-1") || AsciiEqualNoCase(charset, "LATIN1"))
    decoded = Latin1ToUtf8(bytes);
  else
    return false;
  length = end + 2;
  return true;
}

}  // namespace

std::string DecodeHeaderWords(std::string_view value) {
  std::string out;
  size_t p = 0;
  bool afterWord = false;
  while (p < value.size()) {
    std::string decoded;
    size_t length = 0;
    if (EncodedWord(value.substr(p), decoded, length)) {
      out += decoded;
      p += length;
      afterWord = true;
      continue;
    }
    if (afterWord && (value[p] == ' ' || value[p] == '\t')) {
      // Blanks between two encoded words belong to neither.
      size_t next = value.find_first_not_of(" \t", p);
      std::string ignored;
      size_t n = 0;
      if (next != std::string_view::npos && EncodedWord(value.substr(next), ignored, n)) {
        p = next;
        continue;
      }
    }
    out += value[p++];
    afterWord = false;
  }
  return out;
}
