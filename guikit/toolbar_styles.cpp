/*
 * Maps each toolbar command to a button style and fills the menu from the same table, so the two
 * cannot drift apart.
 */
#include "guikit/toolbar_styles.h"

namespace guikit {

namespace {

struct StyleCommand {
  int command;
  int style;
  const char* text;
};
// Row order is menu order, and "&" marks the menu's access key. No row may use style 0, which
// ToolbarStyleOf returns for unknown commands.
constexpr StyleCommand kStyleCommands[] = {{kCmToolbarIconText, 4, "Icon &and Text"},
                                           {kCmToolbarIcons, 2, "&Icons only"},
                                           {kCmToolbarText, 3, "&Text only"},
                                           {kCmToolbarSmallIcons, 1, "&Small Icons"}};

}  // namespace

int ToolbarStyleOf(int command) {
  for (const StyleCommand& s : kStyleCommands)
    if (s.command == command) return s.style;
  return 0;
}

void AddToolbarStyleCommands(QMenu* menu, const std::function<void(QMenu*, int, const char*)>& add) {
  for (const StyleCommand& s : kStyleCommands) add(menu, s.command, s.text);
}

}  // namespace guikit
