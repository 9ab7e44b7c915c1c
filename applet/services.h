// The dialogs the applet hands over to that live in other parts of the
// tools: the connect dialog (host, port, login, password) and the support
// message dialog. Each is a replaceable function, so the applet runs
// without them (it says what is missing) and tests answer them from a
// script. GUI thread only.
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
// Runs the support message dialog with the originator address.
using SupportDialogFn = std::function<void(QWidget* parent, const std::string& originator)>;

void SetConnectDialog(ConnectDialogFn dialog);
void SetSupportDialog(SupportDialogFn dialog);
bool RunConnectDialog(QWidget* parent, ConnectRequest& request);
void RunSupportDialog(QWidget* parent, const std::string& originator);

// The last connection the configuration dialog made, kept in the tools'
// own settings (tvrtools.ini, readable by its owner only; the password
// scrambled and only when the user asked to remember it) - never in the
// server's control key, whose Port is the local control service's port.
struct RememberedConnection {
  std::string host;
  std::string login;
  std::string password;
  int port = 0;  // 0: none remembered
};
RememberedConnection LoadRememberedConnection();
bool SaveRememberedConnection(const RememberedConnection& c);

}  // namespace applet
