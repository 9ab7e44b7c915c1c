/*
 * Runs the password change dialog and its settings dialog. UpdateChange follows edits to the
 * account and old password and decides whether Change can be pressed. Change gathers the fields,
 * reads server and port from the tool settings at that moment, and calls ChangePasswordRemote on
 * the GUI thread. PassSettingsDialog::Save writes those same settings, so a new server applies to
 * the next attempt without a restart.
 */
#include "clienttools/tvrpass/pass_dialog.h"

#include <QApplication>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "clienttools/help/help_window.h"
#include "clienttools/tvrpass/pass_program.h"
#include "clienttools/tvrpass/pass_strings.h"
#include "clienttools/tvrpass/password_client.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/tool_settings.h"

namespace tvrpass {

namespace {

using guikit::SetControlId;

// `limit` counts characters, and Latin1 later yields one byte for each, so it bounds the byte
// length too.
QLineEdit* Edit(int id, QWidget* parent, bool secret, int limit) {
  auto* edit = SetControlId(new QLineEdit(parent), id);
  if (secret) edit->setEchoMode(QLineEdit::Password);
  edit->setMaxLength(limit);
  return edit;
}

QPushButton* Button(int id, const char* text, QWidget* parent) {
  return SetControlId(new QPushButton(QString::fromLatin1(text), parent), id);
}

std::string Latin1(const QLineEdit* edit) { return edit->text().toLatin1().toStdString(); }

}  // namespace

PassDialog::PassDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("TVRPASS - Password change"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("POP3 Password change"), this);
  auto* form = new QFormLayout(group);
  account_ = Edit(101, group, false, 255);
  old_ = Edit(102, group, true, 127);
  new_ = Edit(103, group, true, 127);
  confirm_ = Edit(104, group, true, 127);
  form->addRow(QStringLiteral("Username:"), account_);
  form->addRow(QStringLiteral("Old password:"), old_);
  form->addRow(QStringLiteral("New password:"), new_);
  form->addRow(QStringLiteral("Confirm Password:"), confirm_);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  change_ = Button(105, "Change", this);
  auto* settings = Button(106, "Settings", this);
  auto* help = Button(107, "Help", this);
  auto* cancel = Button(2, "Cancel", this);
  for (QPushButton* b : {change_, settings, help, cancel}) buttons->addWidget(b);
  layout->addLayout(buttons);
  // Enter in a field now presses Change, provided UpdateChange has enabled it.
  change_->setDefault(true);
  connect(change_, &QPushButton::clicked, this, &PassDialog::Change);
  connect(settings, &QPushButton::clicked, this, &PassDialog::ShowSettings);
  connect(help, &QPushButton::clicked, this, &PassDialog::ShowHelp);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(account_, &QLineEdit::textChanged, this, &PassDialog::UpdateChange);
  connect(old_, &QLineEdit::textChanged, this, &PassDialog::UpdateChange);
  account_->setText(QString::fromLatin1(guikit::GetToolString(kPassSection, "User").c_str()));
  // setText signals only when the text differs, so with no saved user nothing has set the button's
  // state yet.
  UpdateChange();
  clienttools::AddHelpKey(this, &PassHelpPage);
  clienttools::CenterWindow(this);
}

// The new password plays no part here: Change can be pressed while it is still empty.
void PassDialog::UpdateChange() { change_->setEnabled(!account_->text().isEmpty() && !old_->text().isEmpty()); }

void PassDialog::Change() {
  PasswordChange change;
  change.account = Latin1(account_);
  change.oldPassword = Latin1(old_);
  change.newPassword = Latin1(new_);
  const std::string confirmation = Latin1(confirm_);
  // The two entries are compared only when both are filled. A mismatch returns before anything is
  // sent and leaves the dialog open with its fields intact.
  if (!change.newPassword.empty() && !confirmation.empty() && change.newPassword != confirmation) {
    ShowPassBox(PassText(801), 802, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
    return;
  }
  long port = guikit::GetToolInt(kPassSection, "PWPort", kDefaultPasswordPort);
  // The range is tested before the cast, because a stored 70000 would otherwise wrap to 4464; such
  // a value gives the default port instead.
  change.port = port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : kDefaultPasswordPort;
  change.server = guikit::GetToolString(kPassSection, "PWHost").substr(0, 127);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  std::string error;
  bool changed = ChangePasswordRemote(change, error);
  // Override cursors stack, so the one set above needs exactly one restore, done before either
  // message box appears.
  QApplication::restoreOverrideCursor();
  if (changed) {
    ShowPassBox(PassText(805), 806, guikit::MB_OK | guikit::MB_ICONINFORMATION);
    accept();
  } else {
    // The reason filled in by ChangePasswordRemote goes on a line of its own. The dialog stays
    // open, so the user can correct the entries and try again.
    ShowPassBox(PassText(804) + "\n" + error, 803, guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
  }
}

void PassDialog::ShowSettings() {
  // exec returns once the settings dialog is closed. Its result is not needed, as Change reads the
  // stored values itself.
  PassSettingsDialog settings(this);
  settings.exec();
}

// The Help button opens the same page as F1.
void PassDialog::ShowHelp() { clienttools::ShowHelpWindow(PassHelpPage()); }


PassSettingsDialog::PassSettingsDialog(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Settings"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  host_ = Edit(100, this, false, 127);
  port_ = Edit(200, this, false, 5);
  // The validator blocks typing 70000 but lets an unfinished entry such as an empty field stand,
  // and the OK button does not ask it. Save therefore checks the range again.
  port_->setValidator(new QIntValidator(1, 65535, port_));
  form->addRow(QStringLiteral("PW-Server:"), host_);
  form->addRow(QStringLiteral("Port:"), port_);
  layout->addLayout(form);
  auto* buttons = new QHBoxLayout;
  auto* ok = Button(1, "OK", this);
  auto* cancel = Button(2, "Cancel", this);
  ok->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &PassSettingsDialog::Save);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  host_->setText(QString::fromLatin1(guikit::GetToolString(kPassSection, "PWHost").c_str()));
  port_->setText(QString::fromLatin1(guikit::GetToolString(kPassSection, "PWPort", "106").c_str()));
  clienttools::CenterWindow(this);
}

void PassSettingsDialog::Save() {
  guikit::WriteToolString(kPassSection, "PWHost", Latin1(host_));
  // An empty field converts to 0, which is out of range, so 106 is stored.
  long port = port_->text().toLong();
  guikit::WriteToolString(kPassSection, "PWPort", std::to_string(port >= 1 && port <= 65535 ? port : 106));
  accept();
}

}  // namespace tvrpass
