/*
 * Fills a page with two independent choices, files or ODBC for each of two stores, and carries
 * their values between the widgets and the dialog's settings block. SetupWindow must run first: it
 * creates the widgets, connects them and ends in SetData, which loads them. After that a click or
 * an edit calls Changed, and SaveData writes the fields back. The loading_ flag marks text set by
 * SetData and ShowConfigPath, which does not count as the user's edit.
 */
#include "applet/odbc_page.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "applet/browse_button.h"
#include "applet/tavrin_dlg.h"
#include "guikit/control_id.h"
#include "guikit/dir_chooser.h"
#include "guikit/message_box.h"
#include "guikit/odbc_dialogs.h"
#include "guikit/text.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {

// At most width - 1 bytes of the field's text. The field's own limit counts characters before the
// conversion, this one bytes after it. width must be at least 1, as 0 would wrap round.
std::string Cut(const QLineEdit* e, size_t width) { return ToBytes(e->text()).substr(0, width - 1); }

}  // namespace

OdbcDlg::OdbcDlg(TavrinDlg* dlg) : TavrinPage(dlg, kOdbcPageId) {}

// SaveData only sets these bits and relies on their being cleared before it runs; this mask says
// which ones.
FlagWords OdbcDlg::OwnedFlags() const {
  FlagWords f;
  f.control = SysFlagOdbcUsers | SysFlagOdbcLog;
  return f;
}

void OdbcDlg::SetupWindow() {
  auto edit = [](QWidget* parent, int id, size_t width) {
    auto* e = SetControlId(new QLineEdit(parent), id);
    e->setMaxLength(static_cast<int>(width - 1));
    return e;
  };
  auto label = [](QWidget* parent, int id, const char* text) {
    return SetControlId(new QLabel(QString::fromLatin1(text), parent), id);
  };
  auto* body = new QVBoxLayout;

  // Qt makes radio buttons with the same parent exclude each other. Each pair has its own group
  // box as parent, or picking a log store would undo the choice for the users.
  auto* users = new QGroupBox(QStringLiteral("Store user accounts"), this);
  auto* ug = new QGridLayout(users);
  usersInFiles_ = SetControlId(new QRadioButton(QStringLiteral("as file in directory:"), users), 100);
  configPath_ = edit(users, 110, kPathWidth);
  configBrowse_ = BrowseButton(users, 120, BrowseKind::Folder);
  usersInOdbc_ = SetControlId(new QRadioButton(QStringLiteral("in ODBC datasource:"), users), 130);
  userSource_ = edit(users, 140, kOdbcSourceWidth);
  userSourceBrowse_ = BrowseButton(users, 150, BrowseKind::DataSource);
  userLoginLabel_ = label(users, 181, "Login name:");
  userLogin_ = edit(users, 180, kOdbcNameWidth);
  userPassLabel_ = label(users, 191, "Password:");
  userPass_ = edit(users, 190, kOdbcNameWidth);
  userPass_->setEchoMode(QLineEdit::Password);
  ug->addWidget(usersInFiles_, 0, 0);
  ug->addWidget(configPath_, 0, 1, 1, 3);
  ug->addWidget(configBrowse_, 0, 4);
  ug->addWidget(usersInOdbc_, 1, 0);
  ug->addWidget(userSource_, 1, 1, 1, 3);
  ug->addWidget(userSourceBrowse_, 1, 4);
  ug->addWidget(userLoginLabel_, 2, 0, Qt::AlignRight);
  ug->addWidget(userLogin_, 2, 1);
  ug->addWidget(userPassLabel_, 2, 2, Qt::AlignRight);
  ug->addWidget(userPass_, 2, 3);
  body->addWidget(users);

  auto* log = new QGroupBox(QStringLiteral("Store Event-Log"), this);
  auto* lg = new QGridLayout(log);
  logInFiles_ = SetControlId(new QRadioButton(QStringLiteral("as file in directory:"), log), 200);
  logPath_ = edit(log, 210, kPathWidth);
  logBrowse_ = BrowseButton(log, 220, BrowseKind::Folder);
  logInOdbc_ = SetControlId(new QRadioButton(QStringLiteral("in ODBC datasource:"), log), 230);
  logSource_ = edit(log, 240, kOdbcSourceWidth);
  logSourceBrowse_ = BrowseButton(log, 250, BrowseKind::DataSource);
  logTableLabel_ = label(log, 261, "Table name:");
  logTable_ = edit(log, 260, kOdbcNameWidth);
  logLoginLabel_ = label(log, 271, "Login name:");
  logLogin_ = edit(log, 270, kOdbcNameWidth);
  logPassLabel_ = label(log, 281, "Password:");
  logPass_ = edit(log, 280, kOdbcNameWidth);
  logPass_->setEchoMode(QLineEdit::Password);
  lg->addWidget(logInFiles_, 0, 0);
  lg->addWidget(logPath_, 0, 1, 1, 3);
  lg->addWidget(logBrowse_, 0, 4);
  lg->addWidget(logInOdbc_, 1, 0);
  lg->addWidget(logSource_, 1, 1, 1, 3);
  lg->addWidget(logSourceBrowse_, 1, 4);
  lg->addWidget(logTableLabel_, 2, 0, Qt::AlignRight);
  lg->addWidget(logTable_, 2, 1);
  lg->addWidget(logLoginLabel_, 3, 0, Qt::AlignRight);
  lg->addWidget(logLogin_, 3, 1);
  lg->addWidget(logPassLabel_, 3, 2, Qt::AlignRight);
  lg->addWidget(logPass_, 3, 3);
  body->addWidget(log);
  BuildPage(body);

  // clicked comes from the user and not from setChecked, so these handlers need no loading_ test
  // while SetData sets the buttons.
  for (QRadioButton* r : {usersInFiles_, usersInOdbc_, logInFiles_, logInOdbc_})
    connect(r, &QRadioButton::clicked, this, [this] {
      Enabling();
      Changed();
    });
  // textChanged also fires on setText, hence the loading_ test. configPath_ is not in this list
  // because its handler does more.
  for (QLineEdit* e : {userSource_, userLogin_, userPass_, logPath_, logSource_, logTable_, logLogin_, logPass_})
    connect(e, &QLineEdit::textChanged, this, [this] {
      if (!loading_) Changed();
    });
  // An edit of this path also goes to ShareConfigPath. Returning early while loading_ is set keeps
  // a path that arrived through ShowConfigPath from being passed on again.
  connect(configPath_, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (loading_) return;
    ShareConfigPath(dlg(), this, text);
    Changed();
  });
  connect(configBrowse_, &QPushButton::clicked, this, [this] { ChooseDirectory(configPath_); });
  connect(logBrowse_, &QPushButton::clicked, this, [this] { ChooseDirectory(logPath_); });
  connect(userSourceBrowse_, &QPushButton::clicked, this, [this] { ChooseUserSource(); });
  connect(logSourceBrowse_, &QPushButton::clicked, this, [this] { ChooseLogSource(); });
  SetData();
}

