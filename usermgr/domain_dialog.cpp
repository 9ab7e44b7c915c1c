/*
 * Builds a modal form over one domain record and carries its values both ways. The constructor
 * creates the controls, fills them from the record and only then connects the signals, so changed_
 * reflects what the user did. Edits pass through EditChanged, which also decides whether OK is
 * available, while buttons, F1, Escape and closing the window all end up in EvCommand. Save
 * collects the controls into a copy, stores that, and only after success updates the shared record
 * and the tree. An empty name in the record marks a domain that has not been stored yet.
 */
#include "usermgr/domain_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "common/ascii.h"
#include "common/field_text.h"
#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/input_dialogs.h"
#include "guikit/launcher.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/nt_user_dialog.h"
#include "guikit/pane.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "usermgr/client.h"
#include "usermgr/field_names.h"
#include "usermgr/record_rules.h"
#include "usermgr/record_store.h"
#include "usermgr/session.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {

// The defaults of a new domain.
constexpr const char* kNewAdminMailbox = "admin";
// FillAliases puts the first name into the default alias field and the others into the list, so
// the order matters: postmaster becomes the default.
constexpr const char* kNewAdminAliases = "postmaster;hostmaster;admin;administrator;supervisor";
constexpr const char* kNewListservAlias = "listserv";
constexpr const char* kNewNtDomain = ".";  // this machine
// Limit for a whole joined alias list, separators included, and therefore also for the default
// alias that begins it.
constexpr size_t kAliasListMax = 259;

QLineEdit* Edit(int id, int maxLength) {
  auto* e = SetControlId(new QLineEdit, id);
  e->setMaxLength(maxLength);
  return e;
}

// The buddy receives the focus when the label's mnemonic is pressed. An id is given where the
// label must be found again, as EnableOptions does to grey 511 and 531 with their fields.
QLabel* Label(const char* text, QWidget* buddy, int id = 0) {
  auto* l = new QLabel(QString::fromLatin1(text));
  if (id) SetControlId(l, id);
  l->setBuddy(buddy);
  return l;
}

// Push buttons in a QDialog are auto-default, so a focused one would take the Enter key. Switching
// that off leaves Enter to OK.
QPushButton* Button(const char* text, int id) {
  auto* b = SetControlId(new QPushButton(QString::fromLatin1(text)), id);
  b->setAutoDefault(false);
  return b;
}

// Cuts after the conversion to bytes, because the record's fields are measured in bytes.
std::string Text(const QLineEdit* e, size_t max) { return ToBytes(e->text()).substr(0, max); }

std::vector<std::string> Rows(const QListWidget* list) {
  std::vector<std::string> rows;
  for (int r = 0; r < list->count(); ++r) rows.push_back(ToBytes(list->item(r)->text()));
  return rows;
}

// An empty list leaves both controls untouched. A single name fills only the field.
void FillAliases(const std::string& joined, QLineEdit* first, QListWidget* others) {
  std::vector<std::string> names = SplitNames(joined);
  if (names.empty()) return;
  first->setText(Latin1(names.front()));
  for (size_t i = 1; i < names.size(); ++i) others->addItem(Latin1(names[i]));
}

}  // namespace

