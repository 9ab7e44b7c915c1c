// The notifier's settings dialog (account, protocol and port, IMAP4
// mailboxes, check interval, notification, information window, autostart)
// and its IMAP4 mailbox chooser.
//
// GUI thread.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "clienttools/help/help_window.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace tvrspy {

class SpyApp;

class SpySettingsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit SpySettingsDialog(SpyApp& app, QWidget* parent = nullptr);

 public slots:
  // "Apply": writes every setting, re-reads them and re-arms the timer.
  void Save();
  void ChooseMailboxes();
  void RemoveMailbox();
  void CheckNow();

 private:
  void Fill();
  void Changed();
  void AccountChanged(const QString& text);
  void ProtocolChosen();
  void ChooseFile(QLineEdit* field);
  SpyApp& app_;
  QLineEdit *user_, *password_, *server_, *mailer_, *timer_, *audio_, *seconds_, *port_;
  QRadioButton *none_, *client_, *beep_, *sound_, *pop3_, *imap4_;
  QCheckBox *confirm_, *information_, *autostart_;
  QListWidget* mailboxes_;
  QPushButton *choose_, *remove_, *check_, *apply_;
  bool filling_ = false;
};

class MailboxChooser : public QDialog {
  Q_OBJECT
 public:
  // Asks the server for its top-level mailboxes; `empty()` is true when
  // it gave none (the chooser is then not shown).
  explicit MailboxChooser(SpyApp& app, QWidget* parent = nullptr);
  bool empty() const;
  // The names chosen, after OK.
  std::vector<std::string> chosen() const;

 private:
  QListWidget* list_;
};

clienttools::HelpPage SpyHelpPage();

}  // namespace tvrspy
