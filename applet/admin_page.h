// The Administrator page: who the administrator is, what the SMTP service
// does with mail for unknown local users, and the domain masks that never
// get an automatic reply.
//
// GUI thread only.
#pragma once

#include "applet/page.h"
#include "applet/page_models.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QTreeWidget;

namespace applet {

inline constexpr int kAdminPageId = 1060;

class AdminDlg : public TavrinPage {
  Q_OBJECT
 public:
  explicit AdminDlg(TavrinDlg* dlg);

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  FlagWords OwnedFlags() const override { return AdminOwnedFlags(); }

 private:
  void Enabling();
  void MaskEdited();
  void AddMask();
  void RemoveMask();
  void SelectionChanged();
  std::vector<std::string> Masks() const;

  QLineEdit* name_ = nullptr;
  QLineEdit* mailbox_ = nullptr;
  QCheckBox* searchOther_ = nullptr;
  QRadioButton* reject_ = nullptr;
  QCheckBox* infoAdmin_ = nullptr;
  QRadioButton* forward_ = nullptr;
  QComboBox* forwardType_ = nullptr;
  QLineEdit* forwardTarget_ = nullptr;
  QCheckBox* infoOriginator_ = nullptr;
  QLineEdit* mask_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QTreeWidget* masks_ = nullptr;
  bool loading_ = false;
};

}  // namespace applet
