/*
 * Formats text in two passes, a stack buffer first and an exactly sized string when that is too
 * small, and masks client text for the log.
 */
#include "common/format_text.h"

#include <cstdio>

std::string VFormatText(const char* format, va_list args) {
  va_list copy;
  // The first pass uses up the copy, leaving args intact for the second.
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n <= 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  // One extra byte for the terminator, cut off below.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = VFormatText(format, args);
  va_end(args);
  return out;
}

std::string PrintableLogText(const std::string& text) {
  std::string out = text.substr(0, 127);
  for (char& ch : out)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) ch = '?';
  return out;
}
