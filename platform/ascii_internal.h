// ASCII case folding for the platform layer itself (it sits below common/ and
// cannot use common/ascii.h). Only A-Z fold; bytes above 127 never do.
#pragma once

#include <string_view>

namespace platform::internal {

inline char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

}  // namespace platform::internal
