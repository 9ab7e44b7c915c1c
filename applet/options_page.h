// The Options page: what the SMTP service does with mail it cannot deliver
// and after how long, the keywords that give outgoing mail high or low
// priority (one list shown at a time), a generated "Reply-To:", receipts on
// demand and the free disk space warning. It never refuses a save; a
// keyword that would make its list longer than a setting holds is refused
// when it is added.
//
// GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "applet/options_models.h"
#include "applet/page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace applet {

inline constexpr int kOptionsPageId = 1070;

class OptionsDlg : public TavrinPage {
  Q_OBJECT
 public:
  explicit OptionsDlg(TavrinDlg* dlg);

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  FlagWords OwnedFlags() const override { return OptionsOwnedFlags(); }

  // The list box from a stored keyword text, and back.
  void SetPriorityValues(const std::string& keywords);
  std::string GetPriorityValues() const;

 private:
  void Enabling();
  void ShowPriority(int radio);
  void AddKeyword();
  void RemoveKeyword();
  std::vector<std::string> Keywords() const;

  QCheckBox* returnToOriginator_ = nullptr;
  QCheckBox* infoAdmin_ = nullptr;
  QCheckBox* attachOriginal_ = nullptr;
  QCheckBox* infoOriginatorDelay_ = nullptr;
  QLineEdit* warn_ = nullptr;
  QComboBox* warnUnit_ = nullptr;
  QLineEdit* return_ = nullptr;
  QComboBox* returnUnit_ = nullptr;
  QRadioButton* high_ = nullptr;
  QRadioButton* low_ = nullptr;
  QListWidget* keywords_ = nullptr;
  QPushButton* add_ = nullptr;
  QPushButton* remove_ = nullptr;
  QCheckBox* replyTo_ = nullptr;
  QCheckBox* receipts_ = nullptr;
  QCheckBox* diskSpace_ = nullptr;
  QLineEdit* minDiskSpace_ = nullptr;
  QLabel* mbyte_ = nullptr;
  // The keyword texts of both priorities; the shown one is in the list box
  // until the radio changes or the page saves.
  std::string priorityHigh_;
  std::string priorityLow_;
  int shownRadio_ = 210;
  bool returnEdited_ = false;
  bool warnEdited_ = false;
  bool loading_ = false;
};

}  // namespace applet
