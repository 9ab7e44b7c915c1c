// The About box (form 22000): product title, version, notices.
#pragma once

#include <QDialog>

namespace usermgr {

inline constexpr int FormAbout = 22000;
// The version the About box names.
inline constexpr const char* kUserManagerVersion = "3.10";

class TUserAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TUserAboutDlg(QWidget* parent);

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace usermgr
