/*
 * Judges login texts by scanning their bytes; SetNewPassword runs NewPasswordFault first, and its
 * unchecked copy relies on that length limit.
 */
#include "common/login_text.h"

#include <cstring>

namespace {

constexpr size_t kPasswordMost = sizeof(USERSTRUCT::Password) - 1;

}  // namespace

bool IsLoginName(std::string_view name) {
  if (name.empty()) return false;
  // Without the cast, where char is signed, an 8-bit letter such as 0xF6 would be negative and
  // refused as below 0x20.
  for (char ch : name)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) return false;
  return true;
}

bool IsLoginPassword(std::string_view password) { return password.find('\0') == std::string_view::npos; }

std::string NewPasswordFault(std::string_view password) {
  if (password.empty()) return "the new password is empty";
  if (password.size() > kPasswordMost)
    return "the new password is longer than " + std::to_string(kPasswordMost) + " characters";
  if (!IsLoginPassword(password)) return "the new password holds a NUL";
  return std::string();
}

bool SetNewPassword(USERSTRUCT& user, std::string_view password, std::string* why) {
  std::string fault = NewPasswordFault(password);
  if (!fault.empty()) {
    if (why) *why = std::move(fault);
    return false;
  }
  // Zeroing the whole field ends the shorter text with a NUL and leaves no tail of a longer old
  // password.
  std::memset(user.Password, 0, sizeof user.Password);
  std::memcpy(user.Password, password.data(), password.size());
  return true;
}
