// printf-style formatting into a std::string of any length.
#pragma once

#include <cstdarg>
#include <string>

std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// As FormatText, over an argument list the caller started; `args` is used
// up (the caller still ends it).
std::string VFormatText(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// A text from a client as it may stand in the log: control bytes replaced
// by '?', cut to 127 bytes.
std::string PrintableLogText(const std::string& text);
