// The Control page: the server's firewall, one rule list per service
// (SMTP, POP3, IMAP4, the control port) of which one is shown, and three
// security options. Locally the rules are firewall.dat in ConfigPath;
// remotely they travel as GETSTREAM and PUTSTREAM FIREWALL. Loading also
// turns the old access lists (GrantedAccess) into rules; they are written
// with the next save, and the old lists are emptied once they are.
//
// A rule file that cannot be written is reported and keeps the dialog
// open: the rules on the page are then the only copy of the change.
//
// GUI thread only.
#pragma once

#include <array>

#include "applet/firewall_model.h"
#include "applet/page.h"

class QCheckBox;
class QRadioButton;
class QStackedLayout;
class QTreeWidget;

namespace applet {

inline constexpr int kControlPageId = 1095;

class ControlDlg : public TavrinPage {
  Q_OBJECT
 public:
  explicit ControlDlg(TavrinDlg* dlg);

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  FlagWords OwnedFlags() const override;

  const FirewallLists& lists() const { return lists_; }

 private:
  void ShowList(int list);
  void ShowRules(int list);
  int SelectedPosition() const;
  void SelectionChanged();
  void AddRule();
  void EditRule();
  void RemoveRule();
  // False when the session broke (it has been ended and the page reloaded).
  bool ReadRemoteRules(std::vector<FIREWALLSTRUCT>& rules);
  bool WriteRules();

  FirewallLists lists_;
  int shown_ = 0;
  int counter_ = 0;
  bool converted_ = false;
  std::array<QRadioButton*, kFirewallListCount> radios_{};
  std::array<QTreeWidget*, kFirewallListCount> views_{};
  QStackedLayout* stack_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* remove_ = nullptr;
  QCheckBox* scramble_ = nullptr;
  QCheckBox* denyTelnet_ = nullptr;
  QCheckBox* denyVrfy_ = nullptr;
};

}  // namespace applet