// Derives the enabled state from the radio buttons alone. Disabled fields keep their text, and
// SaveData still stores it.
void OdbcDlg::Enabling() {
  bool usersInFiles = usersInFiles_->isChecked();
  bool usersInOdbc = usersInOdbc_->isChecked();
  configPath_->setEnabled(usersInFiles);
  configBrowse_->setEnabled(usersInFiles);
  // The element type is spelled out because a list of mixed widget pointers gives the compiler no
  // common type to deduce.
  for (QWidget* w : std::initializer_list<QWidget*>{userSource_, userSourceBrowse_, userLogin_, userLoginLabel_,
                                                    userPass_, userPassLabel_})
    w->setEnabled(usersInOdbc);
  bool logInFiles = logInFiles_->isChecked();
  bool logInOdbc = logInOdbc_->isChecked();
  logPath_->setEnabled(logInFiles);
  logBrowse_->setEnabled(logInFiles);
  for (QWidget* w : std::initializer_list<QWidget*>{logSource_, logSourceBrowse_, logTable_, logTableLabel_,
                                                    logLogin_, logLoginLabel_, logPass_, logPassLabel_})
    w->setEnabled(logInOdbc);
}

void OdbcDlg::SetData() {
  loading_ = true;
  const ServerSettingsBlock& g = dlg()->settings().g;
  configPath_->setText(Latin1(g.ConfigPath));
  logPath_->setText(Latin1(g.LogPath));
  bool odbcUsers = (g.Flags & SysFlagOdbcUsers) != 0;
  // Qt ignores unchecking the checked button of an exclusive pair. With files checked and the flag
  // set, this call does nothing and the next one moves the mark.
  usersInFiles_->setChecked(!odbcUsers);
  usersInOdbc_->setChecked(odbcUsers);
  userSource_->setText(Latin1(g.ODBCUserSource));
  userLogin_->setText(Latin1(g.ODBCUserLogin));
  userPass_->setText(Latin1(g.ODBCUserPass));
  bool odbcLog = (g.Flags & SysFlagOdbcLog) != 0;
  logInFiles_->setChecked(!odbcLog);
  logInOdbc_->setChecked(odbcLog);
  logSource_->setText(Latin1(g.ODBCLogSource));
  logTable_->setText(Latin1(g.ODBCLogTable));
  logLogin_->setText(Latin1(g.ODBCLogLogin));
  logPass_->setText(Latin1(g.ODBCLogPass));
  // setChecked emits no clicked, so the fields are matched to the buttons by hand.
  Enabling();
  loading_ = false;
  dirty_ = false;
}

