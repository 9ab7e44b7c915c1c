#include "applet/services.h"

#include "applet/tavrin_dlg.h"
#include "guikit/connect_dialog.h"
#include "guikit/message_box.h"
#include "guikit/support_dialog.h"

namespace applet {

namespace {

bool GuikitConnectDialog(QWidget* parent, ConnectRequest& r) {
  guikit::TConnectDlg dialog(parent, guikit::kConnectDialogId, r.host, r.login, r.password, r.rememberedPassword,
                             r.portText);
  return dialog.Execute() == guikit::IDOK;
}

// The configuration dialog that `w` sits in; null outside one.
TavrinDlg* OwningDialog(QWidget* w) {
  for (; w != nullptr; w = w->parentWidget())
    if (auto* dlg = qobject_cast<TavrinDlg*>(w)) return dlg;
  return nullptr;
}

// The tools' support dialog; while the configuration dialog works on
// another machine, "&Send" hands the report to that server, which queues
// it there.
void GuikitSupportDialog(QWidget* parent, const std::string& originator) {
  guikit::SupportSender remote;
  TavrinDlg* dlg = OwningDialog(parent);
  if (dlg != nullptr && dlg->remote()) {
    remote = [dlg](const std::string& line) {
      if (!dlg->remote()) return false;  // ended by an earlier send
      std::string reply;
      if (dlg->session().Ask(line, ConfigSession::Answer::Prompt, reply)) return true;
      dlg->EndSession();
      return false;
    };
  }
  guikit::SupportDlg dialog(parent, originator, std::move(remote));
  dialog.Execute();
}

ConnectDialogFn& ConnectDialog() {
  static ConnectDialogFn dialog = GuikitConnectDialog;
  return dialog;
}
SupportDialogFn& SupportDialog() {
  static SupportDialogFn dialog = GuikitSupportDialog;
  return dialog;
}

}  // namespace

void SetConnectDialog(ConnectDialogFn dialog) {
  ConnectDialog() = dialog ? std::move(dialog) : ConnectDialogFn(GuikitConnectDialog);
}
void SetSupportDialog(SupportDialogFn dialog) {
  SupportDialog() = dialog ? std::move(dialog) : SupportDialogFn(GuikitSupportDialog);
}

bool RunConnectDialog(QWidget* parent, ConnectRequest& request) { return ConnectDialog()(parent, request); }

void RunSupportDialog(QWidget* parent, const std::string& originator) { SupportDialog()(parent, originator); }

}  // namespace applet
