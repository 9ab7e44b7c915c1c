/*
 * Shows one mail user as two tabs of controls and turns edited controls back into a user record.
 * The constructor makes the widgets empty; SetupWindow then fills them from the record, sets which
 * are enabled and clears the modified state last. After that, signals drive the pane: watched
 * inputs reach InputChanged, a domain choice reaches DomainChosen, and leaving the alias or domain
 * runs UserDefaults. SaveRecord copies the record, lets ReadInputs check and fill the copy, and
 * hands it to pane::StoreAndPlace. Two members link these steps: passwordChanged_ tells whether
 * the password fields hold real input, and loadedDomain_ names the domain whose choices are on
 * offer.
 */
#include "usermgr/user_pane.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/address.h"
#include "common/ascii.h"
#include "guikit/control_id.h"
#include "guikit/input_dialogs.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "userdb/tvr_db.h"
#include "usermgr/client.h"
#include "usermgr/field_names.h"
#include "usermgr/images.h"
#include "usermgr/pane_controls.h"
#include "usermgr/pane_registry.h"
#include "usermgr/record_rules.h"
#include "usermgr/session.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;
using pane::Refuse;

namespace {

// Page numbers for TabPage. The pages come from LoadTabs, so the constructor calls it before the
// two build methods.
constexpr int kUserTab = 0;
constexpr int kOptionsTab = 1;
constexpr size_t kMailAccountMax = 254;  // the joined remote accounts of a user
// The item data of a domain choice whose users are the system accounts of a
// group: they log in with their system password, so account and password
// are not the pane's.
constexpr int32_t kItemDomainHasNtUsers = 1;

// Gives a new widget its id and returns it in its own type, so creation and assignment fit on one
// line. The same numbers come back in InputChanged and are looked up with Child(), so an id
// changed here must be changed there too.
template <typename W>
W* Control(W* widget, int id) {
  return SetControlId(widget, id);
}

// The length limit counts typed characters. ReadInputs cuts the same fields again with Text(), in
// bytes and with the same numbers, so change both together.
QLineEdit* Edit(int id, int maxLength) {
  auto* e = Control(new QLineEdit, id);
  e->setMaxLength(maxLength);
  return e;
}

// With a buddy, the "&" letter of the label moves the focus to that field. Labels that are enabled
// and disabled with their field are found again through their id.
QLabel* Label(int id, const char* text, QWidget* buddy = nullptr) {
  auto* l = Control(new QLabel(QString::fromLatin1(text)), id);
  if (buddy) l->setBuddy(buddy);
  return l;
}

// Cuts after the conversion to bytes, so the result fits the record field whatever the widget
// allowed. This is the one length limit for the combo boxes that cannot be edited, as those have
// no maximum of their own.
std::string Text(const QLineEdit* e, size_t max) { return ToBytes(e->text()).substr(0, max); }
std::string Text(const QComboBox* c, size_t max) { return ToBytes(c->currentText()).substr(0, max); }

}  // namespace

TUserPaneDlg::TUserPaneDlg(TUserClient& client, RecordPtr record)
    : TPaneDialog(FormUserPane), client_(client), record_(std::move(record)) {
  SetStoredDomain("~");  // not placed in the tree yet
  LoadTabs(Strings().Get(TextUserTabs));
  BuildUserTab();
  BuildOptionsTab();
}

// The record must hold a USERSTRUCT; std::get throws for another kind. The reference is to the
// shared record itself, so writing through it would change the record before it is stored. That is
// why SaveRecord takes a copy.
USERSTRUCT& TUserPaneDlg::User() const { return std::get<USERSTRUCT>(*record_); }

