/*
 * Holds the one shared state and the one string table, both built on first use, and makes the
 * message texts and boxes from them.
 */
#include "usermgr/session.h"

#include <QResource>
#include <QtGlobal>

#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "usermgr/field_names.h"
#include "usermgr/record_store.h"

// Qt's resource of a static library is registered by name at start.
static void InitUserManagerResources() { Q_INIT_RESOURCE(usermgr); }

namespace usermgr {

UserManagerState& State() {
  static UserManagerState state;
  return state;
}

const guikit::StringTable& Strings() {
  // The initialiser runs once; it registers the resource before reading the table from it.
  static const guikit::StringTable table = [] {
    InitUserManagerResources();
    return guikit::StringTable::FromResource(":/usermgr/usermgr.strings");
  }();
  return table;
}

std::string FormatString(int id, const std::string& arg) {
  std::string text = Strings().Get(id);
  size_t at = text.find("%s");
  // Replaces the first "%s" alone; a text without one stays as it is. The cut comes after, so a
  // long `arg` loses its tail.
  if (at != std::string::npos) text.replace(at, 2, arg);
  return text.substr(0, 259);
}

int ResourceMessageBox(QWidget* window, int textId, int captionId, uint32_t flags) {
  return guikit::ResourceMessageBox(Strings(), window, textId, captionId, flags);
}

std::string WithStoreRefusal(std::string text, const QWidget* window) {
  const std::string why = RefusalInWindow(window, StoreRefusalText());
  // Without a reason the text gets no trailing blank lines.
  if (!why.empty()) text += "\n\n" + why;
  return text;
}

int NotStoredMessageBox(QWidget* window) {
  return guikit::ShowMessageBox(window, WithStoreRefusal(Strings().Load(MsgNotStored, 260), window),
                                Strings().Load(CapError, 128), guikit::MB_ICONEXCLAMATION);
}

int TooLongMessageBox(QWidget* window, const std::string& reason) {
  return guikit::ShowMessageBox(window, reason, Strings().Load(CapError, 128), guikit::MB_ICONEXCLAMATION);
}

}  // namespace usermgr
