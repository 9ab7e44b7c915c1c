// The ODBC source manager ("ODBC Manager", form 3000) and its login
// dialog ("ODBC Login...", forms 3010 and 3020) that the user manager and
// the control panel applet share: pick a system data source of this
// machine, log in to it, check whether it holds the server's tables (the
// event-log table or the seven tables of the user database) and create
// them when it does not. Creating drops the tables first: the dialog asks
// before.
//
// Tables are checked and created through the user database library with a
// connect string of the common library (a password holding ";" stays a
// password). While the tool works on a remote server a source can only be
// chosen: its tables cannot be checked from here.
//
// GUI thread only; checks and creation block it under the wait cursor.
#pragma once

#include <QDialog>
#include <string>

class QListWidget;
class QLineEdit;

namespace guikit {

enum class OdbcPurpose : int { EventLog = 0, UserDatabase = 1 };

inline constexpr int kDsnListId = 100;
inline constexpr int kDsnCheckId = 110;
inline constexpr int kDsnCreateId = 120;
inline constexpr int kOdbcLoginId = 100;
inline constexpr int kOdbcPasswordId = 200;
inline constexpr int kOdbcTableId = 300;

// The caller's values, in and out. `table` is used for the event log only.
struct OdbcChoice {
  std::string source;
  std::string login;
  std::string password;
  std::string table;
};

// The login form: on OK the edits are copied into `login`, `password` and
// (event log) `table`, each up to 128 characters.
class ODBCLogin : public QDialog {
  Q_OBJECT

 public:
  ODBCLogin(QWidget* parent, OdbcPurpose purpose, const std::string& source, OdbcChoice& values);
  int Execute();

 private:
  OdbcPurpose purpose_;
  OdbcChoice& values_;
  QLineEdit* login_;
  QLineEdit* password_;
  QLineEdit* table_;
};

class ChooseDSNDlg : public QDialog {
  Q_OBJECT

 public:
  // `choice` preselects the source (the first entry that begins with it)
  // and receives the result on OK: after "Choose" only the source changes;
  // after a check or creation also what was typed in the login dialog.
  ChooseDSNDlg(QWidget* parent, OdbcChoice& choice, OdbcPurpose purpose, int remoteSession);
  int Execute();
  QListWidget* List() const { return list_; }

 private:
  void UpdateButtons();
  void CheckTables();
  void CreateTables();
  // Runs the login for the selected source into `values`; false when it
  // was cancelled.
  bool Login(OdbcChoice& values);
  // Creates the tables; hands back on success, closes with Cancel on failure.
  void Create(const OdbcChoice& values);
  void HandBack(const OdbcChoice& values);

  OdbcChoice& choice_;
  OdbcPurpose purpose_;
  int remoteSession_;
  QListWidget* list_;
};

}  // namespace guikit
