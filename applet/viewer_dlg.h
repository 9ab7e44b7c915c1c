// ViewerDlg: "View log..", the choice of the program that shows a log: the
// default viewer ("NOTEPAD.EXE", which on Linux means the desktop's own
// handler for text files) or a program of the user's choice, run with the
// log as its one argument. Only the desktop (single-user) build of the
// tools asks; on a server build the stored viewer is used as it stands.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;
class QPushButton;
class QRadioButton;

namespace applet {

inline constexpr int kViewerDlgId = 1450;

class ViewerDlg : public QDialog {
  Q_OBJECT
 public:
  // `viewer` is read now and, on OK, receives the choice ("NOTEPAD.EXE" for
  // the default viewer).
  ViewerDlg(QWidget* parent, std::string& viewer);
  // 1 (OK) or 2 (Cancel).
  int Execute();

 private:
  void Enabling();
  void Browse();

  std::string& viewer_;
  QRadioButton* default_ = nullptr;  // 100
  QRadioButton* program_ = nullptr;  // 200
  QLineEdit* path_ = nullptr;        // 210
  QPushButton* browse_ = nullptr;    // 220
};

}  // namespace applet
