/*
 * Loads the string table once, on the first request, and serves texts, one-argument formats and
 * message boxes from it.
 */
#include "clienttools/tvrsend/send_strings.h"

#include <QtGlobal>

#include "guikit/message_box.h"
#include "guikit/string_table.h"

// Q_INIT_RESOURCE must not be used inside a namespace, hence a global function.
static void InitSendResources() { Q_INIT_RESOURCE(tvrsend); }

namespace tvrsend {

const guikit::StringTable& SendStrings() {
  static const guikit::StringTable table = [] {
    InitSendResources();
    return guikit::StringTable::FromResource(":/tvrsend/tvrsend.strings");
  }();
  return table;
}

std::string SendText(int id) { return SendStrings().Get(id); }

std::string FormatSendText(int id, const std::string& arg) {
  std::string text = SendText(id);
  size_t at = text.find('%');
  // Only the first '%' is looked at, and arg goes in literally, so a "%s" within arg stays as it
  // is.
  if (at != std::string::npos && at + 1 < text.size() && (text[at + 1] == 's' || text[at + 1] == 'd'))
    text.replace(at, 2, arg);
  return text;
}

int ShowSendBox(const std::string& text, int captionId, uint32_t flags) {
  return guikit::ShowMessageBox(nullptr, text, SendText(captionId), flags);
}

}  // namespace tvrsend
