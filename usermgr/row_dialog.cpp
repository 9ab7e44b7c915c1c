/*
 * Centres and runs the modal dialog, mapping Qt's result to IDOK or IDCANCEL, and answers F1 with
 * the help context of the form number.
 */
#include "usermgr/row_dialog.h"

#include <QKeyEvent>
#include <QScreen>

#include "guikit/control_id.h"
#include "guikit/launcher.h"
#include "guikit/message_box.h"
#include "usermgr/session.h"

namespace usermgr {

TRowDialog::TRowDialog(int formId, const char* title, QWidget* parent) : QDialog(parent), formId_(formId) {
  guikit::SetControlId(this, formId);
  setWindowTitle(QString::fromLatin1(title));
}

int TRowDialog::Execute() {
  // Centred on the screen, not over the pane.
  adjustSize();
  // Needs the size that adjustSize() has just set: screen centre minus own centre gives the top
  // left corner.
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
  return exec() == QDialog::Accepted ? guikit::IDOK : guikit::IDCANCEL;
}

void TRowDialog::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    guikit::OpenHelp(State().HelpFilePath, guikit::HelpCommand::Context, formId_);
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

}  // namespace usermgr
