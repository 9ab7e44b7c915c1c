// The ODBC page: where the user database and the event log are kept, as
// files in a directory or in an ODBC data source with its login (and, for
// the log, its table). Choosing a directory and a data source is left to
// guikit's ChooseDirDialog and ChooseDSNDlg; remotely they get the
// dialog's session (the data sources offered are this machine's). Nothing
// typed here is checked: an empty directory or source is saved as it
// stands.
//
// GUI thread only.
#pragma once

#include "applet/config_path_field.h"
#include "applet/page.h"

class QLabel;
class QLineEdit;
class QRadioButton;

namespace applet {

inline constexpr int kOdbcPageId = 1090;

class OdbcDlg : public TavrinPage, public ConfigPathField {
  Q_OBJECT
 public:
  explicit OdbcDlg(TavrinDlg* dlg);

  void SetupWindow() override;
  void SetData() override;
  bool SaveData() override;
  FlagWords OwnedFlags() const override;
  void ShowConfigPath(const QString& path) override;

 private:
  void Enabling();
  void ChooseDirectory(QLineEdit* edit);
  void ChooseUserSource();
  void ChooseLogSource();
  int RemoteSocket() const;

  QRadioButton* usersInFiles_ = nullptr;   // 100
  QLineEdit* configPath_ = nullptr;        // 110
  QPushButton* configBrowse_ = nullptr;    // 120
  QRadioButton* usersInOdbc_ = nullptr;    // 130
  QLineEdit* userSource_ = nullptr;        // 140
  QPushButton* userSourceBrowse_ = nullptr;  // 150
  QLabel* userLoginLabel_ = nullptr;       // 181
  QLineEdit* userLogin_ = nullptr;         // 180
  QLabel* userPassLabel_ = nullptr;        // 191
  QLineEdit* userPass_ = nullptr;          // 190
  QRadioButton* logInFiles_ = nullptr;     // 200
  QLineEdit* logPath_ = nullptr;           // 210
  QPushButton* logBrowse_ = nullptr;       // 220
  QRadioButton* logInOdbc_ = nullptr;      // 230
  QLineEdit* logSource_ = nullptr;         // 240
  QPushButton* logSourceBrowse_ = nullptr;  // 250
  QLabel* logTableLabel_ = nullptr;        // 261
  QLineEdit* logTable_ = nullptr;          // 260
  QLabel* logLoginLabel_ = nullptr;        // 271
  QLineEdit* logLogin_ = nullptr;          // 270
  QLabel* logPassLabel_ = nullptr;         // 281
  QLineEdit* logPass_ = nullptr;           // 280
  bool loading_ = false;
};

}  // namespace applet
