// The send utility's texts (tvrsend.strings) and its message boxes.
//
// GUI thread (the program's one thread).
#pragma once

#include <cstdint>
#include <string>

namespace guikit {
class StringTable;
}

namespace tvrsend {

const guikit::StringTable& SendStrings();
std::string SendText(int id);
// The text of `id` with its one "%s" (or "%d") replaced by `arg`.
std::string FormatSendText(int id, const std::string& arg);

// A box with `text` and the caption of string `captionId`, through the
// tools' message-box service. Returns the answer.
int ShowSendBox(const std::string& text, int captionId, uint32_t flags);

}  // namespace tvrsend
