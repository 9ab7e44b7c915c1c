// The fixed-width text fields of the records (common/records.h): a field of
// N bytes holds a text of at most N - 1 characters. A value that does not
// fit is refused with the reason, whichever door gives it (a tool's option,
// a record line of the control protocol, a web form, a user manager field),
// never stored cut: a cut password locks its user out, a cut mailbox, login
// name, address or file name names another one.
//
// Header-only; pure, any thread.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

// The most characters a field holds.
template <size_t N>
constexpr size_t FieldMost(const char (&)[N]) {
  return N - 1;
}
template <class R, size_t N>
constexpr size_t FieldMost(char (R::*)[N]) {
  return N - 1;
}

// The one wording of a refused over-long value: "Value too long: WHAT takes
// at most MOST characters" (WHAT: "-a", "Password", "the login name
// bob@example.test" ...).
inline std::string TooLongReason(std::string_view what, size_t most) {
  return "Value too long: " + std::string(what) + " takes at most " + std::to_string(most) + " characters";
}

// "" when `text` fits `field`, else TooLongReason(what, ...).
template <size_t N>
std::string FieldFitFault(std::string_view what, std::string_view text, const char (&field)[N]) {
  return text.size() < N ? std::string() : TooLongReason(what, FieldMost(field));
}

// `text` into `field`, the rest zero-filled: whole, or not at all (false,
// the field as it was).
template <size_t N>
bool SetWholeField(char (&field)[N], std::string_view text) {
  if (text.size() >= N) return false;
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
  return true;
}
