/*
 * Splits a "|"-separated line into views, turns single fields into numbers or bounded texts, and
 * escapes free text so that it fits into one field. A reader splits first and hands each view to a
 * conversion, which copies what it keeps; the views themselves point into the caller's line and
 * are valid only as long as that text is. The last two functions are a pair: one writes a refusal,
 * the other recognises it and takes the reason out again.
 */
#include "common/stream_fields.h"

#include <cstring>
#include <limits>

std::vector<std::string_view> SplitStreamLine(std::string_view line) {
  // The lines come from C strings on the other side: a NUL ends them there.
  size_t nul = line.find('\0');
  if (nul != std::string_view::npos) line = line.substr(0, nul);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);

  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size() || line[i] == '\r' || line[i] == '\n') break;
    // Two bars in a row give an empty field, so later fields keep their positions: "a||b|" gives
    // "a", "" and "b".
    size_t bar = line.find('|', i);
    if (bar == std::string_view::npos) {
      fields.push_back(line.substr(i));
      break;
    }
    fields.push_back(line.substr(i, bar - i));
    i = bar + 1;
  }
  return fields;
}

bool IsStreamText(std::string_view text) {
  return text.find_first_of("|\r\n") == std::string_view::npos;
}

int32_t StreamNumber(std::string_view field) {
  size_t i = 0;
  while (i < field.size() && (field[i] == ' ' || field[i] == '\t')) ++i;
  bool negative = false;
  if (i < field.size() && (field[i] == '-' || field[i] == '+')) negative = field[i++] == '-';
  long long value = 0;
  for (; i < field.size() && field[i] >= '0' && field[i] <= '9'; ++i) {
    value = value * 10 + (field[i] - '0');
    // Held at 2^32, the next step cannot overflow a long long, and the value still lies outside
    // the int32_t range with either sign: "99999999999" ends as 2147483647.
    if (value > (1LL << 32)) value = 1LL << 32;  // stays clamped below
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

std::string StreamText(std::string_view field, size_t width) {
  // With width 0, width - 1 would wrap to the largest size_t and cut nothing.
  if (width == 0) return std::string();
  return std::string(field.substr(0, width - 1));
}

void CopyStreamText(char* dest, size_t width, std::string_view field) {
  if (width == 0) return;
  // At most width - 1 bytes are copied, so the memset writes at least one zero: "abcdef" into
  // width 4 becomes "abc" and a NUL.
  size_t n = field.size() < width - 1 ? field.size() : width - 1;
  std::memcpy(dest, field.data(), n);
  std::memset(dest + n, 0, width - n);
}

std::string EncodeFieldText(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // "%" is escaped too, so that a literal "%7C" in the text goes out as "%257C" and does not
    // come back as a bar.
    if (c == '%' || c == '|' || c == '\r' || c == '\n') {
      unsigned char u = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0f];
    } else {
      out += c;
    }
  }
  return out;
}

std::string DecodeFieldText(std::string_view field) {
  auto hex = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(field.size());
  for (size_t i = 0; i < field.size(); ++i) {
    // Both digits must lie inside the field, so a "%4" at its end stays as it is. Decoded
    // characters are not looked at again: "%257C" gives "%7C".
    if (field[i] == '%' && i + 2 < field.size() && hex(field[i + 1]) >= 0 && hex(field[i + 2]) >= 0) {
      out += static_cast<char>(hex(field[i + 1]) * 16 + hex(field[i + 2]));
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::string RefusedStoreAnswer(std::string_view reason) {
  std::string out = "ERR";
  if (!reason.empty()) out += ' ';
  for (char c : reason) {
    // Compared as unsigned, bytes from 0x80 up are kept; a signed char would be negative and count
    // as a control character.
    const unsigned char u = static_cast<unsigned char>(c);
    out += (u < 0x20 || u == 0x7f || c == '>') ? ' ' : c;
  }
  return out + "\r\n>";
}

bool IsRefusedStore(std::string_view answer, std::string* reason) {
  size_t at = answer.find_first_not_of("> \t\r\n");
  if (at == std::string_view::npos) return false;
  answer.remove_prefix(at);
  if (answer.substr(0, 3) != "ERR") return false;
  std::string_view rest = answer.substr(3);
  // Another character right after "ERR" means a longer word, such as "ERRATA", and no refusal.
  if (!rest.empty() && rest.front() != ' ' && rest.front() != '\r') return false;
  rest = rest.substr(0, rest.find('\r'));
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  if (reason) reason->assign(rest);
  return true;
}
