/*
 * Serves the applet's texts from a string table that is built once, on first use.
 */
#include "applet/strings.h"

#include <QtGlobal>

#include "guikit/message_box.h"
#include "guikit/string_table.h"

// Qt's resource of a static library is registered by name at start.
static void InitAppletResources() { Q_INIT_RESOURCE(applet); }

namespace applet {

const guikit::StringTable& Strings() {
  static const guikit::StringTable table = [] {
    // The resource has to be registered before FromResource opens its path.
    InitAppletResources();
    return guikit::StringTable::FromResource(":/applet/applet.strings");
  }();
  return table;
}

std::string Text(int id, size_t size) { return Strings().Load(id, size); }

// The second search starts behind the inserted `a`, so a "%s" inside `a` stays text: "%s: %s" with
// "x%s" and "y" gives "x%s: y".
std::string FormatText(int id, const std::string& a, const std::string& b) {
  std::string text = Strings().Get(id);
  size_t at = text.find("%s");
  if (at != std::string::npos) {
    text.replace(at, 2, a);
    at = text.find("%s", at + a.size());
    if (at != std::string::npos) text.replace(at, 2, b);
  }
  return text;
}

int ErrorBox(QWidget* parent, const std::string& text, uint32_t icon) {
  return guikit::ShowMessageBox(parent, text, Text(StrError, 128), guikit::MB_OK | icon);
}

}  // namespace applet