void TUserPaneDlg::BuildUserTab() {
  auto* page = TabPage(kUserTab);
  auto* box = new QVBoxLayout(page);

  auto* user = Control(new QGroupBox(QStringLiteral("User")), 1001);
  auto* g = new QGridLayout(user);
  alias_ = Edit(200, 127);
  domain_ = Control(new QComboBox, 210);
  fullName_ = Edit(220, 127);
  account_ = Edit(230, 80);
  password_ = Edit(240, 80);
  confirm_ = Edit(250, 80);
  password_->setEchoMode(QLineEdit::Password);
  confirm_->setEchoMode(QLineEdit::Password);
  g->addWidget(Label(201, "A&lias:", alias_), 0, 0);
  g->addWidget(alias_, 0, 1);
  g->addWidget(Label(211, "D&omain:", domain_), 0, 2);
  g->addWidget(domain_, 0, 3);
  g->addWidget(Label(221, "Full na&me:", fullName_), 1, 0);
  g->addWidget(fullName_, 1, 1, 1, 3);
  g->addWidget(Label(231, "POP3/IMAP4 account:", account_), 2, 0);
  g->addWidget(account_, 2, 1, 1, 3);
  g->addWidget(Label(241, "&Password:", password_), 3, 0);
  g->addWidget(password_, 3, 1);
  g->addWidget(Label(251, "&Confirm:", confirm_), 3, 2);
  g->addWidget(confirm_, 3, 3);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  box->addWidget(user);

  auto* forward = Control(new QGroupBox(QStringLiteral("Forward to")), 1002);
  auto* f = new QGridLayout(forward);
  local_ = Control(new QRadioButton(QStringLiteral("&Local mailbox")), 300);
  remote_ = Control(new QRadioButton(QStringLiteral("Remote a&ddress")), 370);
  mailbox_ = Control(new QComboBox, 310);
  // Editable, so that a mailbox no other user has can be typed; NoInsert keeps typed text from
  // becoming a choice. The line edit exists only once the box is editable, so its length limit has
  // to come after this.
  mailbox_->setEditable(true);
  mailbox_->setInsertPolicy(QComboBox::NoInsert);
  mailbox_->lineEdit()->setMaxLength(127);
  pop3_ = Control(new QRadioButton(QStringLiteral("POP&3")), 330);
  imap4_ = Control(new QRadioButton(QStringLiteral("IMAP&4")), 340);
  limit_ = Control(new QCheckBox(QStringLiteral("&Limit mailbox size to")), 350);
  limitSize_ = Edit(360, 9);
  remoteAddress_ = Edit(380, 127);
  auto* where = new QButtonGroup(this);
  where->addButton(local_);
  where->addButton(remote_);
  // The four radio buttons end up with the same parent, where Qt would treat them as one exclusive
  // set. Without the two groups, choosing POP3 would clear "Local mailbox".
  auto* type = new QButtonGroup(this);
  type->addButton(pop3_);
  type->addButton(imap4_);
  auto* typeRow = new QHBoxLayout;
  typeRow->addWidget(Label(331, "Type:"));
  typeRow->addWidget(pop3_);
  typeRow->addWidget(imap4_);
  typeRow->addStretch();
  typeRow->addWidget(limit_);
  typeRow->addWidget(limitSize_);
  typeRow->addWidget(Label(361, "KBytes"));
  f->addWidget(local_, 0, 0);
  f->addWidget(mailbox_, 0, 1);
  f->addLayout(typeRow, 1, 1);
  f->addWidget(remote_, 2, 0);
  f->addWidget(remoteAddress_, 2, 1);
  f->setColumnStretch(1, 1);
  box->addWidget(forward);

  auto* copies = Control(new QGroupBox(QStringLiteral("Copies")), 1003);
  auto* c = new QGridLayout(copies);
  copyIn_ = Edit(400, 254);
  copyOut_ = Edit(410, 254);
  c->addWidget(Label(401, "&Incomming mail:", copyIn_), 0, 0);
  c->addWidget(copyIn_, 0, 1);
  c->addWidget(Label(411, "&Outgoing mail:", copyOut_), 1, 0);
  c->addWidget(copyOut_, 1, 1);
  box->addWidget(copies);
  box->addStretch();

  MarkRecordField(alias_, "Alias");
  MarkRecordField(domain_, "Domain");
  MarkRecordField(fullName_, "Name");
  MarkRecordField(account_, "Account");
  MarkRecordField(password_, "Password");
  // Two controls stand for the one record field "Mailbox": the remote flag decides which of them
  // fills it. The last argument is the button that selects the control.
  MarkRecordField(mailbox_, "Mailbox", local_);
  MarkRecordField(remoteAddress_, "Mailbox", remote_);
  MarkRecordField(limitSize_, "Limit", limit_);
  MarkRecordField(copyIn_, "CopyIn");
  MarkRecordField(copyOut_, "CopyOut");

  // The domain box is left out on purpose: it has its own handler below, which also reloads the
  // choices.
  for (QWidget* w : std::initializer_list<QWidget*>{alias_, fullName_, account_, password_, confirm_, local_, remote_,
                                                    mailbox_, pop3_, imap4_, limit_, limitSize_, remoteAddress_,
                                                    copyIn_, copyOut_})
    WatchInput(w);
  // activated fires for a choice made by the user, not when code selects an item, so SetupWindow
  // can preselect the domain without marking the pane as modified.
  connect(domain_, qOverload<int>(&QComboBox::activated), this, [this] { DomainChosen(); });
  // Leaving the alias or the domain fills in the defaults.
  alias_->installEventFilter(this);
  domain_->installEventFilter(this);
}

