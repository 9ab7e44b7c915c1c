/*
 * Formats the tools' messages and writes them to standard output in the form the terminal expects.
 * Printf builds the text and hands it to the virtual Write, so a subclass decides only where it
 * goes. ConsoleOutput::Write then passes the bytes on as they are or runs them through
 * Latin1ToUtf8Lenient, which asks Utf8SequenceLength at each position whether to copy or convert.
 */
#include "maintenance/toolbase/console.h"

#include <langinfo.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/format_text.h"

namespace toolbase {

namespace {

// Length of the valid UTF-8 sequence at the start of `s`, or 0. Overlong
// forms, surrogates and values above U+10FFFF are not valid.
size_t Utf8SequenceLength(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  size_t n;
  unsigned low = 0x80, high = 0xBF;  // bounds of the second byte
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) low = 0xA0;
    if (c == 0xED) high = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) low = 0x90;
    if (c == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Has to come before b(1) is read. A sequence cut off by the end of the text counts as invalid,
  // so its lead byte is converted alone.
  if (s.size() < n) return 0;
  if (b(1) < low || b(1) > high) return 0;
  for (size_t i = 2; i < n; ++i)
    if (b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string Latin1ToUtf8Lenient(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t n = Utf8SequenceLength(text);
    if (n > 0) {
      out.append(text.substr(0, n));
      text.remove_prefix(n);
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(text.front());
    // Latin-1 code points equal their byte values, and a byte that gets here is at least 0x80, so
    // two bytes always hold it: 0xE4 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x24 = 0xA4.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    text.remove_prefix(1);
  }
  return out;
}

bool ConsoleIsUtf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
}

void ToolOutput::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write(VFormatText(format, args));
  va_end(args);
}

void ConsoleOutput::Write(std::string_view text) {
  if (utf8_) {
    std::string converted = Latin1ToUtf8Lenient(text);
    std::fwrite(converted.data(), 1, converted.size(), stdout);
  } else {
    std::fwrite(text.data(), 1, text.size(), stdout);
  }
}

}  // namespace toolbase
