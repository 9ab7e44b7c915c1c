// TRowDialog: the base of the modal dialogs that add rows to a mailing
// list's side files (members, imported members, index files). Each is
// centred on the screen, carries its form number as its control id and
// help context (F1 opens the help file there), and ends with Close/Cancel
// or Escape.
//
// GUI thread only.
#pragma once

#include <QDialog>

namespace usermgr {

class TRowDialog : public QDialog {
  Q_OBJECT

 public:
  TRowDialog(int formId, const char* title, QWidget* parent);
  // Runs the dialog modally: IDOK when it ended with accept(), else
  // IDCANCEL.
  int Execute();

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  int formId_;
};

}  // namespace usermgr
