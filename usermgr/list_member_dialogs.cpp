/*
 * Brings members into a list, either one at a time or from a text file, with the pane doing the
 * writing in both cases. The single form offers the users of one domain, leaves out those the pane
 * already shows, and copies a picked user into boxes that can still be edited. The import reads
 * the file whole, parses it line by line with the chosen options, and skips members already shown.
 * It stores the rows unsorted and has the pane sort once at the end.
 */
#include "usermgr/list_member_dialogs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <string>
#include <unordered_set>

#include "common/ascii.h"
#include "common/field_text.h"
#include "guikit/control_id.h"
#include "guikit/file_chooser.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "platform/files.h"
#include "usermgr/client.h"
#include "usermgr/entry_tree.h"
#include "usermgr/field_names.h"
#include "usermgr/list_pane.h"
#include "usermgr/list_rules.h"
#include "usermgr/record_rules.h"
#include "usermgr/session.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

namespace {

// Bounds both boxes of the single form, and Add cuts the bytes to the same count before it fills
// the record.
constexpr size_t kMemberFieldMax = 127;

QLineEdit* Edit(int id, int maxLength) {
  auto* e = SetControlId(new QLineEdit, id);
  e->setMaxLength(maxLength);
  return e;
}

QPushButton* Button(int id, const char* text) {
  auto* b = SetControlId(new QPushButton(QString::fromLatin1(text)), id);
  // Buttons made here don't take over Enter when they get the focus. The one that should answer
  // Enter is given setDefault(true) by its dialog.
  b->setAutoDefault(false);
  return b;
}

QLabel* Label(const char* text, QWidget* buddy = nullptr) {
  auto* l = new QLabel(QString::fromLatin1(text));
  if (buddy) l->setBuddy(buddy);
  return l;
}

QRadioButton* Radio(int id, const char* text) { return SetControlId(new QRadioButton(QString::fromLatin1(text)), id); }

// After a refused store: the database's reason follows the message.
void ShowError(QWidget* parent, int textId, const std::string& arg) {
  guikit::ShowMessageBox(parent, WithStoreRefusal(FormatString(textId, arg), parent), Strings().Load(CapError, 128),
                         guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
}

}  // namespace

// ---------------------------------------------------------------------------
// TMemberDlg

TMemberDlg::TMemberDlg(TListPaneDlg& pane)
    : TRowDialog(kMemberDialogId, "New Mailing List Member...", &pane), pane_(pane) {
  auto* box = new QVBoxLayout(this);

  auto* local = new QGroupBox(QStringLiteral("Local users"));
  auto* l = new QGridLayout(local);
  domain_ = SetControlId(new QComboBox, 300);
  users_ = new TEntryTree(400);
  l->addWidget(Label("Domain:", domain_), 0, 0);
  l->addWidget(domain_, 0, 1);
  l->addWidget(users_, 1, 0, 1, 2);
  l->setColumnStretch(1, 1);
  box->addWidget(local, 1);

  auto* member = new QGroupBox(QStringLiteral("Member"));
  auto* m = new QGridLayout(member);
  address_ = Edit(100, static_cast<int>(kMemberFieldMax));
  name_ = Edit(200, static_cast<int>(kMemberFieldMax));
  m->addWidget(Label("Mail address:", address_), 0, 0);
  m->addWidget(address_, 0, 1);
  m->addWidget(Label("Full name:", name_), 1, 0);
  m->addWidget(name_, 1, 1);
  m->setColumnStretch(1, 1);
  MarkRecordField(address_, "Address");
  MarkRecordField(name_, "Name");
  box->addWidget(member);

  add_ = Button(guikit::IDOK, "Add");
  add_->setDefault(true);
  QPushButton* close = Button(guikit::IDCANCEL, "Close");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(add_);
  buttons->addWidget(close);
  box->addLayout(buttons);
  setMinimumSize(420, 440);

  // Every domain of the record tree; the first in order is chosen, whatever
  // the list's own domain is.
  if (TreeNode* server = pane_.Client().Tree().Server())
    for (const auto& child : server->Children())
      if (child->Image() == ImageDomain || child->Image() == ImageNtDomain) guikit::AddSortedItem(domain_, child->Text());
  // QComboBox makes the first item inserted the current one and keeps it current while others are
  // sorted in above it. Row 0 therefore has to be chosen explicitly.
  if (domain_->count() > 0) domain_->setCurrentIndex(0);
  // Called by hand because the domain box is connected further down, so the choice just made has
  // sent nothing here.
  FillLocalUsers();
  add_->setEnabled(false);

  connect(domain_, &QComboBox::currentIndexChanged, this, [this] { FillLocalUsers(); });
  connect(users_, &QTreeWidget::itemSelectionChanged, this, [this] { UserChosen(); });
  for (QLineEdit* e : {address_, name_}) connect(e, &QLineEdit::textChanged, this, [this] { EnableAdd(); });
  connect(add_, &QPushButton::clicked, this, [this] { Add(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
}

void TMemberDlg::FillLocalUsers() {
  std::string chosen = ToBytes(domain_->currentText());
  // Without a chosen domain the tree is left as it is. From the next line on it is emptied, so a
  // domain that can't be found or read shows no users.
  if (domain_->currentIndex() < 0 || chosen.empty()) return;
  users_->clear();
  RecordTree& tree = pane_.Client().Tree();
  TreeNode* domain = tree.FindExistingDomainNode(chosen);
  if (domain == nullptr) return;
  TreeNode* folder = RecordTree::FindChildNodeByImage(domain, ImageGroup);
  // The lookup gives back the node it was asked about when no child has that image. Without this
  // test the domain's own children would be gone through as if they were users.
  if (folder == domain) return;
  if (folder->NeedsLoad()) tree.LoadNode(folder);  // read now, not shown
  // Still unread after the attempt means the users could not be had, and the tree stays empty.
  if (folder->NeedsLoad()) return;
  for (const auto& child : folder->Children()) {
    const USERSTRUCT* u = child->Data() ? RecordAs<USERSTRUCT>(*child->Data()) : nullptr;
    if (u == nullptr) continue;
    std::string address = FieldText(u->Alias) + "@" + FieldText(u->Domain), name = FieldText(u->Name);
    // Compared by address alone and without regard to case, so a user who is a member under
    // another name is left out too.
    if (pane_.HasMemberAddress(address)) continue;
    std::string text = name.empty() ? address : address + " (" + name + ")";
    // The entry shares the user's record with the record tree, and UserChosen reads alias, domain
    // and name from it. Sorting is put off until the loop has ended.
    users_->AddEntry(std::make_shared<TreeNodeData>(TreeNodeData{KindUser, ImagePerson, 0, text, child->Data()->Record}),
                     false);
  }
  users_->SortEntries();
}

void TMemberDlg::UserChosen() {
  // From the user's record, not from the entry's text: a name may hold
  // "(" or ")".
  NodeDataPtr data = users_->SelectedData();
  // Null when nothing is selected. Both boxes are then emptied, which also turns Add off through
  // textChanged.
  const USERSTRUCT* u = data ? RecordAs<USERSTRUCT>(*data) : nullptr;
  if (u == nullptr) {
    address_->clear();
    name_->clear();
    return;
  }
  address_->setText(Latin1(FieldText(u->Alias) + "@" + FieldText(u->Domain)));
  name_->setText(Latin1(FieldText(u->Name)));
}

void TMemberDlg::EnableAdd() {
  std::string address = ToBytes(address_->text());
  add_->setEnabled(!address.empty() && address.find('@') != std::string::npos &&
                   address.find('.') != std::string::npos);
}

void TMemberDlg::Add() {
  if (!add_->isEnabled()) return;
  // Zeroed first, so whatever is not set below goes to the database as zero.
  LISTMEMBER member{};
  std::string address = ToBytes(address_->text()).substr(0, kMemberFieldMax);
  SetField(member.Address, address);
  SetField(member.Name, ToBytes(name_->text()).substr(0, kMemberFieldMax));
  if (!pane_.StoreMember(member)) {
    // The boxes keep the member for a correction.
    ShowError(this, MsgMemberNotStored, address);
    address_->setFocus();
    return;
  }
  // Cleared before the refill, and the refill comes after StoreMember because it asks the pane's
  // entries who is a member by now.
  address_->clear();
  name_->clear();
  // The choices are the users who are not members: the one just added
  // leaves them, whether picked or typed, and a user picked and then
  // typed over stays.
  FillLocalUsers();
  address_->setFocus();
}

// ---------------------------------------------------------------------------
// TImportMemDlg

TImportMemDlg::TImportMemDlg(TListPaneDlg& pane)
    : TRowDialog(kImportDialogId, "Import from text file", &pane), pane_(pane) {
  auto* box = new QVBoxLayout(this);

  auto* file = new QGroupBox(QStringLiteral("File"));
  auto* f = new QHBoxLayout(file);
  file_ = Edit(100, static_cast<int>(kListPathMax));
  auto* browse = SetControlId(new QToolButton, 110);
  browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  f->addWidget(Label("Filename:", file_));
  f->addWidget(file_, 1);
  f->addWidget(browse);
  box->addWidget(file);

  auto* options = new QGroupBox(QStringLiteral("Options"));
  auto* o = new QGridLayout(options);
  // This button, Tab and None have no field of their own. Import takes them as chosen when the
  // other buttons of their row are not checked.
  QRadioButton* addressFirst = Radio(200, "Mail-Address, Name");
  nameFirst_ = Radio(210, "Name, Mail-Address");
  QRadioButton* tab = Radio(300, "Tab");
  semicolon_ = Radio(310, "Semicolon");
  comma_ = Radio(320, "Comma");
  QRadioButton* none = Radio(400, "None");
  apostrophes_ = Radio(410, "Apostrophes");
  quotes_ = Radio(420, "Quotation marks");
  int row = 0;
  // Each row gets its own button group. Radio buttons with the same parent otherwise exclude one
  // another, and choosing a separator would clear the order and the text delimiter.
  for (auto [label, radios] : {std::pair{"Order:", std::vector<QRadioButton*>{addressFirst, nameFirst_}},
                               std::pair{"Separator:", std::vector<QRadioButton*>{tab, semicolon_, comma_}},
                               std::pair{"Text delimiter:", std::vector<QRadioButton*>{none, apostrophes_, quotes_}}}) {
    auto* group = new QButtonGroup(this);
    o->addWidget(Label(label), row, 0);
    int column = 1;
    for (QRadioButton* r : radios) {
      group->addButton(r);
      o->addWidget(r, row, column++);
    }
    ++row;
  }
  box->addWidget(options);

  start_ = Button(guikit::IDOK, "Start");
  start_->setDefault(true);
  QPushButton* cancel = Button(guikit::IDCANCEL, "Cancel");
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(start_);
  buttons->addWidget(cancel);
  box->addLayout(buttons);

  start_->setEnabled(false);
  for (QRadioButton* r : {addressFirst, tab, none}) r->setChecked(true);

  connect(file_, &QLineEdit::textChanged, this, [this] { start_->setEnabled(!file_->text().isEmpty()); });
  connect(browse, &QToolButton::clicked, this, [this] { Browse(); });
  // The dialog closes with accept only when Import returns true, so after an unreadable file
  // another name can be tried.
  connect(start_, &QPushButton::clicked, this, [this] {
    if (start_->isEnabled() && Import()) accept();
  });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TImportMemDlg::Browse() {
  std::string path = ToBytes(file_->text());
  if (!guikit::ChooseFile(this, path, Strings().Get(FilterTextFiles), 0)) return;
  // Cut, the name would be another file, and another file read.
  if (path.size() > kListPathMax) {
    TooLongMessageBox(this, TooLongReason("the file " + path, kListPathMax));
    return;
  }
  file_->setText(Latin1(path));
}

bool TImportMemDlg::Import() {
  std::string data;
  // Read before the cursor or the pane is touched, so a failure here leaves nothing to undo.
  if (!platform::ReadFile(ToBytes(file_->text()).substr(0, kListPathMax), data)) return false;
  MemberImportOptions options;
  options.nameFirst = nameFirst_->isChecked();
  // Falls through to tab when neither of the other two is checked. The delimiter below works the
  // same way, with '\0' standing for none.
  options.separator = semicolon_->isChecked() ? ';' : comma_->isChecked() ? ',' : '\t';
  options.delimiter = apostrophes_->isChecked() ? '\'' : quotes_->isChecked() ? '"' : '\0';

  // Override cursors stack, so this one needs its restoreOverrideCursor below. No path between the
  // two leaves the method.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // An entry already shown (the same address and name, without regard to
  // case) is not added again, so a second run adds nothing.
  std::unordered_set<std::string> shown;
  // Lower-cased once into a set, so a line of the file costs one lookup instead of a walk through
  // the members.
  for (const std::string& t : pane_.MemberTexts()) shown.insert(AsciiLowerCopy(t));
  int refused = 0;
  size_t pos = 0;
  std::string_view line;
  while (NextImportLine(data, pos, line)) {
    // A line that yields no member is passed over and not counted as refused.
    std::optional<ImportedMember> m = ParseImportLine(line, options);
    if (!m) continue;
    // Address and name together make the key, so the same address under another name is not held
    // back here.
    std::string text = AsciiLowerCopy(m->address + " (" + m->name + ")");
    if (shown.count(text) != 0) continue;
    LISTMEMBER member{};
    // A column its field cannot hold is not imported cut: it counts as a
    // member not imported.
    if (!SetWholeField(member.Address, m->address) || !SetWholeField(member.Name, m->name)) {
      ++refused;
      continue;
    }
    // Stored without sorting, since SortEntries follows the loop. The text joins the set only
    // after a successful store: a second identical line is then skipped, while one that was
    // refused is tried again.
    if (pane_.StoreMember(member, false))
      shown.insert(text);
    else
      ++refused;
  }
  pane_.SortEntries();
  pane_.SetModified(true);
  // Restored before the message, so the user doesn't answer it under a wait cursor.
  QApplication::restoreOverrideCursor();
  if (refused > 0) ShowError(this, MsgMembersNotImported, std::to_string(refused));
  // Refused members don't count as failure: the dialog closes after the message, and the members
  // that were stored stay.
  return true;
}

}  // namespace usermgr
