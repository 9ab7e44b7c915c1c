/*
 * Turns a string of flag letters into the OR of their table bits, all or nothing: one letter
 * outside the table discards the bits gathered so far.
 */
#include "maintenance/tvruser/fields.h"

namespace tvruser {

int32_t ParseFlagLetters(std::string_view value, std::span<const FlagLetter> letters, std::string& fault) {
  int32_t flags = 0;
  fault.clear();
  for (char c : value) {
    if (c == ' ') continue;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    bool known = false;
    for (const FlagLetter& l : letters)
      if (l.letter == c) {
        // A repeated letter sets the same bit again and changes nothing.
        flags |= l.bit;
        known = true;
      }
    if (!known) {
      std::string taken;
      for (const FlagLetter& l : letters) taken += l.letter;
      fault = std::string(1, c) + " is no flag letter of this record (its letters are " + taken + ")";
      return 0;
    }
  }
  return flags;
}

}  // namespace tvruser
