// TSettingsDlg: the "Database settings" dialog (form 6000) of the user
// manager: where this machine's user database lives, database files in a
// configuration directory or an ODBC data source with its login. It edits
// the control service's Parameters key ("ConfigPath", "ODBCUserSource",
// "ODBCUserLogin", "ODBCUserPass" scrambled, and "Flags" with
// SysFlagOdbcUsers) and writes them in one replacement of the key, only
// when something was changed. A write that fails is reported and the
// dialog stays open.
//
// It always edits this machine's settings, also while the user manager
// works on a remote server, so both choosers browse this machine. The
// settings in memory (this machine's) follow what was written, so the
// caller can reopen the local database with them at once, or at the end of
// a remote session.
//
// GUI thread only.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLineEdit;
class QRadioButton;

namespace guikit {

// The database part of this machine's control settings.
struct DatabaseSettings {
  uint32_t flags = 0;  // the whole Flags word; SysFlagOdbcUsers chooses ODBC
  std::string configPath;
  std::string source;
  std::string login;
  std::string password;  // clear
};

// Read from the registry (missing values empty or 0).
DatabaseSettings ReadDatabaseSettings();
// Written in one replacement of the key, the password scrambled; false when
// the key cannot be written (nothing changed then).
bool WriteDatabaseSettings(const DatabaseSettings& s);

class TSettingsDlg : public QDialog {
  Q_OBJECT

 public:
  explicit TSettingsDlg(QWidget* parent);
  // IDOK (settings written when changed) or IDCANCEL.
  int Execute();
  bool SettingsChanged() const { return changed_; }

 protected:
  void reject() override;

 private:
  void UpdateControls();
  void Changed();
  void ChooseDirectoryPath();
  void ChooseSource();
  // Writes when changed and closes with OK; stays open when the write fails.
  void Ok();

  bool changed_ = false;
  DatabaseSettings settings_;
  QRadioButton* files_;
  QRadioButton* odbc_;
  QLineEdit* configPath_;
  QLineEdit* source_;
  QLineEdit* login_;
  QLineEdit* password_;
};

}  // namespace guikit
