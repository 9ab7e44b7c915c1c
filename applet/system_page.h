// The System page: where the dialog works (this machine or a remote
// server) and the switch between them, the host name, mail domain and name
// server, the network adapter the services bind to, and the running state
// of the four services with Start and Stop. Locally the state display
// refreshes itself every two seconds; a service that runs as its desktop
// program is started and stopped as such (local_services.h).
//
// GUI thread only.
#pragma once

#include <QTimer>
#include <array>

#include "applet/local_services.h"
#include "applet/page.h"
#include "applet/page_models.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QCheckBox;

namespace applet {

inline constexpr int kSystemPageId = 1010;
inline constexpr int kStateTimerId = 32001;

// Services in the order of the page's rows: SMTP, POP3, IMAP4, control.
inline constexpr int kServiceRows = 4;

class SystemDlg : public TavrinPage {
  Q_OBJECT
 public:
  explicit SystemDlg(TavrinDlg* dlg);
  ~SystemDlg() override;

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  FlagWords OwnedFlags() const override { return SystemOwnedFlags(); }

  // Reads the four service states and updates the display (one pass).
  void SetStateView();
  // State as last read, by row (-1 not installed, 1 stopped, 4 running,
  // 7 paused).
  int state(int row) const { return states_[static_cast<size_t>(row)]; }
  QTimer& timer() { return timer_; }

 private:
  void StartStop(int row);
  void ShowState(int row, int state);
  SystemModel ModelFromControls() const;
  bool windows95Layout() const { return windows95_; }

  QLabel* location_ = nullptr;
  QPushButton* connect_ = nullptr;
  QPushButton* disconnect_ = nullptr;
  QLineEdit* host_ = nullptr;
  QLineEdit* domain_ = nullptr;
  QLineEdit* nameServer_ = nullptr;
  QRadioButton* anyAdapter_ = nullptr;
  QRadioButton* specialAdapter_ = nullptr;
  QComboBox* adapters_ = nullptr;
  struct Row {
    QLabel* text = nullptr;
    QLabel* left = nullptr;
    QLabel* right = nullptr;
    QRadioButton* start95 = nullptr;
    QRadioButton* stop95 = nullptr;
    QRadioButton* startNt = nullptr;
    QRadioButton* stopNt = nullptr;
    QCheckBox* autostart = nullptr;
  };
  std::array<Row, kServiceRows> rows_;
  std::array<int, kServiceRows> states_{};
  std::array<int, kServiceRows> shown_{};
  bool windows95_ = false;
  bool loading_ = false;
  LocalServices local_;
  QTimer timer_;
};

}  // namespace applet
