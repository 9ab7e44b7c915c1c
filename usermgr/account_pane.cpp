/*
 * Turns one ACCOUNTSTRUCT into a form of three tab pages and back into a record. The constructor
 * creates the controls, SetupWindow fills them from the record, and SaveRecord reads them into a
 * copy and stores it. Between the two, InputChanged notes edits and re-derives which controls are
 * enabled, while the task buttons go through EvCommand. The numeric control ids given in the Build
 * methods tie all this together: the flag tables, the enabling rules and the save look controls up
 * by them, so an id has to change everywhere at once.
 */
#include "usermgr/account_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/address.h"
#include "common/ascii.h"
#include "common/service_control.h"
#include "guikit/control_id.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/schedule_dialogs.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "userdb/tvr_db.h"
#include "usermgr/client.h"
#include "usermgr/collect_now.h"
#include "usermgr/field_names.h"
#include "usermgr/pane_controls.h"
#include "usermgr/pane_registry.h"
#include "usermgr/record_rules.h"
#include "usermgr/session.h"
#include "usermgr/task_list.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;
using pane::Button;
using pane::Check;
using pane::Label;
using pane::PasswordEdit;
using pane::Refuse;
using pane::Radio;
using pane::SelectStartingWith;
using pane::Text;

namespace {

// Page indexes into the tabs LoadTabs makes from the TextAccountTabs string, so they have to
// follow the order of the captions there.
constexpr int kAccountPage = 0;
constexpr int kSchedulingPage = 1;
constexpr int kOptionsPage = 2;

// The header checks of a shared account: a checked box leaves its bit clear.
struct CheckBit {
  int id;
  int32_t bit;
};
// SetupWindow and SaveRecord both apply the inverted sense, so a new account, whose flags are just
// AccountFlagDelete, opens with these five boxes checked. The order matters too: BuildOptionsTab
// pairs the entries with its captions by index.
constexpr CheckBit kFieldChecks[] = {
    {541, AccountFlagNoFirstReceived}, {542, AccountFlagNoAllReceived}, {543, AccountFlagNoTo},
    {544, AccountFlagNoCc},            {545, AccountFlagNoEnvelopeTo},
};
// Here the sense is direct: a checked box is a set bit. Keep these apart from kFieldChecks, since
// the two tables are read and written by opposite tests.
constexpr CheckBit kOptionChecks[] = {
    {540, AccountFlagShared}, {550, AccountFlagDelete}, {560, AccountFlagUnread}, {570, AccountFlagSyncOutbasket},
};

}  // namespace

TAccountPaneDlg::TAccountPaneDlg(TUserClient& client, RecordPtr record)
    : TPaneDialog(FormAccountPane), client_(client), record_(std::move(record)) {
  SetStoredDomain("~");  // never stored from this pane
  // The tabs come first because the Build methods put their layouts on the pages TabPage returns.
  LoadTabs(Strings().Get(TextAccountTabs));
  BuildAccountTab();
  BuildSchedulingTab();
  BuildOptionsTab();
}

// Gives the live record, not a copy, and the const of the method does not protect it: writing
// through the reference changes what record_ points to. A record of another kind makes std::get
// throw std::bad_variant_access.
ACCOUNTSTRUCT& TAccountPaneDlg::Account() const { return std::get<ACCOUNTSTRUCT>(*record_); }

