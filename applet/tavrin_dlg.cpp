/*
 * Runs the ten-page configuration dialog on one settings snapshot, which comes from this machine
 * or, while a session is open, from a remote server. SetupWindow takes the local facts and
 * settings first; SetData later reloads from whichever side the session state selects, then
 * refreshes the pages. SaveData collects the pages' edits into the same snapshot and sends or
 * stores it. A second copy holds the state last loaded or saved, so a local save can tell what was
 * edited. Connecting and disconnecting go through SetData, so the pages follow the change of
 * machine.
 */
#include "applet/tavrin_dlg.h"

#include <QApplication>
#include <QIcon>
#include <cstdlib>

#include "applet/admin_page.h"
#include "applet/control_page.h"
#include "applet/exchange_page.h"
#include "applet/info_page.h"
#include "applet/log_page.h"
#include "applet/network_page.h"
#include "applet/odbc_page.h"
#include "applet/options_page.h"
#include "applet/security_page.h"
#include "applet/services.h"
#include "applet/strings.h"
#include "applet/system_page.h"
#include "guikit/connect_dialog.h"
#include "guikit/control_id.h"
#include "guikit/help_window.h"
#include "guikit/message_box.h"
#include "guikit/ras_names.h"
#include "guikit/remembered_login.h"
#include "guikit/text.h"