// Does nothing before SetupWindow has made the field; SetData loads the path then. The field has
// to follow a path changed elsewhere, because SaveData writes it to ConfigPath whatever was edited
// here.
void OdbcDlg::ShowConfigPath(const QString& path) {
  if (configPath_ == nullptr || configPath_->text() == path) return;
  loading_ = true;
  configPath_->setText(path);
  loading_ = false;
}

// Stores the fields of both choices, also the disabled ones, so a source and login survive a
// switch to files. It refuses nothing and always returns true.
bool OdbcDlg::SaveData() {
  ServerSettingsBlock& g = dlg()->settings().g;
  g.ConfigPath = Cut(configPath_, kPathWidth);
  g.LogPath = Cut(logPath_, kPathWidth);
  if (usersInOdbc_->isChecked()) g.Flags |= SysFlagOdbcUsers;
  if (logInOdbc_->isChecked()) g.Flags |= SysFlagOdbcLog;
  g.ODBCUserSource = Cut(userSource_, kOdbcSourceWidth);
  g.ODBCUserLogin = Cut(userLogin_, kOdbcNameWidth);
  g.ODBCUserPass = Cut(userPass_, kOdbcNameWidth);
  g.ODBCLogSource = Cut(logSource_, kOdbcSourceWidth);
  g.ODBCLogTable = Cut(logTable_, kOdbcNameWidth);
  g.ODBCLogLogin = Cut(logLogin_, kOdbcNameWidth);
  g.ODBCLogPass = Cut(logPass_, kOdbcNameWidth);
  Saved();
  return true;
}

int OdbcDlg::RemoteSocket() const { return dlg()->remote() ? dlg()->session().fd() : 0; }

void OdbcDlg::ChooseDirectory(QLineEdit* edit) {
  std::string path = Cut(edit, kPathWidth);
  // The prefix is needed because the member of the same name hides the free function. path carries
  // the start directory in and the chosen one out.
  if (!guikit::ChooseDirectory(this, path, RemoteSocket(), dlg()->settings().g.RemoteServer)) return;
  edit->setText(Latin1(path));
  Changed();
}

void OdbcDlg::ChooseUserSource() {
  // choice goes in with what the fields hold and is read back after IDOK; with another result the
  // fields stay. The table is empty, since the user database has no table field here.
  guikit::OdbcChoice choice{ToBytes(userSource_->text()).substr(0, 259), ToBytes(userLogin_->text()).substr(0, 127),
                            ToBytes(userPass_->text()).substr(0, 127), ""};
  guikit::ChooseDSNDlg d(this, choice, guikit::OdbcPurpose::UserDatabase, RemoteSocket());
  if (d.Execute() != guikit::IDOK) return;
  userSource_->setText(Latin1(choice.source));
  userLogin_->setText(Latin1(choice.login));
  userPass_->setText(Latin1(choice.password));
  Changed();
}

void OdbcDlg::ChooseLogSource() {
  // Filled by position: source, login, password, then table, which is not the order on the page.
  guikit::OdbcChoice choice{ToBytes(logSource_->text()).substr(0, 259), ToBytes(logLogin_->text()).substr(0, 127),
                            ToBytes(logPass_->text()).substr(0, 127), ToBytes(logTable_->text()).substr(0, 127)};
  guikit::ChooseDSNDlg d(this, choice, guikit::OdbcPurpose::EventLog, RemoteSocket());
  if (d.Execute() != guikit::IDOK) return;
  logSource_->setText(Latin1(choice.source));
  logTable_->setText(Latin1(choice.table));
  logLogin_->setText(Latin1(choice.login));
  logPass_->setText(Latin1(choice.password));
  Changed();
}

}  // namespace applet