void TAccountPaneDlg::BuildAccountTab() {
  auto* box = new QVBoxLayout(TabPage(kAccountPage));

  auto* remote = SetControlId(new QGroupBox(QStringLiteral("Remote account")), 1001);
  auto* r = new QGridLayout(remote);
  name_ = SetControlId(new QLineEdit, 200);
  // The same 31 characters SaveRecord takes from this box, so what is typed is not cut at save.
  name_->setMaxLength(31);
  host_ = SetControlId(new QLineEdit, 210);
  r->addWidget(Label(201, "&Description:", name_), 0, 0);
  r->addWidget(name_, 0, 1, 1, 3);
  r->addWidget(Label(211, "&Server:", host_), 1, 0);
  r->addWidget(host_, 1, 1, 1, 3);
  r->addWidget(Label(221, "Type:"), 2, 0);
  QRadioButton* pop3 = Radio(220, "POP&3");
  QRadioButton* imap4 = Radio(230, "IMAP&4");
  r->addWidget(pop3, 2, 1);
  r->addWidget(imap4, 2, 2);
  r->setColumnStretch(3, 1);
  GroupButtons(this, {pop3, imap4});
  box->addWidget(remote);

  auto* domain = SetControlId(new QGroupBox(QStringLiteral("Domain")), 1002);
  auto* d = new QGridLayout(domain);
  QRadioButton* global = Radio(240, "&Global");
  QRadioButton* special = Radio(250, "&Special domain");
  domain_ = SetControlId(new QComboBox, 260);
  d->addWidget(global, 0, 0);
  d->addWidget(special, 1, 0);
  d->addWidget(domain_, 1, 1);
  d->setColumnStretch(1, 1);
  GroupButtons(this, {global, special});
  box->addWidget(domain);

  auto* login = SetControlId(new QGroupBox(QStringLiteral("Login")), 1003);
  auto* l = new QGridLayout(login);
  QRadioButton* userLogin = Radio(300, "Use &login name from user account");
  QRadioButton* userAlias = Radio(301, "Use &alias from user account");
  QRadioButton* ownLogin = Radio(302, "&Special login:");
  login_ = SetControlId(new QLineEdit, 310);
  password_ = PasswordEdit(320);
  l->addWidget(userLogin, 0, 0, 1, 4);
  l->addWidget(userAlias, 1, 0, 1, 4);
  l->addWidget(ownLogin, 2, 0, 1, 4);
  l->addWidget(Label(311, "Login &name:", login_), 3, 0);
  l->addWidget(login_, 3, 1);
  l->addWidget(Label(321, "&Password:", password_), 3, 2);
  l->addWidget(password_, 3, 3);
  l->setColumnStretch(1, 1);
  l->setColumnStretch(3, 1);
  GroupButtons(this, {userLogin, userAlias, ownLogin});
  box->addWidget(login);
  box->addStretch();

  MarkRecordField(name_, "Name");
  MarkRecordField(host_, "Host");
  MarkRecordField(domain_, "Domain", special);
  MarkRecordField(login_, "Login");
  MarkRecordField(password_, "Password");

  // An input missing from this list would not report its edits, and SaveRecord returns early on a
  // pane that is not modified, so a change to it alone would be lost.
  for (QWidget* w : std::initializer_list<QWidget*>{name_, host_, pop3, imap4, global, special, domain_, userLogin,
                                                    userAlias, ownLogin, login_, password_})
    WatchInput(w);
}

void TAccountPaneDlg::BuildSchedulingTab() {
  auto* box = new QVBoxLayout(TabPage(kSchedulingPage));

  auto* scheduling = SetControlId(new QGroupBox(QStringLiteral("&Scheduling")), 1004);
  auto* s = new QGridLayout(scheduling);
  tasks_ = new TTaskTree(kAccountTasks, guikit::ScheduleForm::Account);
  QPushButton* execute = Button(kAccountExecuteNow, "&Execute now");
  QPushButton* add = Button(kAccountAddTask, "&Add task");
  QPushButton* edit = Button(kAccountEditTask, "&Edit task");
  QPushButton* remove = Button(kAccountRemoveTask, "&Remove task");
  s->addWidget(tasks_, 0, 0, 5, 1);
  s->addWidget(execute, 0, 1);
  // Row 1 holds no button and takes the spare height, which keeps "Execute now" at the top and the
  // other three at the bottom, beside a task list spanning rows 0 to 4.
  s->setRowStretch(1, 1);
  s->addWidget(add, 2, 1);
  s->addWidget(edit, 3, 1);
  s->addWidget(remove, 4, 1);
  box->addWidget(scheduling, 1);
  MarkRecordField(tasks_, "Schedule", scheduling);

  auto* connection = SetControlId(new QGroupBox(QStringLiteral("Connection")), 1005);
  auto* c = new QGridLayout(connection);
  // The later code counts on the ids from 500 up: 500 is the box that turns dial-up on, 530 the
  // password, and 510 to 531 are what EnableControls switches.
  dialUp_ = pane::AddDialUpRows(c, 0, 500);
  box->addWidget(connection);

  // The id is read once, while connecting, so a button needs its control id before this loop.
  // Clicks and the double click below then share EvCommand. The task list is not watched as an
  // input; the task commands mark the pane modified themselves.
  for (QPushButton* b : {execute, add, edit, remove})
    connect(b, &QPushButton::clicked, this, [this, id = guikit::ControlId(b)] { EvCommand(id); });
  connect(tasks_, &QTreeWidget::itemSelectionChanged, this, [this] { EnableTaskButtons(); });
  connect(tasks_, &QTreeWidget::itemDoubleClicked, this, [this] { EvCommand(kAccountEditTask); });
  for (QWidget* w : std::initializer_list<QWidget*>{dialUp_.use, dialUp_.entry, dialUp_.login, dialUp_.password})
    WatchInput(w);
}