// The control pointers have no value until Build has run, so SetupWindow and the connections must
// come after it.
TDomainDlg::TDomainDlg(TUserClient& client, RecordPtr record)
    : QDialog(&client), client_(client), record_(std::move(record)) {
  SetControlId(this, kDomainDialogId);
  setWindowTitle(QStringLiteral("Edit Domain"));
  Build();
  SetupWindow();

  // Wired once the form is filled: filling it is no change of the user's.
  for (QLineEdit* e : {name_, description_, adminMailbox_, adminAlias_, listservAlias_, forwardTo_, ntAccount_, ntDomain_})
    connect(e, &QLineEdit::textChanged, this, [this, e] { EditChanged(e == name_); });
  connect(forwardKind_, qOverload<int>(&QComboBox::activated), this, [this] { changed_ = true; });
  connect(adminAliases_, &QListWidget::itemSelectionChanged, this,
          [this] { removeAdminAlias_->setEnabled(!adminAliases_->selectedItems().isEmpty()); });
  connect(listservAliases_, &QListWidget::itemSelectionChanged, this,
          [this] { removeListservAlias_->setEnabled(!listservAliases_->selectedItems().isEmpty()); });
  // The clicked signal comes from the user's action and not from setChecked, so code that sets
  // these options does not count as an edit.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{reject_, infoAdmin_, forward_, infoOriginator_, ntUsers_})
    connect(b, &QAbstractButton::clicked, this, [this] {
      EnableOptions();
      EditChanged(true);  // as an edit of the name
    });
  for (int id : {230, 240, 330, 340, 520, guikit::IDOK, guikit::IDCANCEL})
    connect(guikit::FindControl<QPushButton>(this, id), &QPushButton::clicked, this, [this, id] { EvCommand(id); });
}

// Returns a reference into the shared record, so an assignment through it is seen by everyone who
// holds the record. std::get throws if the record holds another type.
DOMAINSTRUCT& TDomainDlg::Domain() const { return std::get<DOMAINSTRUCT>(*record_); }

