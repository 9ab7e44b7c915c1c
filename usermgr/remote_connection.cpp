/*
 * Moves the user manager between its local database and a control connection to another server.
 * Three handlers share one RemoteConnection, which keeps no session data itself; that lives in
 * State(), where a ControlSocket of zero or less means no session. Connect runs dialog, socket and
 * login in that order and changes State() only after the login succeeded. Disconnect puts the
 * local values back. Both set State() before they reopen a database, and fill the tree last.
 */
#include "usermgr/remote_connection.h"

#include <unistd.h>

#include <QApplication>
#include <memory>
#include <string>

#include "common/settings.h"
#include "common/sockline.h"
#include "guikit/connect_dialog.h"
#include "guikit/message_box.h"
#include "guikit/ras_names.h"
#include "guikit/remembered_login.h"
#include "guikit/string_table.h"
#include "usermgr/client.h"
#include "usermgr/commands.h"
#include "usermgr/remote_login.h"
#include "usermgr/session.h"

namespace usermgr {

namespace {

constexpr int kConnectFailed = 16072;    // "The connection to '%s' failed.\n\n%s"
constexpr int kConnectionBroken = 16071;  // "The connection is broken !"

// Qt stacks override cursors, so each set needs exactly one restore; the destructor provides it on
// every return path.
struct WaitCursor {
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Sends "QUIT" (no reply is read) and closes the socket whatever the send
// did. False when the send failed.
bool QuitAndClose(int sock) {
  static const char kQuit[] = "QUIT\r\n";
  // The array is 7 bytes with its terminating NUL, so 6 go out.
  bool sent = SendAll(sock, kQuit, sizeof kQuit - 1) == 1;
  ::close(sock);
  return sent;
}

class RemoteConnection {
 public:
  explicit RemoteConnection(TUserClient& client) : client_(client) {}

  void Connect();
  void Disconnect(TUserClient::SessionEnd why);

 private:
  void Failed(const std::string& host, int reason);

  TUserClient& client_;
};

void RemoteConnection::Failed(const std::string& host, int reason) {
  std::string text = Strings().Get(kConnectFailed);
  size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, host);
  at = text.find("%s", at == std::string::npos ? 0 : at + host.size());
  if (at != std::string::npos) text.replace(at, 2, Strings().Get(reason));
  guikit::ShowMessageBox(&client_, text.substr(0, 259), Strings().Load(CapError, 128),
                         guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
}

void RemoteConnection::Connect() {
  guikit::RememberedLogin remembered = guikit::LoadRememberedLogin(kRememberedLoginSection);
  std::string host = remembered.host;
  std::string login = remembered.login;
  std::string password = remembered.password;
  // Kept apart from password: this one is saved for next time, while password goes to the login.
  std::string remember = remembered.password;
  std::string port = remembered.port > 0 ? std::to_string(remembered.port) : std::string();
  guikit::TConnectDlg dialog(&client_, guikit::kConnectDialogId, host, login, password, remember, port);
  if (dialog.Execute() != guikit::IDOK) return;
  // The pane shows a record of the database that is about to go.
  if (!client_.ShowRecordList()) return;

  auto wait = std::make_unique<WaitCursor>();
  const int portNumber = guikit::ConnectPortOf(port);
  guikit::SaveRememberedLogin(kRememberedLoginSection, {host, login, remember, portNumber});

  int reason = ReasonNone;
  platform::UniqueFd sock = ConnectControlService(host, portNumber, reason);
  if (sock) {
    LoginOutcome outcome = RunLoginDialogue(sock.get(), login, password);
    reason = outcome.reason;
    if (outcome.ok) {
      UserManagerState& st = State();
      st.ServerConfigPath = ReadServerConfigPath(sock.get());
      // The old session ends only now that the new one stands.
      if (st.ControlSocket > 0) {
        QuitAndClose(st.ControlSocket);
        st.ControlSocket = 0;
      }
      // release() hands the descriptor to State(); otherwise sock would close it on return.
      st.ControlSocket = sock.release();
      st.FullAdminSession = outcome.fullAdmin;
      st.RemoteServer = host;
      client_.OpenRemoteDatabase();
      guikit::GetRasEntryNames(st.RasEntryNames, st.ControlSocket);
      client_.FillRecordTree();
      return;
    }
  }
  // The message box blocks until it is answered, so the socket is closed and the wait cursor
  // removed first.
  sock.reset();
  wait.reset();
  Failed(host, reason);
}

void RemoteConnection::Disconnect(TUserClient::SessionEnd why) {
  UserManagerState& st = State();
  if (st.ControlSocket <= 0) return;
  // Only the menu command can be called off here; a lost connection or the program's exit goes
  // ahead regardless.
  if (why == TUserClient::SessionEnd::Command && !client_.ShowRecordList()) return;
  auto wait = std::make_unique<WaitCursor>();
  bool sent = QuitAndClose(st.ControlSocket);
  st.ControlSocket = 0;
  st.FullAdminSession = true;
  st.ServerConfigPath = GetServerSettings()->ConfigPath;
  // On exit no local database is opened, as nothing will show it.
  if (why != TUserClient::SessionEnd::Exit) {
    client_.OpenDatabase();
    guikit::GetRasEntryNames(st.RasEntryNames, 0);
    client_.FillRecordTree();
  }
  wait.reset();
  if (!sent && why != TUserClient::SessionEnd::ConnectionLost)
    ResourceMessageBox(&client_, kConnectionBroken, CapError, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
}

}  // namespace

void InstallRemoteConnection(TUserClient& client) {
  // Each handler holds a share, so the object lives as long as any of them; it refers to the
  // client, which must outlive their use.
  auto connection = std::make_shared<RemoteConnection>(client);
  client.SetCommandHandler(CmConnect, [connection] { connection->Connect(); });
  client.SetCommandHandler(CmDisconnect, [connection] { connection->Disconnect(TUserClient::SessionEnd::Command); });
  client.SetDisconnectHandler([connection](TUserClient::SessionEnd why) { connection->Disconnect(why); });
}

}  // namespace usermgr
