#include "applet/services.h"

#include <cstdlib>

#include "applet/strings.h"
#include "common/scramble.h"
#include "guikit/message_box.h"
#include "guikit/tool_settings.h"

namespace applet {

namespace {

ConnectDialogFn& ConnectDialog() {
  static ConnectDialogFn dialog;
  return dialog;
}
SupportDialogFn& SupportDialog() {
  static SupportDialogFn dialog;
  return dialog;
}

const char kSection[] = "TavrinConfig";

}  // namespace

void SetConnectDialog(ConnectDialogFn dialog) { ConnectDialog() = std::move(dialog); }
void SetSupportDialog(SupportDialogFn dialog) { SupportDialog() = std::move(dialog); }

bool RunConnectDialog(QWidget* parent, ConnectRequest& request) {
  if (!ConnectDialog()) {
    ErrorBox(parent, Text(StrConnectDialogMissing), guikit::MB_ICONEXCLAMATION);
    return false;
  }
  return ConnectDialog()(parent, request);
}

void RunSupportDialog(QWidget* parent, const std::string& originator) {
  if (!SupportDialog()) return;
  SupportDialog()(parent, originator);
}

RememberedConnection LoadRememberedConnection() {
  RememberedConnection c;
  c.host = guikit::GetToolString(kSection, "RemoteServer");
  c.login = guikit::GetToolString(kSection, "RemoteLogin");
  c.password = UnscrambleText(guikit::GetToolString(kSection, "RemotePass"), true);
  c.port = static_cast<int>(guikit::GetToolInt(kSection, "Port", 0));
  return c;
}

bool SaveRememberedConnection(const RememberedConnection& c) {
  bool ok = guikit::WriteToolString(kSection, "RemoteServer", c.host);
  ok = guikit::WriteToolString(kSection, "RemoteLogin", c.login) && ok;
  ok = guikit::WriteToolString(kSection, "RemotePass", c.password.empty() ? "" : ScrambleText(c.password, true)) && ok;
  return guikit::WriteToolString(kSection, "Port", std::to_string(c.port)) && ok;
}

}  // namespace applet
