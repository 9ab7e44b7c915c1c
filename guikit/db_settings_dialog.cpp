/*
 * Edits where this machine's user database lives, either a directory of files or an ODBC source.
 * The constructor fills the controls from the registry and keeps that record in settings_. User
 * edits pass through Changed(), which refreshes the enabling and sets changed_. Ok() writes the
 * registry first and only then copies the values into the settings in memory, so the two part only
 * if the write fails. Cancelling with changes pending can lead back into Ok().
 */
#include "guikit/db_settings_dialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <vector>

#include "common/scramble.h"
#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/dir_chooser.h"
#include "guikit/message_box.h"
#include "guikit/odbc_dialogs.h"
#include "guikit/text.h"
#include "platform/home_paths.h"
#include "platform/registry.h"

namespace guikit {

namespace {

using platform::Hive;
using platform::RegType;
using platform::RegValue;

constexpr const char* kSaveChanges = "The current record was changed. Would you like to save it ?";
constexpr const char* kSaveChangesCaption = "Save changes ?";
constexpr const char* kNotWritten =
    "The settings could not be written to this machine's control settings. Nothing was changed.";

RegValue Text(const char* name, const std::string& text) {
  RegValue v;
  v.name = name;
  v.type = RegType::String;
  v.text = text;
  return v;
}

}  // namespace

// An absent key gives the struct's defaults. Values are matched by name and type, so one stored
// with the wrong type is passed over and its field stays empty or 0.
DatabaseSettings ReadDatabaseSettings() {
  DatabaseSettings s;
  std::vector<RegValue> values;
  if (!platform::RegReadKey(Hive::LocalMachine, kControlParametersKey, values)) return s;
  for (const RegValue& v : values) {
    if (v.name == "Flags" && v.type == RegType::Dword) s.flags = v.dword;
    if (v.type != RegType::String) continue;
    // The width limits the stored form. HomePath() runs after the cut, and WriteDatabaseSettings()
    // does the opposite conversion with StoredHomePath().
    if (v.name == "ConfigPath") s.configPath = platform::HomePath(v.text.substr(0, kPathWidth - 1));
    if (v.name == "ODBCUserSource") s.source = v.text.substr(0, kOdbcSourceWidth - 1);
    if (v.name == "ODBCUserLogin") s.login = v.text.substr(0, kOdbcNameWidth - 1);
    if (v.name == "ODBCUserPass") s.password = UnscrambleText(v.text.substr(0, kOdbcNameWidth - 1), false);
  }
  return s;
}

// Flags is written as a whole word, so the caller must pass one that began with
// ReadDatabaseSettings(); a word built from nothing would clear the bits this dialog does not
// show.
bool WriteDatabaseSettings(const DatabaseSettings& s) {
  RegValue flags;
  flags.name = "Flags";
  flags.type = RegType::Dword;
  flags.dword = s.flags;
  return platform::RegWriteValues(Hive::LocalMachine, kControlParametersKey,
                                  {Text("ConfigPath", platform::StoredHomePath(s.configPath)), Text("ODBCUserSource", s.source),
                                   Text("ODBCUserLogin", s.login),
                                   Text("ODBCUserPass", ScrambleText(s.password, false)), flags});
}

TSettingsDlg::TSettingsDlg(QWidget* parent) : QDialog(parent) {
  SetControlId(this, 6000);
  setWindowTitle(QStringLiteral("Database settings"));
  auto* box = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("User database"));
  auto* g = new QGridLayout(group);
  files_ = SetControlId(new QRadioButton(QStringLiteral("Use database files in the following configuration directory")),
                        100);
  configPath_ = SetControlId(new QLineEdit, 110);
  auto* chooseDir = SetControlId(new QPushButton(QStringLiteral("Choose")), 120);
  odbc_ = SetControlId(new QRadioButton(QStringLiteral("Use the following ODBC datasource")), 200);
  source_ = SetControlId(new QLineEdit, 210);
  login_ = SetControlId(new QLineEdit, 220);
  password_ = SetControlId(new QLineEdit, 230);
  password_->setEchoMode(QLineEdit::Password);
  auto* chooseSource = SetControlId(new QPushButton(QStringLiteral("Choose")), 300);
  g->addWidget(files_, 0, 0, 1, 3);
  g->addWidget(configPath_, 1, 0, 1, 2);
  g->addWidget(chooseDir, 1, 2);
  g->addWidget(odbc_, 2, 0, 1, 3);
  // The labels have ids of their own so that UpdateControls() can grey each one together with its
  // edit.
  g->addWidget(SetControlId(new QLabel(QStringLiteral("Source name:")), 211), 3, 0);
  g->addWidget(source_, 3, 1);
  g->addWidget(chooseSource, 3, 2);
  g->addWidget(SetControlId(new QLabel(QStringLiteral("Login name:")), 221), 4, 0);
  g->addWidget(login_, 4, 1);
  g->addWidget(SetControlId(new QLabel(QStringLiteral("Password:")), 231), 5, 0);
  g->addWidget(password_, 5, 1);
  g->setColumnStretch(1, 1);
  // A button group is exclusive by default: checking one radio clears the other, so the rest of
  // the code need only ask files_.
  auto* radios = new QButtonGroup(this);
  radios->addButton(files_);
  radios->addButton(odbc_);
  box->addWidget(group);
  auto* buttons = new QHBoxLayout;
  auto* ok = SetControlId(new QPushButton(QStringLiteral("OK")), IDOK);
  auto* cancel = SetControlId(new QPushButton(QStringLiteral("Cancel")), IDCANCEL);
  ok->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  box->addLayout(buttons);

