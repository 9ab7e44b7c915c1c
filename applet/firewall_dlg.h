// FirewallDlg: the modal "Edit Firewall Entry..." dialog that edits one
// firewall rule for the Control page: grant or deny, which client addresses
// (one, an area of address and mask, or all), which senders (all, one
// domain, one address) and which services. It changes the caller's rule
// only on OK; the rule's index stays as it is.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <array>

#include "applet/firewall_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace applet {

inline constexpr int kFirewallDlgId = 1025;

class FirewallDlg : public QDialog {
  Q_OBJECT
 public:
  FirewallDlg(QWidget* parent, FIREWALLSTRUCT& rule);
  // 1 (OK, the rule rebuilt from the dialog) or 2 (Cancel, untouched).
  int Execute();

 private:
  void SetupWindow();
  void EnableControls();
  void OctetEdited(int row, int column);
  FirewallEditModel Model() const;
  void CmOk();

  FIREWALLSTRUCT& rule_;
  QRadioButton* grant_ = nullptr;
  QRadioButton* deny_ = nullptr;
  QRadioButton* allSenders_ = nullptr;
  QRadioButton* onlyDomain_ = nullptr;
  QRadioButton* onlyAddress_ = nullptr;
  QLineEdit* domain_ = nullptr;
  QLineEdit* address_ = nullptr;
  QRadioButton* individual_ = nullptr;
  QRadioButton* area_ = nullptr;
  QRadioButton* all_ = nullptr;
  QLabel* ipLabel_ = nullptr;
  QLabel* maskLabel_ = nullptr;
  // Row 0 the address (120 .. 123), row 1 the mask (130 .. 133).
  std::array<std::array<QLineEdit*, 4>, 2> octets_{};
  std::array<QCheckBox*, 4> services_{};
  QPushButton* ok_ = nullptr;
};

}  // namespace applet