void TUserPaneDlg::BuildOptionsTab() {
  auto* page = TabPage(kOptionsTab);
  auto* box = new QVBoxLayout(page);

  auto* options = Control(new QGroupBox(QStringLiteral("Options")), 1005);
  auto* o = new QGridLayout(options);
  respond_ = Control(new QCheckBox(QStringLiteral("&Respond automatically with:")), 600);
  responder_ = Control(new QComboBox, 610);
  addToList_ = Control(new QCheckBox(QStringLiteral("Add originator addresses t&o mailing-list:")), 620);
  list_ = Control(new QComboBox, 630);
  deleteOlder_ = Control(new QCheckBox(QStringLiteral("&Delete mail older than")), 640);
  deleteDays_ = Edit(650, 4);
  forwardOlder_ = Control(new QCheckBox(QStringLiteral("&Forward mail older than")), 660);
  forwardDays_ = Edit(670, 4);
  forwardTo_ = Edit(680, 250);
  infoOlder_ = Control(new QCheckBox(QStringLiteral("Info to administrator, if mail older than")), 665);
  infoDays_ = Edit(666, 4);
  localOnly_ = Control(new QCheckBox(QStringLiteral("User can send mail only to &local domains")), 695);
  admin_ = Control(new QCheckBox(QStringLiteral("Admi&nistrator permission...")), 690);
  allDomains_ = Control(new QRadioButton(QStringLiteral("..for all domains")), 691);
  thisDomain_ = Control(new QRadioButton(QStringLiteral("...only for this domain")), 692);
  auto* scope = new QButtonGroup(this);
  scope->addButton(allDomains_);
  scope->addButton(thisDomain_);
  for (QLineEdit* days : {deleteDays_, forwardDays_, infoDays_}) days->setMaximumWidth(60);
  o->addWidget(respond_, 0, 0);
  o->addWidget(responder_, 0, 1, 1, 3);
  o->addWidget(addToList_, 1, 0);
  o->addWidget(list_, 1, 1, 1, 3);
  o->addWidget(deleteOlder_, 2, 0);
  o->addWidget(deleteDays_, 2, 1);
  o->addWidget(Label(651, "days"), 2, 2);
  o->addWidget(forwardOlder_, 3, 0);
  o->addWidget(forwardDays_, 3, 1);
  o->addWidget(Label(671, "days to"), 3, 2);
  o->addWidget(forwardTo_, 3, 3);
  o->addWidget(infoOlder_, 4, 0);
  o->addWidget(infoDays_, 4, 1);
  o->addWidget(Label(667, "days"), 4, 2);
  o->addWidget(localOnly_, 5, 0, 1, 4);
  o->addWidget(admin_, 6, 0);
  o->addWidget(allDomains_, 6, 1, 1, 2);
  o->addWidget(thisDomain_, 6, 3);
  o->setColumnStretch(3, 1);
  box->addWidget(options);
  MarkRecordField(responder_, "Responder", respond_);
  MarkRecordField(list_, "AddToList", addToList_);
  MarkRecordField(deleteDays_, "DeleteOlder", deleteOlder_);
  MarkRecordField(forwardTo_, "ForwardOlderTo", forwardOlder_);
  MarkRecordField(infoDays_, "InfoOlder", infoOlder_);

  auto* remote = Control(new QGroupBox(QStringLiteral("&Remote mail acounts")), 1004);
  auto* r = new QGridLayout(remote);
  accounts_ = Control(new QTreeWidget, 500);
  accounts_->setHeaderHidden(true);
  accounts_->setRootIsDecorated(false);
  accounts_->setIconSize(QSize(kSmallImageSize, kSmallImageSize));
  addAccount_ = Control(new QPushButton(QStringLiteral("&Add")), 510);
  removeAccount_ = Control(new QPushButton(QStringLiteral("&Remove")), 520);
  // In a QDialog an auto-default button can be pressed by Enter typed in another field, which
  // would open the account list or remove an entry.
  for (QPushButton* b : {addAccount_, removeAccount_}) b->setAutoDefault(false);
  // The list spans three rows and only the first one stretches, which pushes the two buttons to
  // the lower end beside it.
  r->addWidget(accounts_, 0, 0, 3, 1);
  r->setRowStretch(0, 1);
  r->addWidget(addAccount_, 1, 1);
  r->addWidget(removeAccount_, 2, 1);
  box->addWidget(remote, 1);

  // The account list and its buttons are not watched, so AddRemoteAccount and RemoveRemoteAccount
  // set the modified flag themselves.
  for (QWidget* w : std::initializer_list<QWidget*>{respond_, responder_, addToList_, list_, deleteOlder_,
                                                    deleteDays_, forwardOlder_, forwardDays_, forwardTo_, infoOlder_,
                                                    infoDays_, localOnly_, admin_, allDomains_, thisDomain_})
    WatchInput(w);
  connect(addAccount_, &QPushButton::clicked, this, [this] { AddRemoteAccount(); });
  connect(removeAccount_, &QPushButton::clicked, this, [this] { RemoveRemoteAccount(); });
  connect(accounts_, &QTreeWidget::itemSelectionChanged, this,
          [this] { removeAccount_->setEnabled(!accounts_->selectedItems().isEmpty()); });
}