  // Kept as the base for Ok(), which carries over the flag bits that have no control here.
  settings_ = ReadDatabaseSettings();
  bool odbc = (settings_.flags & SysFlagOdbcUsers) != 0;
  (odbc ? odbc_ : files_)->setChecked(true);
  configPath_->setText(Latin1(settings_.configPath));
  source_->setText(Latin1(settings_.source));
  login_->setText(Latin1(settings_.login));
  password_->setText(Latin1(settings_.password));
  // Reads the radios and the texts, so it has to follow the lines that fill them.
  UpdateControls();

  // clicked and textEdited report user actions only. setChecked() and setText() do not raise them,
  // so filling the controls leaves changed_ false, and the two choosers must call Changed()
  // themselves.
  for (QRadioButton* r : {files_, odbc_}) connect(r, &QRadioButton::clicked, this, [this] { Changed(); });
  for (QLineEdit* e : {configPath_, source_, login_, password_})
    connect(e, &QLineEdit::textEdited, this, [this] { Changed(); });
  connect(chooseDir, &QPushButton::clicked, this, [this] { ChooseDirectoryPath(); });
  connect(chooseSource, &QPushButton::clicked, this, [this] { ChooseSource(); });
  connect(ok, &QPushButton::clicked, this, [this] { Ok(); });
  // Escape and the window's close button also arrive at reject(), so the question about unsaved
  // changes covers them too.
  connect(cancel, &QPushButton::clicked, this, &TSettingsDlg::reject);
}

int TSettingsDlg::Execute() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

// The side not chosen is greyed but keeps its text, and Ok() still stores it. Switching to ODBC
// therefore does not lose the directory.
void TSettingsDlg::UpdateControls() {
  bool files = files_->isChecked();
  for (int id : {110, 120}) FindControl<QWidget>(this, id)->setEnabled(files);
  for (int id : {210, 211, 220, 221, 230, 231, 300}) FindControl<QWidget>(this, id)->setEnabled(!files);
  // Only the chosen side's main field counts: with ODBC checked and no source name, OK is disabled
  // even if a directory is filled in. Login and password may be empty.
  FindControl<QWidget>(this, IDOK)->setEnabled(!(files ? configPath_ : source_)->text().isEmpty());
}

// Records that something was touched, not that a value differs: typing a letter and deleting it
// still counts as a change.
void TSettingsDlg::Changed() {
  UpdateControls();
  changed_ = true;
}

void TSettingsDlg::ChooseDirectoryPath() {
  std::string path = ToBytes(configPath_->text()).substr(0, 259);
  // This machine's settings: its own directories.
  if (!ChooseDirectory(this, path)) return;
  configPath_->setText(Latin1(path));
  Changed();
}

void TSettingsDlg::ChooseSource() {
  OdbcChoice choice{ToBytes(source_->text()).substr(0, 259), ToBytes(login_->text()).substr(0, 127),
                    ToBytes(password_->text()).substr(0, 127), ""};
  ChooseDSNDlg dialog(this, choice, OdbcPurpose::UserDatabase, 0);
  // The choice is copied back only after IDOK, so Cancel leaves the edits and changed_ alone.
  if (dialog.Execute() != IDOK) return;
  source_->setText(Latin1(choice.source));
  login_->setText(Latin1(choice.login));
  password_->setText(Latin1(choice.password));
  Changed();
}

// The order matters: registry, then memory, then the dialog's own state, then closing. Each step
// relies on the write having succeeded.
void TSettingsDlg::Ok() {
  if (!changed_) {
    accept();
    return;
  }
  // Starts from the loaded record so that only the ODBC bit of Flags can change; the other bits go
  // back as they were read.
  DatabaseSettings s = settings_;
  if (files_->isChecked())
    s.flags &= ~static_cast<uint32_t>(SysFlagOdbcUsers);
  else
    s.flags |= SysFlagOdbcUsers;
  s.configPath = ToBytes(configPath_->text()).substr(0, kPathWidth - 1);
  s.source = ToBytes(source_->text()).substr(0, kOdbcSourceWidth - 1);
  s.login = ToBytes(login_->text()).substr(0, kOdbcNameWidth - 1);
  s.password = ToBytes(password_->text()).substr(0, kOdbcNameWidth - 1);
  // Returns before settings_, changed_ or the settings in memory are touched, so the user's input
  // stays pending and the next OK tries again.
  if (!WriteDatabaseSettings(s)) {
    ShowMessageBox(this, kNotWritten, "Error", MB_OK | MB_ICONEXCLAMATION);
    return;
  }
  // SetServerSettings() is given a whole block, so the current one is copied and the fields not
  // edited here keep their values.
  ServerSettingsBlock g = *GetServerSettings();
  // Takes just the ODBC bit from the record. The other bits in memory may differ from those in the
  // registry and must not be replaced by them. The work is done unsigned because Flags is a signed
  // field.
  g.Flags = static_cast<int32_t>((static_cast<uint32_t>(g.Flags) & ~static_cast<uint32_t>(SysFlagOdbcUsers)) |
                                 (s.flags & SysFlagOdbcUsers));
  g.ConfigPath = s.configPath;
  g.ODBCUserSource = s.source;
  g.ODBCUserLogin = s.login;
  g.ODBCUserPass = s.password;
  SetServerSettings(g);
  // The record now equals what was stored, so a later Ok() or reject() finds nothing pending.
  settings_ = s;
  changed_ = false;
  accept();
}

// Yes hands over to Ok(), so the dialog then ends as accepted, or stays open if the write fails.
// Another answer drops the edits and closes as rejected.
void TSettingsDlg::reject() {
  if (changed_) {
    int answer = ShowMessageBox(this, kSaveChanges, kSaveChangesCaption, MB_YESNO | MB_ICONQUESTION);
    if (answer == IDYES) {
      Ok();
      return;
    }
  }
  QDialog::reject();
}

}  // namespace guikit