void TAccountPaneDlg::BuildOptionsTab() {
  auto* box = new QVBoxLayout(TabPage(kOptionsPage));
  auto* options = SetControlId(new QGroupBox(QStringLiteral("&Options")), 1006);
  auto* o = new QVBoxLayout(options);
  std::vector<QCheckBox*> checks = {Check(540, "&Parse mail header for recipients (Shared Mail account)")};
  o->addWidget(checks.back());
  o->addWidget(Label(546, "Field validation:"));
  const char* fieldTexts[] = {"Check first 'Received:' entry", "Check all 'Received:' entries", "Check 'To:' field",
                              "Check 'Cc:' field", "Check 'X-Envelope-To:' field"};
  // Caption i belongs to kFieldChecks[i]. A new entry in the table needs its caption at the same
  // place, or the loop reads past the end of fieldTexts.
  for (size_t i = 0; i < std::size(kFieldChecks); ++i) {
    checks.push_back(Check(kFieldChecks[i].id, fieldTexts[i]));
    auto* indent = new QHBoxLayout;
    indent->addSpacing(20);
    indent->addWidget(checks.back());
    o->addLayout(indent);
  }
  for (auto [id, text] : {std::pair{550, "&Delete mail from server"}, std::pair{560, "Receive only &unread mails"},
                          std::pair{570, "Synchronize with outbasket"}}) {
    checks.push_back(Check(id, text));
    o->addWidget(checks.back());
  }
  o->addStretch();
  box->addWidget(options);
  for (QCheckBox* c : checks) WatchInput(c);
}