// Fills the pane in a fixed order: the choices first, then the values that select among them, then
// the enabled states that depend on those values, and the modified state at the very end.
void TUserPaneDlg::SetupWindow() {
  const USERSTRUCT& u = User();
  const UserManagerState& st = State();
  RecordTree& tree = client_.Tree();
  removeAccount_->setEnabled(false);

  // Each domain choice carries its kind as item data, 0 or kItemDomainHasNtUsers. EnableNtControls
  // reads it from there and need not look at the tree again.
  if (TreeNode* server = tree.Server())
    for (const auto& child : server->Children()) {
      if (child->Image() == ImageDomain)
        guikit::AddSortedItem(domain_, child->Text(), 0);
      else if (child->Image() == ImageNtDomain)
        guikit::AddSortedItem(domain_, child->Text(), kItemDomainHasNtUsers);
    }

  std::string alias = FieldText(u.Alias), domain = FieldText(u.Domain);
  // An alias marks a record that is already stored. A new one may have a domain but no alias; it
  // keeps the "~" from the constructor, and IsNewRecord goes by that.
  if (!alias.empty()) SetStoredDomain(domain);
  FillDomainChoices(domain);
  // Remembered so that DomainChosen can tell a real change from choosing the same domain again.
  loadedDomain_ = domain;
  if (TreeNode* server = tree.Server()) {
    // The search result is compared with the parent here and in the other methods: getting the
    // parent itself back means that it has no such folder. Without the test, the parent's own
    // children would be taken for responders.
    TreeNode* global = RecordTree::FindChildNodeByImage(server, ImageResponder);
    if (global != server)
      for (const auto& child : global->Children())
        if (!child->Text().empty() && child->Text()[0] != '~') guikit::AddSortedItem(responder_, child->Text());
  }

  allDomains_->setChecked(true);
  std::string name = FieldText(u.Name);
  if (!alias.empty()) {
    Header()->setText(Latin1(name.empty() ? "  " + alias + "@" + domain : "  " + name + ", " + alias + "@" + domain));
    // The alias of a stored user is fixed, while the domain stays open to choice: saving with
    // another domain moves the user.
    alias_->setEnabled(false);
  }

  alias_->setText(Latin1(alias));
  // A new user created without a domain matches no choice. The index then stays at -1, and IsValid
  // holds the save back until a domain is chosen.
  guikit::SelectItemExact(domain_, domain);
  fullName_->setText(Latin1(name));
  account_->setText(Latin1(FieldText(u.Account)));
  // The password itself is never shown: one "#" for each of its characters.
  QString hidden(static_cast<qsizetype>(FieldText(u.Password).size()), '#');
  password_->setText(hidden);
  confirm_->setText(hidden);
  bool remote = (u.Flags & UserFlagRemote) != 0;
  remote_->setChecked(remote);
  local_->setChecked(!remote);
  if (remote)
    remoteAddress_->setText(Latin1(FieldText(u.Mailbox)));
  else
    mailbox_->setEditText(Latin1(FieldText(u.Mailbox)));
  // There is no flag for POP3: it is what a clear UserFlagImap4 means, so both buttons are set
  // from the one bit.
  imap4_->setChecked((u.Flags & UserFlagImap4) != 0);
  pop3_->setChecked((u.Flags & UserFlagImap4) == 0);
  limit_->setChecked((u.Flags & UserFlagLimit) != 0 && u.Limit > 0);
  limitSize_->setText(QString::number(u.Limit));
  copyIn_->setText(Latin1(FieldText(u.CopyIn)));
  copyOut_->setText(Latin1(FieldText(u.CopyOut)));
  // A choice the tree has not loaded (a global responder, say) is still the
  // user's: it is offered so that a save keeps it.
  respond_->setChecked((u.Flags & UserFlagResponder) != 0);
  std::string responder = FieldText(u.Responder), addList = FieldText(u.AddToList);
  if (!responder.empty() && guikit::FindItemExact(responder_, responder) < 0) guikit::AddSortedItem(responder_, responder);
  guikit::SelectItemExact(responder_, responder);
  addToList_->setChecked((u.Flags & UserFlagAddToList) != 0);
  if (!addList.empty() && guikit::FindItemExact(list_, addList) < 0) guikit::AddSortedItem(list_, addList);
  guikit::SelectItemExact(list_, addList);
  deleteOlder_->setChecked((u.Flags & UserFlagDeleteOlder) != 0);
  deleteDays_->setText(QString::number(u.DeleteOlder));
  forwardOlder_->setChecked((u.Flags & UserFlagForwardOlder) != 0);
  forwardDays_->setText(QString::number(u.ForwardOlder));
  forwardTo_->setText(Latin1(FieldText(u.ForwardOlderTo)));
  infoOlder_->setChecked((u.Flags & UserFlagInfoOlder) != 0);
  infoDays_->setText(QString::number(u.InfoOlder));
  admin_->setChecked((u.Flags & UserFlagAdmin) != 0);
  allDomains_->setChecked((u.Flags & UserFlagAdminDomainOnly) == 0);
  thisDomain_->setChecked((u.Flags & UserFlagAdminDomainOnly) != 0);
  localOnly_->setChecked((u.Flags & UserFlagLocalOnly) != 0);

  // As stored: a limit flag with no size shows the size field enabled while
  // its check box is clear.
  remoteAddress_->setEnabled(remote);
  for (QWidget* w : std::initializer_list<QWidget*>{mailbox_, pop3_, imap4_, limit_, Child(331)})
    w->setEnabled(!remote);
  // Taken from the flag, not from the check box as EnableOptions does. The next option change
  // calls EnableOptions, and from then on the check box decides.
  bool sizeOn = !remote && (u.Flags & UserFlagLimit) != 0;
  limitSize_->setEnabled(sizeOn);
  Child(361)->setEnabled(sizeOn);
  responder_->setEnabled(respond_->isChecked());
  list_->setEnabled(addToList_->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{deleteDays_, Child(651)}) w->setEnabled(deleteOlder_->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{forwardDays_, Child(671), forwardTo_})
    w->setEnabled(forwardOlder_->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{infoDays_, Child(667)}) w->setEnabled(infoOlder_->isChecked());
  // Rights can be edited in a full administrator's session only. ReadInputs tests the session
  // again and does not rely on these controls being disabled.
  admin_->setEnabled(st.FullAdminSession);
  allDomains_->setEnabled(admin_->isChecked() && st.FullAdminSession);
  thisDomain_->setEnabled(admin_->isChecked() && st.FullAdminSession);

  for (const std::string& account : SplitNames(FieldText(u.MailAccount))) AddAccountEntry(account);

  // Needs the domain selected above, since it reads the item data of the current choice.
  EnableNtControls();
  RecordDialogSize();
  // Both resets come after the filling. An InputChanged for either password field during it would
  // set passwordChanged_, and a later save would then store the row of "#" as the password.
  SetModified(false);
  passwordChanged_ = false;
}