// Creates the controls and their layout but no values. The ids are what EvCommand, EnableOptions
// and the constructor use to reach controls, and the length limits of the fields match the cuts
// made in Save, so change both together.
void TDomainDlg::Build() {
  auto* domain = SetControlId(new QGroupBox(QStringLiteral("&Domain")), 1001);
  name_ = Edit(100, 127);
  description_ = Edit(110, 259);
  auto* d = new QGridLayout(domain);
  d->addWidget(Label("&Name:", name_), 0, 0);
  d->addWidget(name_, 0, 1);
  d->addWidget(Label("Des&cription:", description_), 1, 0);
  d->addWidget(description_, 1, 1);

  auto* admin = SetControlId(new QGroupBox(QStringLiteral("Administrator")), 1002);
  adminMailbox_ = Edit(200, 127);
  adminAlias_ = Edit(210, 259);
  adminAliases_ = SetControlId(new QListWidget, 220);
  removeAdminAlias_ = Button("&Remove", 240);
  auto* a = new QGridLayout(admin);
  a->addWidget(Label("&Mailbox name:", adminMailbox_), 0, 0);
  a->addWidget(adminMailbox_, 0, 1, 1, 2);
  a->addWidget(Label("&Default alias:", adminAlias_), 1, 0);
  a->addWidget(adminAlias_, 1, 1, 1, 2);
  a->addWidget(Label("Ot&her aliases:", adminAliases_), 2, 0, Qt::AlignTop);
  a->addWidget(adminAliases_, 2, 1, 3, 1);
  a->addWidget(Button("&Add", 230), 2, 2);
  a->addWidget(removeAdminAlias_, 3, 2);
  a->setColumnStretch(1, 1);

  auto* listserv = SetControlId(new QGroupBox(QStringLiteral("Listserver")), 1003);
  listservAlias_ = Edit(300, 259);
  listservAliases_ = SetControlId(new QListWidget, 320);
  removeListservAlias_ = Button("Re&move", 340);
  auto* l = new QGridLayout(listserv);
  l->addWidget(Label("Default &alias:", listservAlias_, 411), 0, 0);
  l->addWidget(listservAlias_, 0, 1, 1, 2);
  l->addWidget(Label("Other a&liases:", listservAliases_, 421), 1, 0, Qt::AlignTop);
  l->addWidget(listservAliases_, 1, 1, 3, 1);
  l->addWidget(Button("A&dd", 330), 1, 2);
  l->addWidget(removeListservAlias_, 2, 2);
  l->setColumnStretch(1, 1);

  auto* unknown = SetControlId(new QGroupBox(QStringLiteral("&Unknown users")), 1004);
  reject_ = SetControlId(new QRadioButton(QStringLiteral("&Reject mail")), 410);
  infoAdmin_ = SetControlId(new QCheckBox(QStringLiteral("&Info to administrator")), 420);
  forward_ = SetControlId(new QRadioButton(QStringLiteral("&Forward to:")), 430);
  forwardKind_ = SetControlId(new QComboBox, 435);
  forwardTo_ = Edit(440, 259);
  infoOriginator_ = SetControlId(new QCheckBox(QStringLiteral("Send info to originator")), 445);
  auto* u = new QGridLayout(unknown);
  u->addWidget(reject_, 0, 0);
  u->addWidget(infoAdmin_, 0, 1);
  u->addWidget(forward_, 1, 0);
  u->addWidget(forwardKind_, 1, 1);
  u->addWidget(forwardTo_, 2, 0, 1, 2);
  u->addWidget(infoOriginator_, 3, 0, 1, 2);

  auto* nt = SetControlId(new QGroupBox(QStringLiteral("Windows NT users")), 1004);
  ntUsers_ = SetControlId(new QCheckBox(QStringLiteral("Include &Windows NT user manager for this domain")), 500);
  ntAccount_ = Edit(510, 127);
  chooseGroup_ = Button("", 520);
  chooseGroup_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
  chooseGroup_->setToolTip(QStringLiteral("Choose Usergroup"));
  ntDomain_ = Edit(530, 127);
  auto* n = new QGridLayout(nt);
  n->addWidget(ntUsers_, 0, 0, 1, 3);
  n->addWidget(Label("Accoun&t:", ntAccount_, 511), 1, 0);
  n->addWidget(ntAccount_, 1, 1);
  n->addWidget(chooseGroup_, 1, 2);
  n->addWidget(Label("Domai&n:", ntDomain_, 531), 2, 0);
  n->addWidget(ntDomain_, 2, 1);

  MarkRecordField(name_, "Name");
  MarkRecordField(description_, "Description");
  MarkRecordField(adminMailbox_, "AdminMailbox");
  MarkRecordField(adminAlias_, "AdminAlias");
  MarkRecordField(listservAlias_, "ListservAlias");
  MarkRecordField(forwardTo_, "ForwardUnknown", forward_);
  MarkRecordField(ntAccount_, "NTAccount");
  MarkRecordField(ntDomain_, "NTDomain");

  // Made without Button() because OK is meant to be the default that Enter presses.
  ok_ = SetControlId(new QPushButton(QStringLiteral("OK")), guikit::IDOK);
  ok_->setDefault(true);
  auto* cancel = Button("Cancel", guikit::IDCANCEL);

  auto* left = new QVBoxLayout;
  left->addWidget(domain);
  left->addWidget(admin);
  left->addWidget(listserv);
  auto* right = new QVBoxLayout;
  for (QListWidget* list : {adminAliases_, listservAliases_}) list->setMinimumWidth(160);
  right->addWidget(unknown);
  right->addWidget(nt);
  right->addStretch();
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel);
  right->addLayout(buttons);
  auto* box = new QHBoxLayout(this);
  box->addLayout(left, 1);
  box->addLayout(right, 1);
}

