// What every page of the configuration dialog shares: its dirty flag and
// Apply button, the shared buttons (OK, Cancel, Help, Apply, Support), F1
// for help, and the support message.
//
// GUI thread only.
#pragma once

#include <QPushButton>
#include <string>

#include "applet/index_dialog.h"

class QBoxLayout;
class QGridLayout;

namespace applet {

class TavrinDlg;

// Ids of the shared buttons.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdHelp = 9;
inline constexpr int kIdApply = 1111;
inline constexpr int kIdSupport = 980;

class TavrinPage : public TIndexCard {
  Q_OBJECT
 public:
  TavrinPage(TavrinDlg* dlg, int resourceId);

  bool SetDirty(bool dirty) override;
  bool IsDirty() const override { return dirty_; }

  TavrinDlg* dlg() const { return dlg_; }
  void Help();
  // The dialog's save, then the support message from the administrator.
  void Support();

 protected:
  // F1 anywhere on the page (a key no control takes) opens its help topic.
  void keyPressEvent(QKeyEvent* e) override;
  // Lays out the page: `body` above the row of shared buttons (the Apply
  // button only when `apply`).
  void BuildPage(QLayout* body, bool apply = true);
  // Any change the user makes marks every page of the dialog dirty.
  void Changed();
  // After a save: clean, Apply disabled.
  void Saved();
  bool dirty_ = false;

 private:
  TavrinDlg* dlg_;
  QPushButton* apply_ = nullptr;
};

}  // namespace applet