// Users who share a mailbox give one choice, not several. Adding the first item to an empty combo
// box makes Qt select it and show its text, so the typed text is saved before and put back after.
void TUserPaneDlg::AddMailboxChoice(const std::string& mailbox) {
  if (mailbox.empty() || guikit::FindItemExact(mailbox_, mailbox) >= 0) return;
  // The edit text stays what it is; only the choices grow.
  QString text = mailbox_->currentText();
  mailbox_->addItem(Latin1(mailbox));
  mailbox_->setEditText(text);
}

// Replaces the mailbox choices with those of the domain's users and adds its lists and responders.
// It uses the tree nodes as they are and loads none; for a domain without a node the mailbox
// choices end up empty.
void TUserPaneDlg::FillDomainChoices(const std::string& domain) {
  // Override cursors stack, so this needs its restore at the end. Do not add a return between the
  // two.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // clear() also empties the edit text, so the mailbox entered so far is carried over by hand.
  QString text = mailbox_->currentText();
  mailbox_->clear();
  mailbox_->setEditText(text);
  RecordTree& tree = client_.Tree();
  if (TreeNode* node = tree.FindExistingDomainNode(domain)) {
    TreeNode* users = RecordTree::FindChildNodeByImage(node, ImageGroup);
    if (users != node)
      for (const auto& child : users->Children()) {
        const USERSTRUCT* u = child->Data() && child->Data()->Kind == KindUser ? RecordAs<USERSTRUCT>(*child->Data()) : nullptr;
        // A remote user's Mailbox field holds a forwarding address, which is no local mailbox to
        // offer.
        if (u && (u->Flags & UserFlagRemote) == 0) AddMailboxChoice(FieldText(u->Mailbox));
      }
    // Lists and responders of a domain chosen earlier stay among the choices.
    for (auto [image, combo] : {std::pair{ImageList, list_}, std::pair{ImageResponder, responder_}}) {
      TreeNode* folder = RecordTree::FindChildNodeByImage(node, image);
      if (folder == node) continue;
      for (const auto& child : folder->Children())
        if (!child->Text().empty() && child->Text()[0] != '~') guikit::AddSortedItem(combo, child->Text());
    }
  }
  QApplication::restoreOverrideCursor();
}

// Letter case does not count as a change of domain, so the choices are not rebuilt for it. The
// account and password fields are still updated each time.
void TUserPaneDlg::DomainChosen() {
  std::string chosen = Text(domain_, 127);
  if (!AsciiEqualNoCase(chosen, loadedDomain_)) {
    loadedDomain_ = chosen;
    FillDomainChoices(chosen);
  }
  EnableNtControls();
  // Moving the user to another domain is a change worth saving.
  SetModified(true);
}

