/*
 * Opens the shared support dialog; the control socket is read once, as the dialog is made, and a
 * value of 0 or less gives no sender.
 */
#include "usermgr/support_wizard.h"

#include "common/settings.h"
#include "usermgr/session.h"

namespace usermgr {

guikit::SupportSender SessionSupportSender() {
  int sock = State().ControlSocket;
  return sock > 0 ? guikit::ControlSocketSupportSender(sock) : nullptr;
}

void SupportWizard(QWidget* parent) {
  auto s = GetServerSettings();
  guikit::SupportDlg dialog(parent, guikit::SupportOriginator(s->AdministratorName, s->Domain), SessionSupportSender());
  dialog.Execute();
}

}  // namespace usermgr
