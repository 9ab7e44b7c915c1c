// The password changer's dialogs: the main dialog (account, old password,
// new password twice; Change, Settings, Help, Cancel) and the settings
// dialog (password server and port).
//
// GUI thread.
#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

namespace tvrpass {

class PassDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PassDialog(QWidget* parent = nullptr);

 public slots:
  void Change();
  void ShowSettings();
  void ShowHelp();

 private:
  void UpdateChange();
  QLineEdit* account_;
  QLineEdit* old_;
  QLineEdit* new_;
  QLineEdit* confirm_;
  QPushButton* change_;
};

class PassSettingsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit PassSettingsDialog(QWidget* parent = nullptr);

 public slots:
  void Save();

 private:
  QLineEdit* host_;
  QLineEdit* port_;
};

}  // namespace tvrpass
