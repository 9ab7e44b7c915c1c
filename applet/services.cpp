#include "applet/services.h"

#include "applet/strings.h"
#include "guikit/connect_dialog.h"
#include "guikit/message_box.h"

namespace applet {

namespace {

bool GuikitConnectDialog(QWidget* parent, ConnectRequest& r) {
  guikit::TConnectDlg dialog(parent, guikit::kConnectDialogId, r.host, r.login, r.password, r.rememberedPassword,
                             r.portText);
  return dialog.Execute() == guikit::IDOK;
}

ConnectDialogFn& ConnectDialog() {
  static ConnectDialogFn dialog = GuikitConnectDialog;
  return dialog;
}
SupportDialogFn& SupportDialog() {
  static SupportDialogFn dialog;
  return dialog;
}

}  // namespace

void SetConnectDialog(ConnectDialogFn dialog) {
  ConnectDialog() = dialog ? std::move(dialog) : ConnectDialogFn(GuikitConnectDialog);
}
void SetSupportDialog(SupportDialogFn dialog) { SupportDialog() = std::move(dialog); }

bool RunConnectDialog(QWidget* parent, ConnectRequest& request) { return ConnectDialog()(parent, request); }

void RunSupportDialog(QWidget* parent, const std::string& originator) {
  if (!SupportDialog()) {
    ErrorBox(parent, Text(StrSupportDialogMissing), guikit::MB_ICONEXCLAMATION);
    return;
  }
  SupportDialog()(parent, originator);
}

}  // namespace applet
