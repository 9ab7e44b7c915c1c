// The user manager's tool bar: one dockable bar (guikit/harbor.h) of 17
// buttons for the frequent commands, docked at the top on every start, in
// the button style kept as ToolbarStyle in tvrtools.ini [TVRUSER] (1 small
// icons, 2 icons only, 3 text only, 4 icon and text; any other value counts
// as 2).
// The pictures are one strip of 17 cells: 20 pixels (toolbar5000.png), 16
// for small icons (toolbar5100.png), pure green where transparent.
//
// The buttons' commands and enabling are the main window's (it is the
// harbor's command target). GUI thread only.
#pragma once

#include <QImage>
#include <memory>

#include "usermgr/commands.h"

class QMainWindow;

namespace guikit {
class AHarbor;
class ADockableControlBar;
}  // namespace guikit

namespace usermgr {

// One button of the bar: its caption (string id), picture and command;
// separators follow the buttons marked.
struct ToolButton {
  int captionId;
  int image;
  int command;
  bool separatorAfter;
};
inline constexpr int kToolButtonCount = 17;
extern const ToolButton kToolButtons[kToolButtonCount];

// ToolbarStyle as the bar takes it.
int ReadToolbarStyle();

class TMainToolBar {
 public:
  explicit TMainToolBar(QMainWindow* frame);
  ~TMainToolBar();

  // The first call makes the harbor and the bar and docks the bar at the
  // top; later calls fill the bar anew in the current style.
  void BuildToolBar();
  // The style commands: write ToolbarStyle and rebuild. False for other
  // commands.
  bool EvCommand(int id);
  // The style commands are enabled, the one of the bar's style checked.
  // False for other commands.
  bool StyleCommandState(int id, CommandState& state) const;
  // Asks the buttons' enabling anew.
  void CommandEnable();

  guikit::AHarbor* Harbor() const { return harbor_; }
  guikit::ADockableControlBar* Bar() const { return bar_; }
  // The style of the bar's first button (0 before the first build).
  int Style() const;
  const QImage& Bitmap() const { return *bitmap_; }

 private:
  QMainWindow* frame_;
  guikit::AHarbor* harbor_ = nullptr;        // owned by the frame
  guikit::ADockableControlBar* bar_ = nullptr;  // owned by its slip
  std::unique_ptr<QImage> bitmap_;           // the strip the buttons draw from
};

}  // namespace usermgr