void TDomainDlg::SetupWindow() {
  // Centred on the screen, not over the main window.
  adjustSize();
  // The dialog's own centre is half its size, so subtracting it gives the top left corner. An 800
  // by 600 dialog on a 1920 by 1080 area goes to 959 - 399 = 560 and 539 - 299 = 240. adjustSize
  // has to come first for the size to be right.
  if (QScreen* screen = client_.screen()) move(screen->availableGeometry().center() - rect().center());

  // The rows must exist before either branch below selects one, and the SMTP branch also checks
  // its value against their count.
  for (const std::string& kind : SplitNames(Strings().Get(TextForwardKinds))) forwardKind_->addItem(Latin1(kind));
  forwardKind_->setCurrentIndex(0);
  newDomain_ = false;

  DOMAINSTRUCT& d = Domain();
  // The name decides between editing and creating. A stored domain's name is locked, while
  // newDomain_ remembers the other case for the duplicate check in Save.
  if (d.Name[0] != '\0') {
    name_->setEnabled(false);
    bool forward = (d.Flags & DomainFlagForwardUnknown) != 0;
    reject_->setChecked(!forward);
    infoAdmin_->setChecked((d.Flags & DomainFlagInfoAdmin) != 0);
    forward_->setChecked(forward);
    forwardTo_->setText(Latin1(FieldText(d.ForwardUnknown)));
    forwardKind_->setCurrentIndex(ForwardKindRow(d.Flags));
    infoOriginator_->setChecked((d.Flags & DomainFlagInfoOriginator) != 0);
  } else {
    setWindowTitle(Strings().QText(TextNewDomain));
    newDomain_ = true;
    // The defaults go into the record, so the code after the branches fills the form the same way
    // for both cases. Name stays empty, which keeps the domain marked as new.
    SetField(d.AdminMailbox, kNewAdminMailbox);
    SetField(d.AdminAlias, kNewAdminAliases);
    SetField(d.ListservAlias, kNewListservAlias);
    SetField(d.NTDomain, kNewNtDomain);
    // A new domain treats unknown users as the SMTP service does.
    auto smtp = GetSmtpSettings();
    bool forward = (smtp->Flags & SmtpFlagForwardUnknown) != 0;
    reject_->setChecked(!forward);
    infoAdmin_->setChecked((smtp->Flags & SmtpFlagInfoAdminUnknown) != 0);
    forward_->setChecked(forward);
    forwardTo_->setText(Latin1(smtp->ForwardUnknown));
    // A type without a matching row, such as 9, leaves the first row selected.
    if (smtp->ForwardType >= 0 && smtp->ForwardType < forwardKind_->count())
      forwardKind_->setCurrentIndex(smtp->ForwardType);
    infoOriginator_->setChecked((smtp->Flags & SmtpFlagInfoOriginatorUnknown) != 0);
  }
  EnableOptions();

  name_->setText(Latin1(FieldText(d.Name)));
  description_->setText(Latin1(FieldText(d.Description)));
  adminMailbox_->setText(Latin1(FieldText(d.AdminMailbox)));
  ntUsers_->setChecked((d.Flags & DomainFlagNtUsers) != 0);
  // Needed a second time because the NT group and domain fields depend on the check box set just
  // above.
  EnableOptions();
  ntAccount_->setText(Latin1(FieldText(d.NTAccount)));
  ntDomain_->setText(Latin1(FieldText(d.NTDomain)));
  FillAliases(FieldText(d.AdminAlias), adminAlias_, adminAliases_);
  FillAliases(FieldText(d.ListservAlias), listservAlias_, listservAliases_);
  removeAdminAlias_->setEnabled(false);
  removeListservAlias_->setEnabled(false);
  changed_ = false;
}

// Only greys controls and clears nothing. A box that is greyed while checked stays checked, and
// Save still reads it.
void TDomainDlg::EnableOptions() {
  infoAdmin_->setEnabled(reject_->isChecked());
  // The list type is spelled out because the pointers have different classes, from which no common
  // type would be deduced.
  for (QWidget* w : std::initializer_list<QWidget*>{forwardKind_, forwardTo_, infoOriginator_})
    w->setEnabled(forward_->isChecked());
  for (int id : {510, 511, 520, 530, 531}) guikit::FindControl<QWidget>(this, id)->setEnabled(ntUsers_->isChecked());
}

