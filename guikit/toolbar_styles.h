// The Toolbar menu the desktop tools share (Options > Toolbar): four
// commands, each choosing a button style of AButtonGadget (see
// toolbar_gadgets.h), which a tool keeps in its settings as the style's
// digit. A tool's own command list names the commands with these ids.
//
// GUI thread only.
#pragma once

#include <functional>

class QMenu;

namespace guikit {

enum ToolbarStyleCommand : int {
  kCmToolbarIconText = 26300,
  kCmToolbarIcons = 26301,
  kCmToolbarText = 26302,
  kCmToolbarSmallIcons = 26303,
};

// The button style a toolbar command chooses: 4 icon and text, 2 icons, 3
// text, 1 small icons; 0 for any other command.
int ToolbarStyleOf(int command);

// Adds the four commands to `menu`, in the menu's order and with their
// texts, through the tool's own `add` (which makes and keeps the action).
void AddToolbarStyleCommands(QMenu* menu, const std::function<void(QMenu*, int, const char*)>& add);

}  // namespace guikit
