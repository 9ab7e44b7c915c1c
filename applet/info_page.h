// The Info page: the product and its version beside a picture, with the
// Support command. It edits no setting and is never dirty.
//
// GUI thread only.
#pragma once

#include "applet/page.h"

class QLabel;

namespace applet {

inline constexpr int kInfoPageId = 1040;
inline constexpr const char* kProductVersion = "3.10";

class InfoDlg : public TavrinPage {
  Q_OBJECT
 public:
  explicit InfoDlg(TavrinDlg* dlg);

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  bool SetDirty(bool dirty) override {
    dirty_ = dirty;
    return true;
  }
  bool IsDirty() const override { return false; }

 private:
  QLabel* version_ = nullptr;
  QLabel* second_ = nullptr;
};

}  // namespace applet
