// TSDIDecFrame: the user manager's main window, with its menu, status bar
// (the hint of the highlighted menu item) and the client area. It keeps its
// place in tvrtools.ini ([TVRUSER] Window) and asks the client before it
// closes: a Cancel in the save question keeps the program running.
//
// Every menu command is a QAction named "id<N>" after its command id; its
// enabling and check mark follow TUserClient::CommandEnable whenever the
// focus, the selection or the clipboard changes, and before a menu opens.
//
// GUI thread only.
#pragma once

#include <QMainWindow>
#include <map>
#include <memory>
#include <vector>

#include "guikit/command_target.h"
#include "usermgr/commands.h"

class QMenu;

namespace usermgr {

class TUserClient;
class TMainToolBar;

// The tool bar's buttons send their commands and ask their enabling here
// (ACommandTarget): they run and follow the menu's commands.
class TSDIDecFrame : public QMainWindow, public guikit::ACommandTarget {
  Q_OBJECT

 public:
  // Without a client the frame makes a TUserClient of its own.
  explicit TSDIDecFrame(const QString& title, TUserClient* client = nullptr);
  ~TSDIDecFrame() override;

  TUserClient* Client() const { return client_; }
  // The menu action of a command (null when the menu has none).
  QAction* Action(int id) const;
  QMenu* ContextMenu() const { return contextMenu_; }
  // Re-evaluates every command's enabling and check mark.
  void UpdateCommands();
  // Reads [TVRUSER] Window; false when the key is missing or malformed.
  // Sets the place and whether the window opens maximized.
  bool RestorePlace(bool& maximized);
  bool HelpOpened() const { return helpOpened_; }
  // Builds the tool bar (usermgr/toolbar.h) on the first call, rebuilds it later.
  void BuildToolBar();
  TMainToolBar* ToolBar() const { return toolBar_.get(); }

  bool EvCommand(int id) override;
  void EvCommandEnable(guikit::ACommandEnabler& enabler) override;
  QString CommandHint(int id) override;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  QAction* AddCommand(QMenu* menu, int id, const char* text, bool contextMenu = false);
  void BuildMenus();
  void RunCommand(int id);
  CommandState StateOf(int id) const;
  void SavePlace();

  TUserClient* client_;
  std::map<int, QAction*> actions_;
  std::vector<QAction*> allActions_;
  QMenu* contextMenu_ = nullptr;
  std::unique_ptr<TMainToolBar> toolBar_;
  bool helpOpened_ = false;
  bool closed_ = false;
};

}  // namespace usermgr
