// The Security page: the SMTP service's protection against relaying and
// mass mail, the four time-outs, and the control service's watchdog over
// the mail services. It never refuses a save.
//
// GUI thread only.
#pragma once

#include <array>

#include "applet/page.h"
#include "applet/page_models.h"

class QCheckBox;
class QLineEdit;

namespace applet {

inline constexpr int kSecurityPageId = 1020;

class SecurityDlg : public TavrinPage {
  Q_OBJECT
 public:
  explicit SecurityDlg(TavrinDlg* dlg);

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  FlagWords OwnedFlags() const override { return SecurityOwnedFlags(); }

 private:
  void Enabling();

  QCheckBox* checkHelo_ = nullptr;
  QCheckBox* rejectNoMx_ = nullptr;
  QCheckBox* noRelayAddress_ = nullptr;
  QCheckBox* noRelayDomain_ = nullptr;
  QCheckBox* maxExtOn_ = nullptr;
  QLineEdit* maxExt_ = nullptr;
  QCheckBox* infoExtOn_ = nullptr;
  QLineEdit* infoExt_ = nullptr;
  std::array<QLineEdit*, 4> timeouts_{};
  QCheckBox* watchSmtp_ = nullptr;
  QCheckBox* watchPop3_ = nullptr;
  QCheckBox* watchImap4_ = nullptr;
  QLineEdit* interval_ = nullptr;
  bool loading_ = false;
};

}  // namespace applet
