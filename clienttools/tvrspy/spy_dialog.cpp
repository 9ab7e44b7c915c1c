/*
 * Builds the settings dialog, the chooser for IMAP4 mailboxes and the help page. Fill copies the
 * app's account and the stored settings into the controls, edits enable Apply, and Save writes
 * everything back, makes the app reload and fills the dialog again. The chooser asks the server
 * for its names while it is being built, and the chosen ones go into the dialog's list, where they
 * wait for Save. The flag filling_ separates the dialog's own changes to the controls from the
 * user's.
 */
#include "clienttools/tvrspy/spy_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "clienttools/tvrspy/spy_app.h"
#include "clienttools/tvrspy/spy_settings.h"
#include "clienttools/tvrspy/spy_strings.h"
#include "common/ascii.h"
#include "guikit/control_id.h"
#include "guikit/file_chooser.h"

namespace tvrspy {

namespace {

using guikit::SetControlId;

QString Q(const std::string& text) { return QString::fromLatin1(text.c_str()); }
// Settings text is handled as Latin-1, one byte per character, so such text survives the way
// through Q and back. Characters outside Latin-1 do not.
std::string Latin1(const QString& text) { return text.toLatin1().toStdString(); }

QLineEdit* Edit(int id, QWidget* parent) { return SetControlId(new QLineEdit(parent), id); }
QPushButton* Button(int id, const char* text, QWidget* parent) {
  return SetControlId(new QPushButton(QString::fromLatin1(text), parent), id);
}
QRadioButton* Radio(int id, const char* text, QWidget* parent) {
  return SetControlId(new QRadioButton(QString::fromLatin1(text), parent), id);
}
QCheckBox* Check(int id, const char* text, QWidget* parent) {
  return SetControlId(new QCheckBox(QString::fromLatin1(text), parent), id);
}

// This path goes into the autostart entry, so the entry starts the very program file that is
// running now.
std::string RunningProgram() { return Latin1(QApplication::applicationFilePath()); }

}  // namespace

// The page is put together from numbered texts: section headings at 403, 409 and 413, each
// followed by its run of indented lines. A text added to a run needs its loop bound changed too.
clienttools::HelpPage SpyHelpPage() {
  clienttools::HelpPage page;
  page.title = "Tavrin Spy";
  page.width = 680;
  page.height = 540;
  using L = clienttools::HelpLine;
  auto add = [&page](L::Kind kind, int id, int indent = 0) { page.lines.push_back({kind, SpyText(id), indent}); };
  add(L::Title, 401);
  add(L::Text, 402);
  add(L::Section, 403);
  for (int id = 404; id <= 408; ++id) add(L::Text, id, 32);
  add(L::Section, 409);
  for (int id = 410; id <= 412; ++id) add(L::Text, id, 32);
  add(L::Section, 413);
  for (int id = 414; id <= 419; ++id) add(L::Text, id, 32);
  add(L::Text, 420);
  add(L::Text, 421);
  return page;
}

// The controls are built first, then connected, and filled last. The radio buttons exclude each
// other by parent, so the four notification choices under notify and the two protocols under
// protocol form separate groups; moving a button to another parent would change its group. The
// numbers given to the controls are what the tests find them by.
SpySettingsDialog::SpySettingsDialog(SpyApp& app, QWidget* parent) : QDialog(parent), app_(app) {
  setWindowTitle(QStringLiteral("TVRSPY - Settings"));
  auto* layout = new QVBoxLayout(this);

  auto* account = new QGroupBox(QStringLiteral("Account"), this);
  auto* grid = new QGridLayout(account);
  user_ = Edit(201, account);
  password_ = Edit(202, account);
  password_->setEchoMode(QLineEdit::Password);
  password_->setMaxLength(49);
  server_ = Edit(203, account);
  mailer_ = Edit(206, account);
  auto* chooseMailer = Button(502, "Choose", account);
  timer_ = Edit(205, account);
  // 0 may be typed here, and Save stores it as 15.
  timer_->setValidator(new QIntValidator(0, 999, timer_));
  grid->addWidget(new QLabel(QStringLiteral("User:"), account), 0, 0);
  grid->addWidget(user_, 0, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Password:"), account), 1, 0);
  grid->addWidget(password_, 1, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("POP3/IMAP4 Server:"), account), 2, 0);
  grid->addWidget(server_, 2, 1, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Mail client:"), account), 3, 0);
  grid->addWidget(mailer_, 3, 1);
  grid->addWidget(chooseMailer, 3, 2);
  auto* every = new QHBoxLayout;
  every->addWidget(new QLabel(QStringLiteral("Lookup for new mail every"), account));
  every->addWidget(timer_);
  every->addWidget(new QLabel(QStringLiteral("minutes"), account));
  every->addStretch(1);
  grid->addLayout(every, 4, 0, 1, 3);
  layout->addWidget(account);

  auto* middle = new QHBoxLayout;
  auto* notify = new QGroupBox(QStringLiteral("Notification for new mail"), this);
  auto* ngrid = new QGridLayout(notify);
  none_ = Radio(303, "No action", notify);
  client_ = Radio(306, "Start mail client", notify);
  confirm_ = Check(309, "Confirm startup", notify);
  beep_ = Radio(304, "System beep", notify);
  sound_ = Radio(305, "Play sound:", notify);
  audio_ = Edit(207, notify);
  auto* chooseSound = Button(501, "Choose", notify);
  information_ = Check(307, "Show information for", notify);
  seconds_ = Edit(208, notify);
  seconds_->setValidator(new QIntValidator(0, 9999, seconds_));
  ngrid->addWidget(none_, 0, 0);
  ngrid->addWidget(client_, 1, 0);
  ngrid->addWidget(confirm_, 1, 1, 1, 2);
  ngrid->addWidget(beep_, 2, 0);
  ngrid->addWidget(sound_, 3, 0);
  ngrid->addWidget(audio_, 3, 1);
  ngrid->addWidget(chooseSound, 3, 2);
  auto* info = new QHBoxLayout;
  info->addWidget(information_);
  info->addWidget(seconds_);
  info->addWidget(new QLabel(QStringLiteral("seconds"), notify));
  ngrid->addLayout(info, 4, 0, 1, 3);
  middle->addWidget(notify, 3);

  auto* protocol = new QGroupBox(QStringLiteral("POP3/IMAP4 Settings"), this);
  auto* pgrid = new QGridLayout(protocol);
  pop3_ = Radio(301, "POP 3", protocol);
  imap4_ = Radio(302, "IMAP 4", protocol);
  port_ = Edit(204, protocol);
  port_->setValidator(new QIntValidator(0, 65535, port_));
  mailboxes_ = SetControlId(new QListWidget(protocol), 401);
  choose_ = Button(503, "Choose", protocol);
  remove_ = Button(504, "Remove", protocol);
  pgrid->addWidget(pop3_, 0, 0);
  pgrid->addWidget(imap4_, 0, 1);
  pgrid->addWidget(new QLabel(QStringLiteral("Port:"), protocol), 1, 0);
  pgrid->addWidget(port_, 1, 1);
  pgrid->addWidget(new QLabel(QStringLiteral("Imap4 Mailbox"), protocol), 2, 0, 1, 2);
  pgrid->addWidget(mailboxes_, 3, 0, 1, 2);
  pgrid->addWidget(choose_, 4, 0);
  pgrid->addWidget(remove_, 4, 1);
  middle->addWidget(protocol, 2);
  layout->addLayout(middle);

  autostart_ = Check(308, "Add entry to 'Autostart' folder", this);
  layout->addWidget(autostart_);
  auto* buttons = new QHBoxLayout;
  check_ = Button(111, "Check now", this);
  auto* ok = Button(1, "OK", this);
  auto* cancel = Button(2, "Cancel", this);
  apply_ = Button(112, "Apply", this);
  auto* help = Button(101, "Help", this);
  buttons->addWidget(check_);
  buttons->addStretch(1);
  for (QPushButton* b : {ok, cancel, apply_, help}) buttons->addWidget(b);
  layout->addLayout(buttons);
  ok->setDefault(true);

  // Save comes first, so the settings are stored by the time the caller sees Accepted.
  connect(ok, &QPushButton::clicked, this, [this] {
    Save();
    accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(apply_, &QPushButton::clicked, this, &SpySettingsDialog::Save);
  connect(help, &QPushButton::clicked, this, [] { clienttools::ShowHelpWindow(SpyHelpPage()); });
  connect(check_, &QPushButton::clicked, this, &SpySettingsDialog::CheckNow);
  connect(choose_, &QPushButton::clicked, this, &SpySettingsDialog::ChooseMailboxes);
  connect(remove_, &QPushButton::clicked, this, &SpySettingsDialog::RemoveMailbox);
  connect(chooseMailer, &QPushButton::clicked, this, [this] { ChooseFile(mailer_); });
  connect(chooseSound, &QPushButton::clicked, this, [this] { ChooseFile(audio_); });
  // These fields decide whether a check is possible, so they also update the check button; the
  // other fields only enable Apply.
  for (QLineEdit* e : {user_, server_, port_})
    connect(e, &QLineEdit::textChanged, this, &SpySettingsDialog::AccountChanged);
  for (QLineEdit* e : {password_, timer_, mailer_, audio_, seconds_})
    connect(e, &QLineEdit::textChanged, this, &SpySettingsDialog::Changed);
  // The list type is spelled out because radio buttons and check boxes have different pointer
  // types, from which no common one would be deduced.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{none_, client_, beep_, sound_, confirm_, information_,
                                                                      autostart_})
    connect(b, &QAbstractButton::toggled, this, &SpySettingsDialog::Changed);
  // The signal is clicked and not toggled, so that setChecked in Fill does not run ProtocolChosen
  // and only a click loads the other port.
  connect(pop3_, &QRadioButton::clicked, this, &SpySettingsDialog::ProtocolChosen);
  connect(imap4_, &QRadioButton::clicked, this, &SpySettingsDialog::ProtocolChosen);
  // Runs after the connections are made, so the signals it causes do arrive and are dropped by
  // filling_.
  Fill();
  clienttools::AddHelpKey(this, &SpyHelpPage);
  clienttools::CenterWindow(this);
}

// The account fields come from the app, which must have loaded the settings before; the rest is
// read from the settings directly. While filling_ is set, the change handlers return at once, or
// each setText here would enable Apply.
void SpySettingsDialog::Fill() {
  filling_ = true;
  const MailAccount& a = app_.account();
  user_->setText(Q(a.user));
  password_->setText(Q(a.password));
  server_->setText(Q(a.server));
  mailer_->setText(Q(SpySetting("Mailer")));
  timer_->setText(Q(SpySetting("Timer", "15")));
  const bool pop3 = SpySetting("Pop3") == "TRUE";
  (pop3 ? pop3_ : imap4_)->setChecked(true);
  port_->setText(Q(SpySetting(pop3 ? "POP3Port" : "IMAP4Port")));
  // 0 selects no action, 2 the sound, 3 the mail client and other numbers the beep. Save maps the
  // buttons back to the same numbers.
  const long info = std::strtol(SpySetting("Mailinfo", "1").c_str(), nullptr, 10);
  (info == 0 ? none_ : info == 2 ? sound_ : info == 3 ? client_ : beep_)->setChecked(true);
  audio_->setText(Q(SpySetting("Audio")));
  information_->setChecked(SpySetting("Information").starts_with("1"));
  seconds_->setText(Q(SpySetting("InformationTimer", "3")));
  confirm_->setChecked(SpySetting("Mailerstart") == "TRUE");
  autostart_->setChecked(SpySetting("Autostart") == "TRUE");
  mailboxes_->clear();
  for (const std::string& name : SpyMailboxes()) mailboxes_->addItem(Q(name));
  for (QWidget* w : std::initializer_list<QWidget*>{mailboxes_, choose_, remove_}) w->setEnabled(!pop3);
  // The controls now match the stored settings, so there is nothing to apply.
  apply_->setEnabled(false);
  check_->setEnabled(app_.canCheck());
  confirm_->setEnabled(client_->isChecked());
  filling_ = false;
}

void SpySettingsDialog::Changed() {
  if (filling_) return;
  apply_->setEnabled(true);
  // The confirmation belongs to starting the mail client, so it can be ticked only while that
  // choice is on.
  confirm_->setEnabled(client_->isChecked());
}

void SpySettingsDialog::AccountChanged(const QString& text) {
  if (filling_) return;
  apply_->setEnabled(true);
  check_->setEnabled(!text.isEmpty());
}

// Shows the stored port of the protocol just chosen, or 110 or 143 if none is stored. A port typed
// for the other protocol and not yet saved is replaced.
void SpySettingsDialog::ProtocolChosen() {
  const bool pop3 = pop3_->isChecked();
  port_->setText(Q(SpySetting(pop3 ? "POP3Port" : "IMAP4Port", pop3 ? "110" : "143")));
  for (QWidget* w : std::initializer_list<QWidget*>{mailboxes_, choose_, remove_}) w->setEnabled(!pop3);
  // Called directly because setText sends no signal when both protocols have the same port text,
  // and Apply must be enabled even then.
  Changed();
}

void SpySettingsDialog::ChooseFile(QLineEdit* field) {
  std::string path = Latin1(field->text());
  // The path serves as the starting value and receives the choice; if nothing is chosen, the field
  // keeps its text.
  if (guikit::ChooseFile(this, path, SpyText(305), guikit::OFN_FILEMUSTEXIST)) field->setText(Q(path));
}

// Writes the settings first, then lets ArmTimer read them into the app and restart the timer, and
// only then refills the dialog. Fill shows the app's account, so calling it before ArmTimer would
// put the old user, password and server back into the fields.
void SpySettingsDialog::Save() {
  // An empty field reads as 0, so both it and a typed 0 are stored as 15, while 30 stays 30.
  long minutes = timer_->text().left(3).toLong();
  const std::string timer = std::to_string(minutes < 1 ? 15 : minutes);
  if (autostart_->isChecked()) {
    WriteAutostart(RunningProgram());
    WriteSpySetting("Autostart", "TRUE");
  } else {
    RemoveAutostart();
    WriteSpySetting("Autostart", "FALSE");
  }
  WriteSpySetting("Timer", timer);
  WriteSpySetting("User", Latin1(user_->text()));
  WriteSpySetting("PassUser", ScrambleSpyPassword(Latin1(password_->text())));
  WriteSpySetting("POP3/IMAP4 Server", Latin1(server_->text()));
  // Passing through a number drops leading zeros, so "0110" is stored as 110. An empty field is
  // stored as 0, which leaves the app unable to check. Nine digits fit even a 32-bit long.
  const std::string port = std::to_string(port_->text().left(9).toLong());
  WriteSpySetting("Mailer", Latin1(mailer_->text()));
  WriteSpySetting("InformationTimer", Latin1(seconds_->text().left(4)));
  WriteSpySetting("Mailerstart", confirm_->isChecked() ? "TRUE" : "FALSE");
  WriteSpySetting("Audio", Latin1(audio_->text()));
  // Only the chosen protocol's port is written, so the other one keeps its stored port for a later
  // switch. The mailbox list is likewise stored only under IMAP4, the only protocol for which it
  // can be edited.
  if (pop3_->isChecked()) {
    WriteSpySetting("Pop3", "TRUE");
    WriteSpySetting("POP3Port", port);
  } else {
    WriteSpySetting("Pop3", "FALSE");
    WriteSpySetting("IMAP4Port", port);
    std::vector<std::string> names;
    for (int i = 0; i < mailboxes_->count(); ++i) names.push_back(Latin1(mailboxes_->item(i)->text()));
    WriteSpyMailboxes(names);
  }
  WriteSpySetting("Information", information_->isChecked() ? "1" : "0");
  // If no button is checked, the beep is stored.
  int info = none_->isChecked() ? 0 : client_->isChecked() ? 3 : beep_->isChecked() ? 1 : sound_->isChecked() ? 2 : 1;
  WriteSpySetting("Mailinfo", std::to_string(info));
  app_.ArmTimer();
  Fill();
}

// The chooser has already asked the server when its constructor returns, so an empty list is known
// before anything is shown and no dialog opens. Chosen names are added to the existing list; none
// are removed from it.
void SpySettingsDialog::ChooseMailboxes() {
  MailboxChooser chooser(app_, this);
  if (chooser.empty() || chooser.exec() != QDialog::Accepted) return;
  for (const std::string& name : chooser.chosen()) {
    bool listed = false;
    for (int i = 0; i < mailboxes_->count(); ++i) {
      std::string have = Latin1(mailboxes_->item(i)->text());
      listed = listed || (have.size() >= name.size() && AsciiEqualNoCase(std::string_view(have).substr(0, name.size()), name));
    }
    if (!listed) mailboxes_->addItem(Q(name));
  }
  // The names are only in the list so far; Apply or OK stores them.
  Changed();
}

void SpySettingsDialog::RemoveMailbox() {
  int row = mailboxes_->currentRow();
  // takeItem hands the item over to the caller, so it has to be deleted here. With no current row
  // the index is -1 and nothing is removed.
  if (row >= 0) delete mailboxes_->takeItem(row);
  Changed();
}

// The app reloads the stored settings for the check, so edits that have not been applied play no
// part in it.
void SpySettingsDialog::CheckNow() { app_.CheckNow(); }


// Talks to the server inside the constructor, so creating the object can take as long as the
// server's replies do. The stored settings are loaded first, and the names are requested with that
// account, not with unsaved text from the settings dialog.
MailboxChooser::MailboxChooser(SpyApp& app, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("TVRSPY -- Imap4 Mailbox"));
  auto* layout = new QVBoxLayout(this);
  auto* group = new QGroupBox(QStringLiteral("Choose mailbox"), this);
  auto* inner = new QVBoxLayout(group);
  list_ = SetControlId(new QListWidget(group), 101);
  list_->setSelectionMode(QAbstractItemView::MultiSelection);
  // Names appear sorted, not in the server's order.
  list_->setSortingEnabled(true);
  inner->addWidget(list_);
  layout->addWidget(group);
  auto* buttons = new QHBoxLayout;
  auto* ok = Button(1, "OK", this);
  auto* cancel = Button(2, "Cancel", this);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  app.LoadSettings();
  std::vector<std::string> names;
  // A refusal or an empty answer leaves the list empty, which the caller finds out through
  // empty().
  if (ListImap4Mailboxes(app.account(), names) > 0)
    for (const std::string& n : names) list_->addItem(Q(n));
  clienttools::AddHelpKey(this, &SpyHelpPage);
  clienttools::CenterWindow(this);
}

bool MailboxChooser::empty() const { return list_->count() == 0; }

// Reads the selection from the widget, so it has to be called while the chooser still exists,
// after it was accepted.
std::vector<std::string> MailboxChooser::chosen() const {
  std::vector<std::string> out;
  for (QListWidgetItem* item : list_->selectedItems()) out.push_back(Latin1(item->text()));
  return out;
}

}  // namespace tvrspy