// Rederives the mailbox if asked to, then judges the required inputs, in that order, since the
// mailbox is one of them. The record's name is tested and not newDomain_: it stays empty after a
// refused save, so the mailbox keeps following.
void TDomainDlg::EditChanged(bool name) {
  // A new domain's administrator mailbox follows the name as it is typed.
  if (name && Domain().Name[0] == '\0') {
    // With "admin" in the box, the name "new.test" gives "new.test/admin". A name of 121
    // characters gives 127, which still fits, while one of 122 empties the box.
    std::string mailbox = FollowDomainMailbox(ToBytes(adminMailbox_->text()), ToBytes(name_->text()));
    // One its field cannot hold is left for the user to give (OK waits
    // for it): cut, it would name another folder.
    if (mailbox.size() > FieldMost(&DOMAINSTRUCT::AdminMailbox)) mailbox.clear();
    // Setting the text fires textChanged and enters this method once more, with name false, so it
    // goes no deeper.
    adminMailbox_->setText(Latin1(mailbox));
  }
  std::string text = ToBytes(name_->text());
  ok_->setEnabled(!text.empty() && text.find(' ') == std::string::npos && !adminMailbox_->text().isEmpty() &&
                  !adminAlias_->text().isEmpty() && !listservAlias_->text().isEmpty());
  changed_ = true;
}

// A cancelled input, an empty alias or one already in the list changes nothing and does not mark
// the form as changed. Letter case does not make an alias different.
void TDomainDlg::AddAlias(QListWidget* list) {
  std::string alias;
  guikit::TInputDialog input(this, "Alias", "Alias", alias, 255);
  if (input.Execute() != guikit::IDOK || alias.empty() || guikit::FindRowExact(list, alias) >= 0) return;
  list->addItem(Latin1(alias));
  // OK is switched on without testing the inputs. The next edit applies the test in EditChanged
  // again.
  if (list == adminAliases_) ok_->setEnabled(true);
  changed_ = true;
}

void TDomainDlg::EvCommand(int id) {
  switch (id) {
    case 230: AddAlias(adminAliases_); break;
    case 330: AddAlias(listservAliases_); break;
    case 240:
    case 340: {
      QListWidget* list = id == 240 ? adminAliases_ : listservAliases_;
      // The current item can be unselected, so both are checked. Deleting a QListWidgetItem also
      // takes it out of its list.
      if (QListWidgetItem* item = list->currentItem(); item && item->isSelected()) delete item;
      if (id == 240) ok_->setEnabled(true);
      changed_ = true;
      break;
    }
    case 520: {
      std::string group = ToBytes(ntAccount_->text());
      // The chooser starts from the text in group and hands its choice back there, so Cancel or an
      // empty choice leaves the field alone. A different group fires textChanged, which marks the
      // form as changed.
      guikit::NtUserDialog chooser(this, guikit::kNtUserDialogId, group, State().ControlSocket);
      if (chooser.Execute() == guikit::IDOK && !group.empty()) ntAccount_->setText(Latin1(group));
      break;
    }
    case guikit::kCmdHelp: guikit::OpenHelp(State().HelpFilePath, guikit::HelpCommand::Context, kDomainDialogId); break;
    case guikit::IDOK:
      // Without changes the dialog closes and nothing is written. Otherwise it closes only if Save
      // succeeds.
      if (!changed_ || Save()) accept();
      break;
    case guikit::IDCANCEL:
      if (changed_ &&
          ResourceMessageBox(this, MsgSaveChanges, CapSaveChanges, guikit::MB_YESNO | guikit::MB_ICONQUESTION) ==
              guikit::IDYES) {
        // Yes takes the same path as OK, so a refused save keeps the dialog open instead of losing
        // the edits.
        EvCommand(guikit::IDOK);
        break;
      }
      // The base class must be named here: this class's reject() calls EvCommand with IDCANCEL and
      // would recurse without end.
      QDialog::reject();
      break;
    default: break;
  }
}