// Runs whenever the alias or the domain loses the focus. ApplyUserDefaults works on the two local
// strings, and the widgets are written only if one of them changed.
void TUserPaneDlg::UserDefaults() {
  std::string mailbox = ToBytes(mailbox_->currentText()), account = ToBytes(account_->text());
  // The newline keeps the two parts apart: "ab" with "c" must not compare equal to "a" with "bc".
  std::string before = mailbox + "\n" + account;
  // For alias carol in example.test this gives mailbox "example.test/carol" and account "carol";
  // text already typed stays. A default too long for its field is left out, not cut: an alias of
  // 114 characters still gives a mailbox of 13 + 114 = 127, one of 115 gives none.
  ApplyUserDefaults(ToBytes(alias_->text()), ToBytes(domain_->currentText()), mailbox, account);
  if (before == mailbox + "\n" + account) return;
  // Defaults are no change of the user's: the modified flag stays as it is.
  mailbox_->setEditText(Latin1(mailbox));
  account_->setText(Latin1(account));
  UpdateSaveButton();
}

// Without a chosen domain there is no item data, and the three fields stay as they are.
void TUserPaneDlg::EnableNtControls() {
  if (domain_->currentIndex() < 0) return;
  bool nt = domain_->currentData().toInt() == kItemDomainHasNtUsers;
  for (QWidget* w : std::initializer_list<QWidget*>{account_, password_, confirm_}) w->setEnabled(!nt);
}

// Works out each dependent control afresh from the current buttons, so it can be called after any
// change and in any order.
void TUserPaneDlg::EnableOptions() {
  bool remote = remote_->isChecked();
  remoteAddress_->setEnabled(remote);
  for (QWidget* w : std::initializer_list<QWidget*>{mailbox_, pop3_, imap4_, limit_, Child(331)})
    w->setEnabled(!remote);
  // Both conditions count: a ticked limit on a user switched to a remote address leaves the size
  // field disabled.
  bool size = !remote && limit_->isChecked();
  limitSize_->setEnabled(size);
  Child(361)->setEnabled(size);
  responder_->setEnabled(respond_->isChecked());
  list_->setEnabled(addToList_->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{deleteDays_, Child(651)}) w->setEnabled(deleteOlder_->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{infoDays_, Child(667)}) w->setEnabled(infoOlder_->isChecked());
  for (QWidget* w : std::initializer_list<QWidget*>{forwardDays_, Child(671), forwardTo_})
    w->setEnabled(forwardOlder_->isChecked());
  bool scope = admin_->isChecked() && State().FullAdminSession;
  allDomains_->setEnabled(scope);
  thisDomain_->setEnabled(scope);
}

// Only looks at the event and leaves the verdict to the base class, so the field still handles its
// own loss of focus.
bool TUserPaneDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut && (watched == alias_ || watched == domain_)) UserDefaults();
  return TPaneDialog::eventFilter(watched, event);
}

// The numbers are the control ids given in the build methods. An id without a case, such as the
// alias, just marks the pane as modified; a new control that others depend on needs an entry here.
void TUserPaneDlg::InputChanged(int controlId) {
  switch (controlId) {
    // An edit in either field counts. For a stored "Secret" both show "######"; if just the first
    // is retyped, the second still holds the "#" text and the save is refused as a mismatch.
    case 240:
    case 250: passwordChanged_ = true; break;
    case 310:
    case 610:
    case 630: EnableNtControls(); break;
    case 300: case 330: case 340: case 350: case 370: case 600: case 620: case 640: case 660: case 665: case 690:
    case 691: case 692: case 695: EnableOptions(); break;
    default: break;
  }
  SetModified(true);
}

// Does not check for duplicates and does not mark the pane as modified, so SetupWindow can use it
// for filling. The tree owns the item once it is inserted.
void TUserPaneDlg::AddAccountEntry(const std::string& name) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, Latin1(name));
  item->setIcon(0, RecordIcon(ImageAccount, kSmallImageSize));
  // Kept in order without regard to case, as the tree sorts its entries.
  int row = 0;
  // Steps past entries that sort before or equal to the name. "acc1" goes before "account000", as
  // "1" sorts before "o", and so lands in row 0.
  while (row < accounts_->topLevelItemCount() &&
         AsciiCompareNoCase(ToBytes(accounts_->topLevelItem(row)->text(0)), name) <= 0)
    ++row;
  accounts_->insertTopLevelItem(row, item);
}

void TUserPaneDlg::AddRemoteAccount() {
  // The accounts of the domain shown, then the global ones; shared accounts
  // are nobody's own. Their folders are read now if the tree has not yet.
  std::vector<std::string> candidates;
  RecordTree& tree = client_.Tree();
  std::vector<TreeNode*> parents;
  // A pane without a domain, or with one the tree does not know, still offers the global accounts.
  if (TreeNode* d = tree.FindExistingDomainNode(Text(domain_, 127))) parents.push_back(d);
  if (tree.Server()) parents.push_back(tree.Server());
  for (TreeNode* parent : parents) {
    TreeNode* folder = RecordTree::FindChildNodeByImage(parent, ImageAccount);
    if (folder == parent) continue;
    // Unlike FillDomainChoices, this loads the folder, so accounts are offered even if the user
    // never opened it in the tree.
    tree.LoadNode(folder);
    for (const auto& child : folder->Children()) {
      const ACCOUNTSTRUCT* a = child->Data() ? RecordAs<ACCOUNTSTRUCT>(*child->Data()) : nullptr;
      if (a == nullptr || child->Text().empty() || child->Text()[0] == '~' || (a->Flags & AccountFlagShared)) continue;
      candidates.push_back(child->Text());
    }
  }
  guikit::TPickListDialog pick(this, "Remote Mail Accounts", candidates);
  std::string chosen;
  if (!pick.Choose(chosen)) return;
  // An account already in the list is not added twice, whatever its letter case, and the pane then
  // stays unmodified.
  for (int i = 0; i < accounts_->topLevelItemCount(); ++i)
    if (AsciiEqualNoCase(ToBytes(accounts_->topLevelItem(i)->text(0)), chosen)) return;
  AddAccountEntry(chosen);
  SetModified(true);
}

