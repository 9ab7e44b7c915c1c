// TMonitorFrame: the monitor's main window: the menu, the accelerators
// (Ctrl+Ins, F3, F5), the tool bar in its harbor, the status bar with the
// menu hints and the activity lamp, and the client (TMonitorMDIClient) in
// the middle.
//
// Every menu command is a QAction named "id<N>" after its command id. A
// command goes to the frame's own handling (Exit, help, About, tool-bar
// styles), then to the active view, then to the client; its enabling and
// check mark are asked the same way whenever a menu opens, a view opens,
// closes or becomes active, and after every command. The tool bar's buttons
// ask and send through the frame (ACommandTarget).
//
// GUI thread only.
#pragma once

#include <QMainWindow>
#include <map>
#include <memory>
#include <vector>

#include "guikit/command_target.h"
#include "monitor/commands.h"

class QMenu;
class QImage;

namespace guikit {
class AHarbor;
class ADockableControlBar;
}  // namespace guikit

namespace monitor {

class TMonitorMDIClient;
class TLedGadget;

// One button of the tool bar: caption string, glyph, command; a separator
// follows the buttons marked.
struct ToolButton {
  int captionId;
  int glyph;
  int command;
  bool separatorAfter;
};
inline constexpr int kToolButtonCount = 10;
extern const ToolButton kToolButtons[kToolButtonCount];

class TMonitorFrame : public QMainWindow, public guikit::ACommandTarget {
  Q_OBJECT

 public:
  explicit TMonitorFrame(TMonitorMDIClient* client);
  ~TMonitorFrame() override;

  TMonitorMDIClient* Client() const { return client_; }
  TLedGadget* Lamp() const { return lamp_; }
  // The menu action of a command (null when the menu has none).
  QAction* Action(int id) const;
  QMenu* LogMenu(int index) const { return logMenus_[index]; }
  QMenu* WindowMenu() const { return windowMenu_; }

  // Builds the tool bar on the first call, its buttons anew later, in the
  // style of [TVRMON] ToolbarStyle.
  void SetupToolbar();
  guikit::AHarbor* Harbor() const { return harbor_; }
  guikit::ADockableControlBar* ToolBar() const { return toolBar_; }
  const QImage* ToolbarBitmap() const { return toolbarBitmap_.get(); }
  int ToolbarStyle() const { return toolbarStyle_; }

  void ShowActivity(bool lit);
  void UpdateCommands();
  CommandState StateOf(int id) const;
  void RunCommand(int id);
  // Reads [TVRMON] MainWindow; `show` becomes the normalised show command
  // (0 hidden, 7 minimised, 1 normal).
  void RestorePlace(int& show);
  bool HelpUsed() const { return helpUsed_; }

  bool EvCommand(int id) override;
  void EvCommandEnable(guikit::ACommandEnabler& enabler) override;
  QString CommandHint(int id) override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QAction* AddCommand(QMenu* menu, int id, const char* text);
  void BuildMenus();
  void FillWindowMenu();
  void SavePlace();

  TMonitorMDIClient* client_;
  TLedGadget* lamp_;
  std::map<int, QAction*> actions_;
  QMenu* logMenus_[3] = {};
  QMenu* windowMenu_ = nullptr;
  std::vector<QAction*> windowListActions_;
  guikit::AHarbor* harbor_ = nullptr;
  guikit::ADockableControlBar* toolBar_ = nullptr;
  std::unique_ptr<QImage> toolbarBitmap_;
  int toolbarStyle_ = 0;
  bool helpUsed_ = false;
  bool closed_ = false;
};

}  // namespace monitor
