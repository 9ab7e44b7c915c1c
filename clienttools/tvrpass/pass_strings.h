// The password changer's texts (tvrpass.strings) and its message boxes.
//
// GUI thread.
#pragma once

#include <cstdint>
#include <string>

namespace tvrpass {

std::string PassText(int id);
// A box with `text` and the caption of string `captionId`.
int ShowPassBox(const std::string& text, int captionId, uint32_t flags);

}  // namespace tvrpass
