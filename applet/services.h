// The dialogs the applet hands over to that live in other parts of the
// tools: the connect dialog (guikit's "Connect to...") and the support
// message dialog (guikit's, sent over the configuration dialog's remote
// session while one is open). Each is a replaceable function, so tests can
// answer them from a script.
// GUI thread only.
#pragma once

#include <functional>
#include <string>

class QWidget;

namespace applet {

struct ConnectRequest {
  std::string host;
  std::string login;
  std::string password;
  std::string rememberedPassword;  // in: shown; out: empty unless "Remember password"
  std::string portText;
};

// True when the user chose Connect (the request then holds what was typed).
using ConnectDialogFn = std::function<bool(QWidget* parent, ConnectRequest& request)>;
// Runs the support message dialog with the originator address; `parent`
// sits in the configuration dialog whose session it uses.
using SupportDialogFn = std::function<void(QWidget* parent, const std::string& originator)>;

// Null restores the default: guikit's dialog.
void SetConnectDialog(ConnectDialogFn dialog);
void SetSupportDialog(SupportDialogFn dialog);
bool RunConnectDialog(QWidget* parent, ConnectRequest& request);
void RunSupportDialog(QWidget* parent, const std::string& originator);

// The tools' settings section under which the configuration dialog
// remembers its last connection (guikit/remembered_login.h): the tool's
// own settings, never the server's control key, whose Port is the local
// control service's port.
inline constexpr const char* kRememberedSection = "TavrinConfig";

}  // namespace applet