void TUserPaneDlg::RemoveRemoteAccount() {
  QList<QTreeWidgetItem*> selected = accounts_->selectedItems();
  // Deleting a QTreeWidgetItem also takes it out of its tree. The list allows a single selection,
  // so the front item is the selected one.
  if (!selected.isEmpty()) delete selected.front();
  removeAccount_->setEnabled(false);
  SetModified(true);
}

// Cheap checks that decide whether a save is possible at all. Whether an address is well formed,
// an account is free or the passwords match is checked in ReadInputs, where the user can be told.
bool TUserPaneDlg::IsValid() const {
  std::string alias = ToBytes(alias_->text());
  if (alias.empty() || alias.find_first_of(" @") != std::string::npos) return false;
  if (domain_->currentIndex() < 0) return false;
  // A local user needs a login account and a mailbox, a remote one just an address to forward to.
  if (!remote_->isChecked()) return !account_->text().isEmpty() && !mailbox_->currentText().isEmpty();
  return !remoteAddress_->text().isEmpty();
}

// Not stored yet: opened without an alias, and no save succeeded since.
bool TUserPaneDlg::IsNewRecord() const { return StoredDomain() == "~"; }

void TUserPaneDlg::RefuseAddress(const std::string& address) {
  guikit::ShowMessageBox(this, FormatString(MsgInvalidAddress, address), Strings().Load(CapError, 128), guikit::MB_OK);
}

bool TUserPaneDlg::AccountTaken(const USERSTRUCT& u) const {
  // Two users with one login name make a mail client's login ambiguous,
  // whichever store holds them (a domain administrator's session sees its
  // own domain only). An empty account is no login name.
  std::string account = FieldText(u.Account);
  if (account.empty()) return false;
  int db = State().Database;
  USERSTRUCT other{};
  // Goes through the users of the database one by one into a single buffer and stops at the first
  // clash.
  for (bool ok = TVR_DB_GetFirstUser(db, &other, nullptr); ok; ok = TVR_DB_GetNextUser(db, &other)) {
    if (!AsciiEqualNoCase(FieldText(other.Account), account)) continue;
    if (u.Id > 0 && other.Id == u.Id) continue;  // the user itself, stored under its old domain
    // The same alias and domain mean the same user, which also covers a record without an id. When
    // alice moves from example.test to other.test her stored record differs in the domain, so the
    // id test above is what keeps her from clashing with herself.
    if (!AsciiEqualNoCase(FieldText(other.Alias), FieldText(u.Alias)) ||
        !AsciiEqualNoCase(FieldText(other.Domain), FieldText(u.Domain)))
      return true;
  }
  return false;
}

