// The Event-Log page: the logging level, how many days the dated logs are
// kept, four folders of the server, and the dated text logs of the SMTP,
// POP3 and IMAP4 services, which it lists, shows and deletes. Locally it
// works on LogPath; remotely it lists with GETSTREAM LOGS, fetches a copy
// of a log into this machine's cache before showing it, and deletes on the
// server.
//
// A log is shown with this machine's viewer, never with the one stored in
// a remote server's settings: that program would run on the
// administrator's desktop, chosen by the server. Showing writes nothing
// into the server's settings.
//
// GUI thread only.
#pragma once

#include <QComboBox>
#include <array>

#include "applet/config_path_field.h"
#include "applet/log_model.h"
#include "applet/page.h"

class QLineEdit;

namespace applet {

inline constexpr int kLogPageId = 1050;

// The drop-down list of one service's logs, newest first; each entry's
// data is its date number YYMMDD, and the file name it was listed under.
class TLogBox : public QComboBox {
  Q_OBJECT
 public:
  TLogBox(QWidget* parent, int id, char letter);
  char letter() const { return letter_; }
  // Empties the list.
  void Clear();
  // Inserts the log of `fileName` by its date; false for a name that is
  // not a dated log.
  bool AddLog(const std::string& fileName);
  // The file of the chosen entry; empty when none is chosen.
  std::string SelectedFile() const;

 private:
  char letter_;
  std::vector<LogEntry> entries_;
};

class LogDlg : public TavrinPage, public ConfigPathField {
  Q_OBJECT
 public:
  explicit LogDlg(TavrinDlg* dlg);

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  void ShowConfigPath(const QString& path) override;

  // Refills the log lists of `bits` (1 SMTP, 2 POP3, 4 IMAP4).
  void UpdateLogList(int bits);

 private:
  void EnableButtons();
  void ChooseDirectory(QLineEdit* edit);
  void ShowLog(int list);
  void DeleteLog(int list);
  // The viewer of this machine: the settings' own locally; remotely this
  // machine's stored one, never the server's.
  std::string LocalViewer();
  int RemoteSocket() const;

  QComboBox* level_ = nullptr;        // 900
  QLineEdit* maxLogTime_ = nullptr;   // 995
  std::array<TLogBox*, 3> logs_{};    // 910, 940, 970
  std::array<QPushButton*, 3> show_{};    // 920, 950, 980
  std::array<QPushButton*, 3> delete_{};  // 930, 960, 990
  std::array<QLineEdit*, 4> paths_{};     // 200 Temp, 220 Mail, 240 Config, 260 HTML
  std::string remoteViewer_;  // this machine's viewer while a server is edited
  bool loading_ = false;
};

}  // namespace applet