void TDomainDlg::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_F1) {
    EvCommand(guikit::kCmdHelp);
    e->accept();
    return;
  }
  QDialog::keyPressEvent(e);
}

// Escape and the window's close button are Cancel, with its question.
void TDomainDlg::reject() { EvCommand(guikit::IDCANCEL); }

// Returns false after telling the user why, with the dialog still open and the record untouched.
// Returns true once the domain is stored and shown in the tree.
bool TDomainDlg::Save() {
  // Works on a copy, so an early return leaves the record as it was, and members without a control
  // here keep their values.
  DOMAINSTRUCT d = Domain();
  SetField(d.Name, Text(name_, 127));
  SetField(d.Description, Text(description_, 259));
  SetField(d.AdminMailbox, Text(adminMailbox_, 127));
  SetField(d.ForwardUnknown, Text(forwardTo_, 259));
  SetField(d.NTAccount, Text(ntAccount_, 127));
  SetField(d.NTDomain, Text(ntDomain_, 127));

  // The flags are built anew from the controls. Two options count only with their text, read from
  // the fields set above: forwarding without a target is stored as rejecting, and NT users without
  // an account are left out.
  int32_t flags = 0;
  if (infoAdmin_->isChecked()) flags |= DomainFlagInfoAdmin;
  if (forward_->isChecked() && d.ForwardUnknown[0] != '\0') flags |= DomainFlagForwardUnknown;
  if (infoOriginator_->isChecked()) flags |= DomainFlagInfoOriginator;
  if (ntUsers_->isChecked() && d.NTAccount[0] != '\0') flags |= DomainFlagNtUsers;
  // The counterpart of ForwardKindRow in SetupWindow: row 2 becomes DomainForwardHost and is shown
  // as row 2 again.
  flags |= ForwardKindBits(forwardKind_->currentIndex());
  d.Flags = flags;

  // The default alias goes first, which is how FillAliases finds it again. Aliases that no longer
  // fit are dropped whole: 46 characters plus twelve aliases of 17 with their separators make 250,
  // and a thirteenth would make 267, above 259.
  SetField(d.AdminAlias, JoinWithin(Text(adminAlias_, kAliasListMax), Rows(adminAliases_), kAliasListMax));
  SetField(d.ListservAlias, JoinWithin(Text(listservAlias_, kAliasListMax), Rows(listservAliases_), kAliasListMax));

  RecordTree& tree = client_.Tree();
  TreeNode* server = tree.Server();
  // Names are compared without regard to case among the nodes the tree shows. A domain stored
  // elsewhere since the tree was read is not found here but refused by the store below.
  if (newDomain_ && server != nullptr)
    for (const auto& child : server->Children())
      if (AsciiEqualNoCase(child->Text(), FieldText(d.Name))) {
        ResourceMessageBox(this, MsgDomainExists, CapDomain, guikit::MB_ICONEXCLAMATION);
        return false;
      }
  RecordValue stored(d);
  if (SaveToDatabase(stored) < 0) {
    NotStoredMessageBox(this);
    return false;
  }
  // From here the record has a name, so the mailbox stops following. It is updated before the tree
  // call, because the node is given this same record, for an edited domain as well as a new one.
  Domain() = std::get<DOMAINSTRUCT>(stored);
  tree.AddDomainNode(record_);
  // The list shows the domains once the dialog is gone.
  client_.ExpandNode(server);
  // Runs from the event loop, and not at all if the client is destroyed first. The tree may have
  // been rebuilt by then, so the old server pointer is compared before it is used.
  QTimer::singleShot(0, &client_, [client = &client_, server] {
    if (client->Tree().Server() == server) client->SelectAndExpand(server);
  });
  return true;
}

// IDOK means the dialog was accepted, which includes OK without any change. Use Changed() to tell
// the two apart.
int TDomainDlg::Execute() { return exec() == QDialog::Accepted ? guikit::IDOK : guikit::IDCANCEL; }

}  // namespace usermgr