// Writes into `u` as it goes, so after a refusal `u` is partly changed and must be thrown away.
// Alias, domain and account have to be set before AccountTaken, which compares them with the
// stored users.
bool TUserPaneDlg::ReadInputs(USERSTRUCT& u) {
  bool isNew = IsNewRecord();
  SetField(u.Alias, Text(alias_, 127));
  SetField(u.Domain, Text(domain_, 127));

  TreeNode* domainNode = client_.Tree().FindExistingDomainNode(FieldText(u.Domain));
  TreeNode* users = domainNode ? RecordTree::FindChildNodeByImage(domainNode, ImageGroup) : nullptr;
  // Limited to new records, because a stored user is itself among the children of its folder. The
  // comparison covers the children the tree has loaded.
  if (isNew && users != nullptr && users != domainNode)
    for (const auto& child : users->Children()) {
      const USERSTRUCT* other = child->Data() ? RecordAs<USERSTRUCT>(*child->Data()) : nullptr;
      if (other && AsciiEqualNoCase(FieldText(other->Alias), FieldText(u.Alias))) {
        Refuse(this, MsgRecordExists, CapRecordExists);
        return false;
      }
    }

  // Without an edit the fields hold just "#" characters, so they are not read and `u` keeps the
  // password copied from the record.
  if (passwordChanged_) {
    // Exactly: a password that differs in letter case is another password.
    std::string password = Text(password_, 80), confirm = Text(confirm_, 80);
    if (password != confirm) {
      Refuse(this, MsgPasswordMismatch, CapPassword);
      return false;
    }
    SetField(u.Password, password);
  }

  SetField(u.Name, Text(fullName_, 127));
  SetField(u.Account, Text(account_, 80));
  if (AccountTaken(u)) {
    Refuse(this, MsgAccountExists, CapRecordExists);
    return false;
  }

  // Built up from zero, so a bit that no control here shows is dropped by a save. The
  // administrator bits are the exception: further down they are carried over when the session may
  // not change them.
  int32_t flags = 0;
  if (remote_->isChecked()) {
    std::string address = Text(remoteAddress_, 127);
    if (!IsValidAddress(address.c_str(), true, false)) {
      RefuseAddress(address);
      return false;
    }
    SetField(u.Mailbox, address);
    // For a remote user the IMAP4 and limit bits stay clear, while u.Limit keeps the value copied
    // from the record.
    flags |= UserFlagRemote;
  } else {
    SetField(u.Mailbox, Text(mailbox_, 127));
    if (imap4_->isChecked()) flags |= UserFlagImap4;
    if (limit_->isChecked()) flags |= UserFlagLimit;
    u.Limit = FormNumber(ToBytes(limitSize_->text()));
  }

  std::string copyIn = Text(copyIn_, 254), copyOut = Text(copyOut_, 254), bad;
  SetField(u.CopyIn, copyIn);
  if (!CheckAddressList(copyIn, bad)) {
    RefuseAddress(bad);
    return false;
  }
  SetField(u.CopyOut, copyOut);
  if (!CheckAddressList(copyOut, bad)) {
    RefuseAddress(bad);
    return false;
  }

  if (respond_->isChecked()) flags |= UserFlagResponder;
  // The choice is stored even if its check box is clear, so it is still there when the option is
  // switched on again. The list, the days for deleting and the days for the info are treated
  // alike.
  SetField(u.Responder, Text(responder_, 259));
  if (addToList_->isChecked()) flags |= UserFlagAddToList;
  SetField(u.AddToList, Text(list_, 259));
  if (deleteOlder_->isChecked()) flags |= UserFlagDeleteOlder;
  u.DeleteOlder = FormNumber(ToBytes(deleteDays_->text()));

  // Here the days and the address are read only when the option is on; otherwise the stored ones
  // stay and an unfinished address does not block the save.
  if (forwardOlder_->isChecked()) {
    flags |= UserFlagForwardOlder;
    u.ForwardOlder = FormNumber(ToBytes(forwardDays_->text()));
    std::string to = Text(forwardTo_, 250);
    SetField(u.ForwardOlderTo, to);
    if (!IsValidAddress(to.c_str(), true, false)) {
      RefuseAddress(to);
      return false;
    }
  }

  if (infoOlder_->isChecked()) flags |= UserFlagInfoOlder;
  u.InfoOlder = FormNumber(ToBytes(infoDays_->text()));
  if (State().FullAdminSession) {
    // The two bits are independent: "only for this domain" is stored even without the
    // administrator bit, so the choice is not lost.
    if (admin_->isChecked()) flags |= UserFlagAdmin;
    if (thisDomain_->isChecked()) flags |= UserFlagAdminDomainOnly;
  } else {
    // A domain administrator cannot hand out administrator rights: the
    // record keeps the ones it has.
    flags |= u.Flags & (UserFlagAdmin | UserFlagAdminDomainOnly);
  }
  if (localOnly_->isChecked()) flags |= UserFlagLocalOnly;
  u.Flags = flags;

  std::vector<std::string> entries;
  for (int i = 0; i < accounts_->topLevelItemCount(); ++i) entries.push_back(ToBytes(accounts_->topLevelItem(i)->text(0)));
  std::string joined;
  // Names that no longer fit are left out whole. 23 names of 10 characters take 252 with their
  // separators; adding "acc1" makes 257, above 254, so the last name goes and 246 remain. As the
  // list is sorted, the names at its end are dropped first.
  if (!entries.empty()) joined = JoinWithin(entries.front(), {entries.begin() + 1, entries.end()}, kMailAccountMax);
  SetField(u.MailAccount, joined);
  return true;
}

// True means that nothing is left to save, which includes a pane without changes. On false the
// record is as before, since the inputs went into the copy `u`.
bool TUserPaneDlg::SaveRecord() {
  if (!IsModified()) return true;
  USERSTRUCT u = User();
  if (!ReadInputs(u)) return false;

  if (!pane::StoreAndPlace(this, client_.Tree(), KindUser, record_, u)) return false;
  // From the first successful save on, a new user is a stored one, and its alias is fixed as in
  // SetupWindow.
  alias_->setEnabled(false);
  return true;
}

// Ties the record kind to both the struct and the pane class. The struct has to be the one User()
// takes out of the record.
void RegisterUserPane() {
  RegisterPaneOf<USERSTRUCT, TUserPaneDlg>(KindUser);
}

}  // namespace usermgr
