// TConnectDlg: "Connect to...", the modal dialog in which an administrator
// names the control service to connect to (host, port, login name,
// password) and whether the password is to be remembered. It only collects
// the texts; the caller connects, logs in and remembers the values.
//
// The five buffers are the caller's and must outlive the dialog. They are
// read at set-up and written only when the dialog ends with "Connect"
// (IDOK), each cut to what the caller keeps of it: host 127 characters,
// port 5, login and password 49. The remembered password is shown in the
// password edit (and checks "Remember password"); on Connect it receives
// the typed password again when the box is checked, else it is emptied.
// A port text whose number is not above 0 shows as "32000"; the port is
// not checked any further (the caller converts it).
//
// "Connect" is enabled exactly while host, port, login and password all
// hold at least one character.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace guikit {

inline constexpr int kConnectDialogId = 1000;
// Control ids of the form.
inline constexpr int kConnectHostId = 100;
inline constexpr int kConnectPortId = 110;
inline constexpr int kConnectLoginId = 200;
inline constexpr int kConnectPasswordId = 210;
inline constexpr int kConnectRememberId = 300;

// What the caller keeps of each text (its buffer size less the terminator).
inline constexpr size_t kConnectHostMax = 127;
inline constexpr size_t kConnectPortMax = 5;
inline constexpr size_t kConnectLoginMax = 49;
inline constexpr size_t kConnectPasswordMax = 49;

// The port a connection uses when the port text holds no number above 0.
inline constexpr int kDefaultConnectPort = 32000;
// The number of a port text (leading blanks and a sign allowed, digits up to
// the first other character, as the tools have always read it); the default
// port when that is not above 0 or not a port number at all.
int ConnectPortOf(const std::string& portText);

class TConnectDlg : public QDialog {
  Q_OBJECT

 public:
  TConnectDlg(QWidget* parent, int resourceId, std::string& hostBuffer, std::string& loginBuffer,
              std::string& passwordBuffer, std::string& rememberBuffer, std::string& portBuffer);

  // Runs the dialog modally: IDOK (buffers written) or IDCANCEL.
  int Execute();

  QPushButton* ConnectButton() const { return connect_; }

 private:
  void SetupWindow();
  void EnableConnect();
  void Connect();

  std::string& host_;
  std::string& login_;
  std::string& password_;
  std::string& remember_;
  std::string& port_;
  QLineEdit* hostEdit_;
  QLineEdit* portEdit_;
  QLineEdit* loginEdit_;
  QLineEdit* passwordEdit_;
  QCheckBox* rememberBox_;
  QPushButton* connect_;
};

}  // namespace guikit