namespace applet {

namespace {

// The wait cursor for the life of the object.
struct WaitCursor {
  // Qt stacks override cursors, so each set needs its restore; the destructor provides it on early
  // returns too.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

// Always gives three parts, missing ones empty: "h;u" yields h, u and an empty password. Text
// after a third semicolon is dropped, so "h;u;p;x" yields h, u, p.
std::vector<std::string> SplitConnectText(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (parts.size() < 3) {
    size_t end = text.find(';', at);
    parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  parts.resize(3);
  return parts;
}

}  // namespace

// Keeps at most 254 characters of the connect text; it is split only when ConnectFromText runs.
TavrinDlg::TavrinDlg(QWidget* parent, const std::string& connectText)
    : TIndexDialog(parent, kTavrinDlgId, 2, kTavrinDlgStyle, 96), connectText_(connectText.substr(0, 254)) {
  setWindowTitle(QStringLiteral("TAVRIN SMTP/POP3/IMAP4-Server"));
  setProperty("windowClass", QString::fromLatin1(kTavrinDlgClass));
}

TavrinDlg::~TavrinDlg() = default;

// Title numbers do not follow the tab order: the sixth tab, Security, takes title 9. Moving an Add
// call changes that page's tab index.
void TavrinDlg::AddPages() {
  auto title = [](int page) { return Text(StrTabTitleFirst + page - 1, 32); };
  Add(title(1), new SystemDlg(this), true);
  Add(title(2), new AdminDlg(this), true);
  Add(title(3), new NetworkDlg(this), true);
  Add(title(4), new SmtpDlg(this), true);
  Add(title(5), new OptionsDlg(this), true);
  Add(title(9), new SecurityDlg(this), true);
  Add(title(10), new ControlDlg(this), true);
  Add(title(8), new OdbcDlg(this), true);
  Add(title(6), new LogDlg(this), true);
  Add(title(7), new InfoDlg(this), true);
}

void TavrinDlg::LoadLocal() {
  LoadLocalSettings(settings_);
  // The loaders keep the facts of the snapshot they started from, which may
  // be a remote server's; these are this machine's.
  settings_.g.WinsockDescription = localFacts_.WinsockDescription;
  settings_.g.WinsockStatus = localFacts_.WinsockStatus;
  settings_.g.LocalHostName = localFacts_.LocalHostName;
  settings_.g.LocalAddressList = localFacts_.LocalAddressList;
  settings_.g.ComputerName = localFacts_.ComputerName;
  // The snapshot may still carry this bit from a remote fetch.
  settings_.g.Flags &= ~SysFlagRemoteSession;
}

void TavrinDlg::SetupWindow() {
  settings_ = AppletSettings();
  SetServerSettings(ServerSettingsBlock());
  InitNetworkInfo();
  // Copied before LoadLocal, which puts these facts back into the snapshot after each local load.
  localFacts_ = *GetServerSettings();
  LoadLocal();
  helpFile_ = guikit::HelpPath("tvrconfig.html");
  guikit::GetRasEntryNames(settings_.RasEntryList, 0);
  TIndexDialog::SetupWindow();
  setWindowIcon(QIcon::fromTheme(QStringLiteral("preferences-system")));
  // Cleared after the base class has set up the pages, so that filling the controls does not count
  // as an edit.
  SetDirty(false);
  restartServices_ = false;
  loaded_ = settings_;
}

void TavrinDlg::SetData() {
  // Tells EndSession not to call SetData again when the fetch below fails; this call goes on to
  // load the local settings itself.
  inSetData_ = true;
  bool remoteLoaded = false;
  if (session_.IsOpen()) {
    if (FetchRemoteSettings(session_, settings_)) {
      settings_.g.Flags |= SysFlagRemoteSession;
      remoteLoaded = true;
    } else {
      EndSession();
    }
  }
  if (!remoteLoaded) LoadLocal();
  // Still open here only if the fetch succeeded, so the RAS names come from the same machine as
  // the settings. If the question fails, the list stays as it was.
  if (session_.IsOpen()) {
    std::string names;
    if (session_.Ask("GETSTREAM RASENTRY\r\n", ConfigSession::Answer::Line, names)) {
      while (!names.empty() && (names.back() == '\n' || names.back() == '\r' || names.back() == '|')) names.pop_back();
      settings_.RasEntryList = names;
    }
  } else {
    guikit::GetRasEntryNames(settings_.RasEntryList, 0);
  }
  inSetData_ = false;
  TIndexDialog::SetData();
  SetDirty(false);
  restartServices_ = false;
  loaded_ = settings_;
}

bool TavrinDlg::SaveData() {
  WaitCursor wait;
  if (!tab()) return true;
  // The pages' own flags start from zero, so a box that was unticked leaves no old bit behind;
  // flags that no page owns keep their value.
  ClearOwnedFlags(settings_, tab()->OwnedFlags());
  if (!tab()->SaveCardData()) return false;
  if (session_.IsOpen()) {
    // Checked before anything is sent, so a field that cannot be transmitted leaves the server's
    // settings untouched.
    std::string field = FieldThatCannotTravel(settings_);
    if (!field.empty()) {
      ErrorBox(this, FormatText(StrFieldCannotTravel, field), guikit::MB_ICONEXCLAMATION);
      return false;
    }
    std::string refused;
    if (!PutRemoteSettings(session_, settings_, &refused)) {
      // The host name is copied first because EndSession reloads the snapshot, and the message
      // still needs the name.
      std::string host = settings_.g.RemoteServer;
      EndSession();
      ErrorBox(this, FormatText(StrConnectFailed, host, Text(StrConnectionBroken)), guikit::MB_ICONEXCLAMATION);
      return false;
    }
    // The server kept its settings: the dialog stays open on the edits, so
    // the user can correct them.
    if (!refused.empty()) {
      ErrorBox(this, FormatText(StrSettingsRefused, refused), guikit::MB_ICONEXCLAMATION);
      return false;
    }
    loaded_ = settings_;
    return true;
  }
  // Only what was changed here: a value nobody touched stays as the key
  // has it (or away, when the key never had it).
  SaveLocalSettings(settings_, &loaded_);
  loaded_ = settings_;
  // The restart wish is not cleared here, so later saves restart the services too, until SetData
  // or SetupWindow resets it.
  SignalLocalServices(restartServices_);
  return true;
}

// The session is closed only after a successful save, since a refused save keeps the dialog open
// and needs it for the next try. A failed close is reported but does not stop the dialog from
// closing.
bool TavrinDlg::CanClose() {
  if (!SaveData()) return false;
  if (session_.IsOpen() && !session_.CloseConfigSession())
    ErrorBox(nullptr, Text(StrConnectionBroken), guikit::MB_ICONEXCLAMATION);
  return true;
}

// Covers a dialog destroyed without passing CanClose; after CanClose the session is normally
// closed already and nothing happens here. Nothing is saved.
void TavrinDlg::EvDestroy() {
  if (session_.IsOpen() && !session_.CloseConfigSession())
    ErrorBox(nullptr, Text(StrConnectionBroken), guikit::MB_ICONEXCLAMATION);
}

// Falls back to this machine: the nested SetData finds no open session and loads the local
// settings over the snapshot, edits included.
void TavrinDlg::EndSession() {
  if (session_.IsOpen() && !session_.CloseConfigSession())
    ErrorBox(nullptr, Text(StrConnectionBroken), guikit::MB_ICONEXCLAMATION);
  settings_.g.Flags &= ~SysFlagRemoteSession;
  if (!inSetData_) SetData();
}

// Only opens the session and notes the host; the caller must run SetData to load the server's
// settings. The failure code doubles as the id of the message text, with 0 for success.
bool TavrinDlg::OpenSession(const std::string& host, const std::string& login, const std::string& password,
                            int port) {
  int failure;
  {
    // The inner block ends the wait cursor before an error box can appear.
    WaitCursor wait;
    failure = session_.OpenConfigSession(host, login, password, port);
  }
  if (failure != 0) {
    ErrorBox(this, FormatText(StrConnectFailed, host, Text(failure)), guikit::MB_ICONEXCLAMATION);
    return false;
  }
  settings_.g.RemoteServer = host;
  return true;
}

// Does nothing without a login. The remembered port counts only when the remembered host is the
// same; otherwise the settings' port or the default is used. An empty password brings up the
// connect dialog, whose answers replace all four values.
void TavrinDlg::ConnectFromText() {
  std::vector<std::string> parts = SplitConnectText(connectText_);
  std::string host = parts[0], login = parts[1], password = parts[2];
  if (connectText_.empty() || login.empty()) return;
  int port = settings_.g.Port > 0 ? settings_.g.Port : kDefaultControlPort;
  guikit::RememberedLogin remembered = guikit::LoadRememberedLogin(kRememberedSection);
  if (remembered.port > 0 && remembered.host == host) port = remembered.port;
  if (password.empty()) {
    ConnectRequest r{host, login, "", "", std::to_string(port)};
    if (!RunConnectDialog(this, r)) return;
    host = r.host;
    login = r.login;
    password = r.password;
    port = guikit::ConnectPortOf(r.portText);
  }
  if (OpenSession(host, login, password, port)) SetData();
}

void TavrinDlg::ConnectWithDialog() {
  guikit::RememberedLogin remembered = guikit::LoadRememberedLogin(kRememberedSection);
  int port = remembered.port > 0 ? remembered.port : (settings_.g.Port > 0 ? settings_.g.Port : kDefaultControlPort);
  ConnectRequest r{remembered.host, remembered.login, remembered.password, remembered.password, std::to_string(port)};
  if (!RunConnectDialog(this, r)) return;
  // The login is remembered even if the connection fails; host, password and port only once it
  // succeeds.
  remembered.login = r.login;
  if (session_.IsOpen() && !session_.CloseConfigSession())
    ErrorBox(nullptr, Text(StrConnectionBroken), guikit::MB_ICONEXCLAMATION);
  port = guikit::ConnectPortOf(r.portText);
  if (OpenSession(r.host, r.login, r.password, port)) {
    remembered.host = r.host;
    remembered.password = r.rememberedPassword;
    remembered.port = port;
  }
  // Runs after a failure as well: the previous session has been closed by then, so the pages must
  // return to the local settings.
  SetData();
  guikit::SaveRememberedLogin(kRememberedSection, remembered);
}

void TavrinDlg::Disconnect() {
  if (session_.IsOpen() && !session_.CloseConfigSession())
    ErrorBox(nullptr, Text(StrConnectionBroken), guikit::MB_ICONEXCLAMATION);
  SetData();
}

}  // namespace applet
