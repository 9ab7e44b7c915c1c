/*
 * Looks up the texts by number in a table loaded once from the Qt resource, and takes box captions
 * from the same table.
 */
#include "clienttools/tvrpass/pass_strings.h"

#include <QtGlobal>

#include "guikit/message_box.h"
#include "guikit/string_table.h"

// Q_INIT_RESOURCE cannot be used inside a namespace.
static void InitPassResources() { Q_INIT_RESOURCE(tvrpass); }

namespace tvrpass {

std::string PassText(int id) {
  static const guikit::StringTable table = [] {
    InitPassResources();
    return guikit::StringTable::FromResource(":/tvrpass/tvrpass.strings");
  }();
  return table.Get(id);
}

int ShowPassBox(const std::string& text, int captionId, uint32_t flags) {
  return guikit::ShowMessageBox(nullptr, text, PassText(captionId), flags);
}

}  // namespace tvrpass