void TAccountPaneDlg::SetupWindow() {
  const ACCOUNTSTRUCT& a = Account();
  pane::FillDomainBox(domain_, client_.Tree());

  // A local copy, so that the defaults of a new account reach the controls without touching the
  // record.
  int32_t flags = a.Flags;
  // An empty name marks an account that was not stored yet; SaveRecord uses the same test. For a
  // stored one named "work" in "x.org" the header reads "  work (x.org)", for a global one just "
  // work". Its name is locked, as SaveRecord looks for a clash only when the account is new.
  if (a.Name[0] != '\0') {
    SetStoredDomain((flags & AccountFlagGlobal) ? "" : FieldText(a.Domain));
    std::string title = "  " + FieldText(a.Name);
    if ((flags & AccountFlagGlobal) == 0) title += " (" + FieldText(a.Domain) + ")";
    Header()->setText(Latin1(title));
    name_->setEnabled(false);
  } else {
    // A new account deletes what it fetched, unless told otherwise.
    flags = AccountFlagDelete;
  }
  Child(kAccountExecuteNow)->setEnabled(a.Name[0] != '\0');

  name_->setText(Latin1(FieldText(a.Name)));
  host_->setText(Latin1(FieldText(a.Host)));
  guikit::FindControl<QAbstractButton>(this, (flags & AccountFlagImap4) ? 230 : 220)->setChecked(true);
  // Without any domain to choose, "Global" is selected even if the flag is clear; EnableControls
  // disables "Special domain" in that case.
  bool global = (flags & AccountFlagGlobal) != 0 || domain_->count() == 0;
  guikit::FindControl<QAbstractButton>(this, global ? 240 : 250)->setChecked(true);
  SelectStartingWith(domain_, FieldText(a.Domain));

  // The alias bit counts only together with the user login bit: both set give 301, user login
  // alone 300, and a clear user login bit 302 whatever the alias bit says. SaveRecord therefore
  // sets both bits for 301.
  int loginId = (flags & AccountFlagUserLogin) == 0 ? 302 : (flags & AccountFlagUserAlias) ? 301 : 300;
  guikit::FindControl<QAbstractButton>(this, loginId)->setChecked(true);
  login_->setText(Latin1(FieldText(a.Login)));
  ShowMaskedPassword(password_, a.Password);

  pane::ShowDialUp(dialUp_, (flags & AccountFlagRas) != 0, FieldText(a.RasProfile), FieldText(a.RasLogin),
                   a.RasPassword);

  for (const CheckBit& c : kOptionChecks)
    guikit::FindControl<QAbstractButton>(this, c.id)->setChecked((flags & c.bit) != 0);
  for (const CheckBit& c : kFieldChecks)
    guikit::FindControl<QAbstractButton>(this, c.id)->setChecked((flags & c.bit) == 0);

  tasks_->LoadSchedule(a.Schedule);
  EnableControls();
  EnableTaskButtons();
  RecordDialogSize();
  // These resets come last because filling the controls can itself report input. Were the password
  // marks left set, the next save would store the "#" mask as the password.
  SetModified(false);
  passwordChanged_ = rasPasswordChanged_ = false;
}

void TAccountPaneDlg::EnableControls() {
  bool special = Checked(250) && domain_->count() > 0;
  Child(250)->setEnabled(domain_->count() > 0);
  domain_->setEnabled(special);
  // The account's own login: also the one login of a shared account.
  bool ownLogin = Checked(302) || Checked(540);
  for (int id : {310, 311, 320, 321}) Child(id)->setEnabled(ownLogin);
  // Dial-up details need both the check box and at least one entry to choose from.
  bool ras = Checked(500) && dialUp_.entry->count() > 0;
  for (int id : {510, 520, 521, 530, 531}) Child(id)->setEnabled(ras);
  for (const CheckBit& c : kFieldChecks) Child(c.id)->setEnabled(Checked(540));
}

void TAccountPaneDlg::EnableTaskButtons() {
  bool selected = tasks_->SelectedItem() != nullptr;
  Child(kAccountEditTask)->setEnabled(selected);
  Child(kAccountRemoveTask)->setEnabled(selected);
}

// Notes which password box was edited, since its text alone does not tell a mask from a typed
// password. The marks stay set until SetupWindow runs again.
void TAccountPaneDlg::InputChanged(int controlId) {
  if (controlId == 320) passwordChanged_ = true;
  if (controlId == 530) rasPasswordChanged_ = true;
  EnableControls();
  SetModified(true);
}

void TAccountPaneDlg::EditTask(bool add) {
  // False means there is no change to keep, so the pane is not marked modified.
  if (!tasks_->EditTask(this, add)) return;
  EnableTaskButtons();
  SetModified(true);
}

bool TAccountPaneDlg::EvCommand(int id) {
  switch (id) {
    case kAccountAddTask: EditTask(true); return true;
    case kAccountEditTask: EditTask(false); return true;
    // No check for a selection is needed here: EnableTaskButtons keeps the button disabled without
    // one.
    case kAccountRemoveTask:
      tasks_->RemoveSelected();
      EnableTaskButtons();
      SetModified(true);
      return true;
    case kAccountExecuteNow: ExecuteNow(); return true;
    default: return TPaneDialog::EvCommand(id);
  }
}

