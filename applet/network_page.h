// The Connection page: how the server reaches the Internet (the network, or
// a dial-up entry of the machine configured with its login and the idle
// time before the line is hung up), the ports of every service and the
// number of threads that deliver outgoing SMTP mail. A port typed outside 1
// to 65535 refuses the save, naming its field.
//
// GUI thread only.
#pragma once

#include <array>

#include "applet/network_models.h"
#include "applet/page.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace applet {

inline constexpr int kNetworkPageId = 1030;

class NetworkDlg : public TavrinPage {
  Q_OBJECT
 public:
  explicit NetworkDlg(TavrinDlg* dlg);

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  FlagWords OwnedFlags() const override { return NetworkOwnedFlags(); }

 private:
  void EnableDialUp(bool on);

  QRadioButton* network_ = nullptr;
  QRadioButton* dialUp_ = nullptr;
  QComboBox* entries_ = nullptr;
  QLabel* userLabel_ = nullptr;
  QLabel* passwordLabel_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* password_ = nullptr;
  QLineEdit* idle_ = nullptr;
  QComboBox* idleUnit_ = nullptr;
  std::array<QLineEdit*, kPortFields> ports_{};
  QLineEdit* maxThreads_ = nullptr;
  bool passwordChanged_ = false;
  bool loading_ = false;
};

}  // namespace applet
