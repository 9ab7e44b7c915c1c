/*
 * Lets the user pick a system ODBC data source and, outside a remote session, check or create the
 * server's tables in it. The selection in the list decides which buttons work. Choose copies only
 * the source name to the caller, while a check or a creation first runs the login form on a local
 * copy of the choice. That copy reaches the caller only through HandBack, so a cancelled login, a
 * declined question or a failed creation leaves the caller's values as they were. Both dialogs
 * write through references taken at construction, so the caller's structure must outlive them.
 */
#include "guikit/odbc_dialogs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "common/ascii.h"
#include "common/odbc.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/text.h"
#include "guikit/wait_cursor.h"
#include "userdb/tvr_db.h"

namespace guikit {

namespace {

// The dialogs' texts, the same in every tool that opens them.
constexpr const char* kLogSuitable =
    "The record structure of this data source is suitable use for TAVRIN event logging. Do you want to use this "
    "data source for TAVRIN event logging ?";  // 20000
constexpr const char* kLogUnsuitable =
    "The record structure has not this right format to use for TAVRIN logging. Do you want to setup this data "
    "source to use for TAVRIN event logging ?";  // 20001
constexpr const char* kUserSuitable =
    "The record structure of this data source is suitable use as TAVRIN user database. Do you want to use this "
    "data source as TAVRIN user database ?";  // 20002
constexpr const char* kUserUnsuitable =
    "The record structure has not this right format to use as TAVRIN user database. Do you want to setup this "
    "data source to use as TAVRIN user database ?";  // 20003
constexpr const char* kLogCreated =
    "The record structure was created successfully. You can use this data source for TAVRIN event loggin now.";  // 20004
constexpr const char* kCreateFailed =
    "The data source creation failed. Maybe the login name or password is wrong. Please look at your ODBC log.";  // 20005, 20007
constexpr const char* kUserCreated =
    "The record structure was created successfully. You can use this data source as TAVRIN user database now.";  // 20006
constexpr const char* kSetupWarning =
    "This will setup the data source to use with TAVRIN. All existing data will be lost.\nAre you sure that you "
    "want to setup the data source now ?";  // 20008
constexpr const char* kSuccess = "Success";  // 5129
constexpr const char* kError = "Error";      // 4030
constexpr const char* kNotInstalled = "Not installed";

// Only the reject role is connected here. The callers connect the accept role themselves: the
// login form closes at once, the manager first tests the selection and copies it out. The ids let
// UpdateButtons find the Choose button later.
QDialogButtonBox* Buttons(QDialog* dialog, const char* ok, const char* cancel) {
  auto* buttons = new QDialogButtonBox(dialog);
  SetControlId(buttons->addButton(QString::fromLatin1(ok), QDialogButtonBox::AcceptRole), IDOK);
  SetControlId(buttons->addButton(QString::fromLatin1(cancel), QDialogButtonBox::RejectRole), IDCANCEL);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

bool Ask(QWidget* parent, const char* text, const char* caption, uint32_t icon) {
  return ShowMessageBox(parent, text, caption, MB_YESNO | icon) == IDYES;
}

}  // namespace

// The edits start from `values`, so an earlier login is proposed again; nothing is written back
// before Execute sees OK.
ODBCLogin::ODBCLogin(QWidget* parent, OdbcPurpose purpose, const std::string& source, OdbcChoice& values)
    : QDialog(parent), purpose_(purpose), values_(values) {
  bool log = purpose == OdbcPurpose::EventLog;
  SetControlId(this, log ? 3010 : 3020);
  setWindowTitle(QStringLiteral("ODBC Login..."));
  auto* box = new QVBoxLayout(this);
  auto* loginBox = new QGroupBox(QStringLiteral("Login"));
  auto* g = new QGridLayout(loginBox);
  auto* prompt = SetControlId(new QLabel, 50);
  prompt->setWordWrap(true);
  if (!source.empty())
    prompt->setText(Latin1("Please enter here a valid login name and password to connect to data source " + source +
                           ":"));
  login_ = SetControlId(new QLineEdit, kOdbcLoginId);
  password_ = SetControlId(new QLineEdit, kOdbcPasswordId);
  password_->setEchoMode(QLineEdit::Password);
  // Created for both purposes, so that the fill below needs no null test.
  table_ = SetControlId(new QLineEdit, kOdbcTableId);
  g->addWidget(prompt, 0, 0, 1, 2);
  g->addWidget(new QLabel(QStringLiteral("Login name:")), 1, 0);
  g->addWidget(login_, 1, 1);
  g->addWidget(new QLabel(QStringLiteral("Password:")), 2, 0);
  g->addWidget(password_, 2, 1);
  box->addWidget(loginBox);
  if (log) {
    auto* tableBox = new QGroupBox(QStringLiteral("Table name"));
    auto* t = new QVBoxLayout(tableBox);
    auto* text =
        new QLabel(QStringLiteral("Please enter here the name of the table, which is used to store the log data:"));
    text->setWordWrap(true);
    t->addWidget(text);
    t->addWidget(table_);
    box->addWidget(tableBox);
  } else {
    // The user database has no table to name: the edit is never shown.
    table_->setParent(this);
    // No layout takes this edit, so the dialog owns it as a direct child and has to hide it, or it
    // would appear along with the dialog.
    table_->hide();
  }
  QDialogButtonBox* buttons = Buttons(this, "OK", "Cancel");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  box->addWidget(buttons);

  login_->setText(Latin1(values.login));
  password_->setText(Latin1(values.password));
  // An empty name proposes "EventLog". The hidden edit of the user database gets it too, but
  // Execute does not copy it back for that purpose.
  table_->setText(Latin1(values.table.empty() ? std::string("EventLog") : values.table));
}

// Cancel returns before the first write. Lengths are cut after the conversion to bytes: a login of
// 130 bytes keeps its first 128.
int ODBCLogin::Execute() {
  if (exec() != QDialog::Accepted) return IDCANCEL;
  values_.login = ToBytes(login_->text()).substr(0, 128);
  values_.password = ToBytes(password_->text()).substr(0, 128);
  if (purpose_ == OdbcPurpose::EventLog) values_.table = ToBytes(table_->text()).substr(0, 128);
  return IDOK;
}

// The signals are connected before the list is filled, so preselecting a row already runs
// UpdateButtons, which looks the buttons up by id and needs them built by then.
ChooseDSNDlg::ChooseDSNDlg(QWidget* parent, OdbcChoice& choice, OdbcPurpose purpose, int remoteSession)
    : QDialog(parent), choice_(choice), purpose_(purpose), remoteSession_(remoteSession) {
  SetControlId(this, 3000);
  setWindowTitle(QStringLiteral("ODBC Manager"));
  auto* box = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Use System DSN"));
  auto* g = new QGridLayout(group);
  list_ = SetControlId(new QListWidget, kDsnListId);
  // Sorting also decides the preselection below: for the choice "logs", an entry "logs" comes
  // before "logs2" and is found first.
  list_->setSortingEnabled(true);
  auto* check = SetControlId(new QPushButton(QStringLiteral("Check tables")), kDsnCheckId);
  auto* create = SetControlId(new QPushButton(QStringLiteral("Create tables")), kDsnCreateId);
  // An auto-default button takes Return while it has the focus; switched off, Return cannot start
  // a check or a creation.
  for (QPushButton* b : {check, create}) b->setAutoDefault(false);
  g->addWidget(list_, 0, 0, 3, 1);
  g->addWidget(check, 0, 1);
  g->addWidget(create, 1, 1);
  g->setRowStretch(2, 1);
  box->addWidget(group);
  QDialogButtonBox* buttons = Buttons(this, "Choose", "Cancel");
  box->addWidget(buttons);

  connect(list_, &QListWidget::itemSelectionChanged, this, [this] { UpdateButtons(); });
  connect(check, &QPushButton::clicked, this, [this] { CheckTables(); });
  connect(create, &QPushButton::clicked, this, [this] { CreateTables(); });
  connect(buttons, &QDialogButtonBox::accepted, this, [this] {
    QListWidgetItem* item = list_->currentItem();
    // An item can stay current after it was deselected, so both are tested; returning here keeps
    // the dialog open.
    if (item == nullptr || !item->isSelected()) return;
    choice_.source = ToBytes(item->text()).substr(0, 128);
    accept();
  });

  std::vector<std::string> sources;
  // On failure the list holds just a placeholder row and is disabled. The disabled state then
  // tells the preselection and UpdateButtons that no row is a real source.
  if (!OdbcSystemDataSources(sources)) {
    list_->addItem(QString::fromLatin1(kNotInstalled));
    list_->setEnabled(false);
  }
  for (const std::string& s : sources) list_->addItem(Latin1(s));
  // An empty source is left out because every entry begins with an empty text.
  if (!choice_.source.empty() && list_->isEnabled())
    for (int i = 0; i < list_->count(); ++i)
      if (AsciiStartsWithNoCase(ToBytes(list_->item(i)->text()), choice_.source)) {
        list_->setCurrentRow(i);
        break;
      }
  // Needed when no row was preselected: no selection signal came, and the buttons would still be
  // enabled.
  UpdateButtons();
}

int ChooseDSNDlg::Execute() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

void ChooseDSNDlg::UpdateButtons() {
  bool selected = list_->isEnabled() && !list_->selectedItems().isEmpty();
  FindControl<QWidget>(this, IDOK)->setEnabled(selected);
  // The tables are this machine's to check: not while working on a server.
  FindControl<QWidget>(this, kDsnCheckId)->setEnabled(selected && remoteSession_ <= 0);
  FindControl<QWidget>(this, kDsnCreateId)->setEnabled(selected && remoteSession_ <= 0);
}

// Starts from the caller's choice, so its login and table are proposed, then puts the selected
// source in place of the old one. Callers must have made sure that there is a current item.
bool ChooseDSNDlg::Login(OdbcChoice& values) {
  values = choice_;
  values.source = ToBytes(list_->currentItem()->text()).substr(0, 128);
  ODBCLogin login(this, purpose_, values.source, values);
  return login.Execute() == IDOK;
}

// Copies all four values before closing, so they are in place when Execute returns IDOK.
void ChooseDSNDlg::HandBack(const OdbcChoice& values) {
  choice_ = values;
  accept();
}

// Callers must have had the loss of existing data confirmed, as no question is asked here.
void ChooseDSNDlg::Create(const OdbcChoice& values) {
  bool log = purpose_ == OdbcPurpose::EventLog;
  bool created;
  {
    // The inner block destroys the wait cursor object before a message box opens.
    WaitCursor wait;
    std::string connect = OdbcConnectString(values.source, values.login, values.password);
    created = log ? TVR_DB_CreateLogTable(values.table.c_str(), connect.c_str())
                  : TVR_DB_CreateUserTable(connect.c_str());
  }
  if (!created) {
    ShowMessageBox(this, kCreateFailed, kError, MB_OK | MB_ICONEXCLAMATION);
    // Closes the whole manager, so Execute returns IDCANCEL and the choice is unchanged.
    reject();
    return;
  }
  ShowMessageBox(this, log ? kLogCreated : kUserCreated, kSuccess, MB_OK | MB_ICONINFORMATION);
  HandBack(values);
}

// A suitable source is handed back after one Yes. An unsuitable one needs two, to the offer and to
// the warning, before its tables are created with the login already typed. Any other answer leaves
// the dialog open and the source as it was.
void ChooseDSNDlg::CheckTables() {
  if (list_->currentItem() == nullptr) return;
  OdbcChoice values;
  if (!Login(values)) return;
  bool log = purpose_ == OdbcPurpose::EventLog;
  bool suitable;
  {
    WaitCursor wait;
    std::string connect = OdbcConnectString(values.source, values.login, values.password);
    suitable = log ? TVR_DB_CheckLogTable(values.table.c_str(), connect.c_str())
                   : TVR_DB_CheckUserTable(connect.c_str());
  }
  if (suitable) {
    if (Ask(this, log ? kLogSuitable : kUserSuitable, kSuccess, MB_ICONQUESTION)) HandBack(values);
    return;
  }
  if (!Ask(this, log ? kLogUnsuitable : kUserUnsuitable, kError, MB_ICONQUESTION)) return;
  if (!Ask(this, kSetupWarning, kSuccess, MB_ICONINFORMATION)) return;
  Create(values);
}

// Goes straight to creation without checking the tables, and warns before it asks for the login;
// refusing either step keeps the dialog open.
void ChooseDSNDlg::CreateTables() {
  if (list_->currentItem() == nullptr) return;
  if (!Ask(this, kSetupWarning, kSuccess, MB_ICONINFORMATION)) return;
  OdbcChoice values;
  if (!Login(values)) return;
  Create(values);
}

}  // namespace guikit