// Works from the controls, not the record. The button is enabled only for a stored account, whose
// name box is locked, so the name is the stored one.
void TAccountPaneDlg::ExecuteNow() {
  std::string name = Text(name_, 127);
  CollectNow(client_, Checked(230), name);
}

// An account needs something that starts its collection: a scheduled task or, with an empty list,
// the outbasket option (570). The host is only tested for being filled in; SaveRecord checks its
// form.
bool TAccountPaneDlg::IsValid() const {
  return !name_->text().isEmpty() && !host_->text().isEmpty() &&
         (tasks_->topLevelItemCount() > 0 || Checked(570));
}

bool TAccountPaneDlg::SaveRecord() {
  if (!IsModified()) return true;
  // Starting from the whole record keeps the fields this pane has no control for. The test for a
  // new account has to come before the name is overwritten below.
  ACCOUNTSTRUCT a = Account();
  bool isNew = a.Name[0] == '\0';
  SetField(a.Name, Text(name_, 31));
  SetField(a.Domain, ToBytes(domain_->currentText()).substr(0, 127));
  // The flags are built anew from the controls, so a flag added to the record later needs its own
  // line here, or a save clears it.
  a.Flags = 0;
  if (Checked(240)) {
    a.Flags |= AccountFlagGlobal;
    a.Domain[0] = '\0';
  } else if (a.Domain[0] == '\0') {
    // "Special domain" with no domain chosen becomes a global account, so the flag is set exactly
    // when the domain is empty.
    a.Flags |= AccountFlagGlobal;
  }

  RecordTree& tree = client_.Tree();
  // The place in the tree is judged from the copy, so name, domain and global flag must be set by
  // now. A stored account skips this, as it would meet its own node.
  if (isNew && !tree.CanPlaceRecordNode(KindAccount, RecordValue(a))) {
    Refuse(this, MsgRecordExists, CapRecordExists);
    return false;
  }
  std::string host = Text(host_, 127);
  if (!IsValidAddress(host.c_str(), false, false)) {
    guikit::ShowMessageBox(this, FormatString(MsgInvalidHost, host), Strings().Load(CapError, 128), guikit::MB_OK);
    return false;
  }
  SetField(a.Host, host);
  SetField(a.Login, Text(login_, 127));
  if (passwordChanged_) SetField(a.Password, Text(password_, 127));
  pane::StoreDialUp(dialUp_, a, rasPasswordChanged_);

  if (Checked(230)) a.Flags |= AccountFlagImap4;
  if (Checked(300)) a.Flags |= AccountFlagUserLogin;
  if (Checked(301)) a.Flags |= AccountFlagUserLogin | AccountFlagUserAlias;
  if (Checked(500)) a.Flags |= AccountFlagRas;
  for (const CheckBit& c : kOptionChecks)
    if (Checked(c.id)) a.Flags |= c.bit;
  for (const CheckBit& c : kFieldChecks)
    if (!Checked(c.id)) a.Flags |= c.bit;

  // Every task or none: a task dropped at save would stop a collection the
  // user still sees in the list.
  std::optional<std::string> schedule = JoinWithin(tasks_->Tasks(), sizeof a.Schedule);
  if (!schedule) {
    Refuse(this, MsgScheduleTooLong, CapError);
    return false;
  }
  SetField(a.Schedule, *schedule);

  // What follows runs only after a successful store: the name gets locked and the account can be
  // collected. Both services are told to reload because a save may have switched the account from
  // one kind to the other.
  if (!pane::StoreAndPlace(this, tree, KindAccount, record_, a)) return false;
  State().ReloadRequested = true;
  name_->setEnabled(false);
  ReloadServices({SuiteServicePop3, SuiteServiceImap4});
  Child(kAccountExecuteNow)->setEnabled(true);
  return true;
}

void RegisterAccountPane() {
  // The record type named here has to be the one Account() takes out of the record.
  RegisterPaneOf<ACCOUNTSTRUCT, TAccountPaneDlg>(KindAccount);
}

}  // namespace usermgr
