// The send utility's dialogs: the main dialog (From, To, Cc, Subject, the
// text, the attachments; Send, Options, Help, Cancel) and the options
// dialog (relay server, name server, port, protocol log, MIME text).
//
// The dialogs fill a SendJob and hand it to BuildMimeMessage; the dialog
// stays open until a send succeeds or the user cancels.
//
// GUI thread.
#pragma once

#include <QDialog>
#include <string>

#include "clienttools/tvrsend/send_job.h"

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QCheckBox;

namespace tvrsend {

class SendDialog : public QDialog {
  Q_OBJECT
 public:
  // `job` holds the relay host, the name servers, the port and the local
  // host name the start found; the dialog fills the rest.
  explicit SendDialog(SendJob job, QWidget* parent = nullptr);

  // Adds a file to the attachment list (as "Add File" does after the file
  // dialog).
  void AddAttachment(const std::string& path);
  const SendJob& job() const { return job_; }

 public slots:
  void Send();
  void ChooseAttachment();
  void DeleteAttachment();
  void ShowOptions();
  void ShowHelp();

 private:
  void UpdateButtons();
  SendJob job_;
  QLineEdit* from_;
  QLineEdit* to_;
  QLineEdit* cc_;
  QLineEdit* subject_;
  QPlainTextEdit* text_;
  QListWidget* files_;
  QPushButton* delete_;
  QPushButton* send_;
};

class OptionsDialog : public QDialog {
  Q_OBJECT
 public:
  // Reads the settings; OK writes them (and updates `job`).
  OptionsDialog(SendJob& job, QWidget* parent = nullptr);

 public slots:
  void Save();

 private:
  SendJob& job_;
  QCheckBox* useRelay_;
  QLineEdit* relay_;
  QCheckBox* useDns_;
  QLineEdit* nameServer_;
  QLineEdit* port_;
  QCheckBox* protocol_;
  QCheckBox* mime_;
};

// The main dialog's size as it opens: `wanted`, made smaller to fit a
// screen area of `screen` with the window frame `frame` around it, but not
// below `least` (what its controls need).
QSize OpeningSize(QSize wanted, QSize least, QSize screen, QSize frame);

// Dialog mode: reads the settings, fills the job and runs the main dialog
// until it closes. Returns the program's exit code (0).
int RunSendDialog();

}  // namespace tvrsend
