// The monitor's About box (form 22000, caption "About..."): its picture,
// the title "TAVRIN SMTP/POP3/IMAP4 Systemmonitor" and the version.
#pragma once

#include <QDialog>

namespace monitor {

inline constexpr int FormAbout = 22000;

class TMonitorAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TMonitorAboutDlg(QWidget* parent);
};

}  // namespace monitor
