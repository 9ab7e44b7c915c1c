#include "maintenance/tvruser/fields.h"

namespace tvruser {

int32_t ParseFlagLetters(std::string_view value, std::span<const FlagLetter> letters) {
  int32_t flags = 0;
  for (char c : value) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    for (const FlagLetter& l : letters)
      if (l.letter == c) flags |= l.bit;
  }
  return flags;
}

}  // namespace tvruser
