/*
 * Edits one mailing list on four tabs and keeps three things in step: the list's record, the
 * member and file rows in the database, and the nodes of the record tree. SetupWindow fills the
 * controls from the record, and SaveRecord gathers them again, checks them and writes the list.
 * Member and file rows don't wait for that: they are written or deleted at once, in the files the
 * record names at that moment. Code that changes those two names therefore updates the record
 * before rows are read or stored.
 */
#include "usermgr/list_pane.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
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
#include <tuple>

#include "common/ascii.h"
#include "common/field_text.h"
#include "guikit/control_id.h"
#include "guikit/file_chooser.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/perm_list.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "userdb/tvr_db.h"
#include "usermgr/client.h"
#include "usermgr/entry_tree.h"
#include "usermgr/field_names.h"
#include "usermgr/list_files_dialog.h"
#include "usermgr/list_member_dialogs.h"
#include "usermgr/list_rules.h"
#include "usermgr/pane_controls.h"
#include "usermgr/pane_registry.h"
#include "usermgr/record_store.h"
#include "usermgr/record_rules.h"
#include "usermgr/session.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;
using pane::Button;
using pane::Edit;
using pane::Label;
using pane::SelectStartingWith;
using pane::Text;

namespace {

// Tab indexes for TabPage. They have to follow the order of the tabs that LoadTabs makes from
// TextListTabs.
constexpr int kListPage = 0;
constexpr int kFilesPage = 1;
constexpr int kMembersPage = 2;
constexpr int kIndexPage = 3;
constexpr int kPermImageSize = 17;

// The side files of page 1: box, browse button, label text, width and the
// file filter of the browse button.
struct FileBox {
  const char* field;  // the record's
  int boxId;
  int buttonId;
  int labelId;
  const char* label;
  // In characters. For the member file and the index, 259 leaves the last byte of a 260-byte field
  // for the terminating zero.
  int maxLength;
  int filter;
};
// Ids go by tens: box 700 has label 701 and button 705. A new row also needs its button in
// EvCommand, its field in the switch of SetupWindow, where an unlisted id shows the log file, and
// its line in SaveRecord.
constexpr FileBox kFileBoxes[] = {
    {"MemberFile", 700, 705, 701, "&Listmembers:", 259, FilterMemberFiles},
    {"IndexFile", 710, 715, 711, "File &index:", 259, FilterIndexFiles},
    {"HeaderFile", 720, 725, 721, "&Header for all messages:", 259, FilterTextFiles},
    {"FooterFile", 730, 735, 731, "&Footer for all messages:", 259, FilterTextFiles},
    {"Responder", 740, 745, 741, "&Info to new members:", 127, FilterTextFiles},
    {"LogFile", 750, 755, 751, "&Log list activities to:", 259, FilterTextFiles},
};

// Null for an id that is no browse button, which Browse takes as nothing to do.
const FileBox* FileBoxOfButton(int id) {
  for (const FileBox& f : kFileBoxes)
    if (f.buttonId == id) return &f;
  return nullptr;
}

// Goes by position with kListFlagBoxes. BuildListPage also picks boxes by number, 2 beside the
// size limit and 4 beside the recipient limit, so a changed order has to be carried through all
// three places.
constexpr const char* kFlagBoxTexts[] = {
    "S&end message copy to listowner", "Deny E&XPN command",       "Max. message &size",
    "Send with low &priority",         "Max. number of &recipients", "Set list owner to '&From:' field",
    "...when a user &joins the list",  "...when a user &leaves the list",
};

// Which member or file the rows of a kind are, and where they are written.
template <typename Row>
struct RowKind;
// Lets LoadRows, StoreRow and RemoveRow be written once for members and files. What differs
// between the two is the tree kind and images, the folder's name, the field that names the file,
// and the database calls.
template <>
struct RowKind<LISTMEMBER> {
  static constexpr uint32_t kKind = KindUser;
  static constexpr uint32_t kImage = ImagePerson;
  static constexpr uint32_t kFolderImage = ImageGroup;
  static constexpr int kFolderText = TextMembers;
  static const char* File(const LISTSTRUCT& l) { return l.MemberFile; }
  static bool First(int db, LISTMEMBER* r, const char* f) { return TVR_DB_GetFirstListMember(db, r, f); }
  static bool Next(int db, LISTMEMBER* r, const char* f) { return TVR_DB_GetNextListMember(db, r, f); }
  // The database number is ignored here. It stays in the signature so that Save is called like the
  // other functions.
  static bool Save(int, LISTMEMBER* r, const char* f) { return SaveListMemberToDatabase(*r, f); }
  // Returns 0 for a row that was not deleted, and RemoveRow tests for that value.
  static int Delete(int db, LISTMEMBER* r, const char* f) { return TVR_DB_DeleteListMember(db, r, f); }
};
template <>
struct RowKind<LISTFILE> {
  static constexpr uint32_t kKind = KindListFile;
  static constexpr uint32_t kImage = ImageFile;
  static constexpr uint32_t kFolderImage = ImageFilesFolder;
  static constexpr int kFolderText = TextFiles;
  static const char* File(const LISTSTRUCT& l) { return l.IndexFile; }
  static bool First(int db, LISTFILE* r, const char* f) { return TVR_DB_GetFirstListFile(db, r, f); }
  static bool Next(int db, LISTFILE* r, const char* f) { return TVR_DB_GetNextListFile(db, r, f); }
  static bool Save(int, LISTFILE* r, const char* f) { return SaveListFileToDatabase(*r, f); }
  static int Delete(int db, LISTFILE* r, const char* f) { return TVR_DB_DeleteListFile(db, r, f); }
};

// The folder the list's files are named in. A domain administrator's
// server stores no list file outside the domain's own folder of its
// ConfigPath, so that session names them there.
std::string ListFileFolder(const std::string& domain) {
  const UserManagerState& st = State();
  // An example: with the config path "/cfg" and domain "sales", a full administrator gets "/cfg"
  // and a domain administrator "/cfg/sales". With no domain chosen yet, both get "/cfg".
  if (st.FullAdminSession || domain.empty()) return st.ServerConfigPath;
  return st.ServerConfigPath + "/" + domain;
}

template <typename Row>
NodeDataPtr EntryDataOf(RecordPtr record) {
  // The text is made first, because the next line moves the record away. The entry then shares the
  // record with whoever else holds it.
  std::string text = RecordTree::RecordText(RowKind<Row>::kKind, *record, "");
  return std::make_shared<TreeNodeData>(TreeNodeData{RowKind<Row>::kKind, RowKind<Row>::kImage, 0, text, std::move(record)});
}

}  // namespace

TListPaneDlg::TListPaneDlg(TUserClient& client, RecordPtr record)
    : TPaneDialog(FormListPane), client_(client), record_(std::move(record)) {
  // SaveRecord compares this with the chosen domain. The mark differs from a real domain name, so
  // a new list is given a place in the tree on its first save.
  SetStoredDomain("~");  // never stored from this pane
  // The tabs come before the Build methods, each of which lays its controls out on one of the
  // pages.
  LoadTabs(Strings().Get(TextListTabs));
  BuildListPage();
  BuildFilesPage();
  BuildMembersPage();
  BuildIndexPage();
}

TListPaneDlg::~TListPaneDlg() = default;

// Gives out the shared record itself, not a copy. The method is const, yet writing through the
// result changes the list that the tree's node may hold too.
LISTSTRUCT& TListPaneDlg::List() const { return std::get<LISTSTRUCT>(*record_); }


void TListPaneDlg::BuildListPage() {
  auto* box = new QVBoxLayout(TabPage(kListPage));

  auto* list = SetControlId(new QGroupBox(QStringLiteral("Mailing list")), 1001);
  auto* g = new QGridLayout(list);
  alias_ = Edit(200, 127);
  domain_ = SetControlId(new QComboBox, 210);
  description_ = Edit(220, 127);
  g->addWidget(Label(201, "A&lias:", alias_), 0, 0);
  g->addWidget(alias_, 0, 1);
  g->addWidget(Label(211, "D&omain:", domain_), 0, 2);
  g->addWidget(domain_, 0, 3);
  g->addWidget(Label(221, "&Description:", description_), 1, 0);
  g->addWidget(description_, 1, 1, 1, 3);
  g->setColumnStretch(1, 1);
  g->setColumnStretch(3, 1);
  box->addWidget(list);

  auto* owner = SetControlId(new QGroupBox(QStringLiteral("List owner")), 1002);
  auto* o = new QGridLayout(owner);
  ownerAlias_ = Edit(300, 127);
  ownerDomain_ = SetControlId(new QComboBox, 310);
  o->addWidget(Label(301, "Alia&s:", ownerAlias_), 0, 0);
  o->addWidget(ownerAlias_, 0, 1);
  o->addWidget(Label(311, "Domai&n:", ownerDomain_), 0, 2);
  o->addWidget(ownerDomain_, 0, 3);
  o->setColumnStretch(1, 1);
  o->setColumnStretch(3, 1);
  box->addWidget(owner);

  auto* options = SetControlId(new QGroupBox(QStringLiteral("Options")), 1003);
  auto* p = new QGridLayout(options);
  std::vector<QCheckBox*> checks;
  // Made in the order of kListFlagBoxes, so checks[i] below belongs to entry i of that table.
  for (size_t i = 0; i < std::size(kListFlagBoxes); ++i)
    checks.push_back(SetControlId(new QCheckBox(QString::fromLatin1(kFlagBoxTexts[i])), kListFlagBoxes[i].controlId));
  // Nine digits at most: 999999999 still fits a signed 32-bit number, whose limit is 2147483647.
  maxSize_ = Edit(440, 9);
  maxRecip_ = Edit(460, 9);
  for (QLineEdit* number : {maxSize_, maxRecip_}) number->setMaximumWidth(80);
  toField_ = SetControlId(new QComboBox, 520);
  replyTo_ = SetControlId(new QComboBox, 530);
  auto* size = new QHBoxLayout;
  size->addWidget(checks[2]);
  size->addWidget(maxSize_);
  size->addWidget(Label(441, "KB"));
  size->addStretch();
  auto* recip = new QHBoxLayout;
  recip->addWidget(checks[4]);
  recip->addWidget(maxRecip_);
  recip->addStretch();
  p->addWidget(checks[0], 0, 0);
  p->addWidget(checks[1], 0, 1);
  p->addLayout(size, 1, 0);
  p->addWidget(checks[3], 1, 1);
  p->addLayout(recip, 2, 0);
  p->addWidget(checks[5], 2, 1);
  p->addWidget(Label(501, "Send Info to list owner..."), 3, 0);
  p->addWidget(checks[6], 4, 0);
  p->addWidget(checks[7], 4, 1);
  auto* fields = new QGridLayout;
  fields->addWidget(Label(521, "'&To:' field contains", toField_), 0, 0);
  fields->addWidget(toField_, 0, 1);
  fields->addWidget(Label(531, "'&Reply-To:' field contains", replyTo_), 1, 0);
  fields->addWidget(replyTo_, 1, 1);
  fields->setColumnStretch(1, 1);
  p->addLayout(fields, 5, 0, 1, 2);
  box->addWidget(options);
  box->addStretch();

  MarkRecordField(alias_, "Alias");
  MarkRecordField(domain_, "Domain");
  // The description box belongs to the record's Name field. SetupWindow and SaveRecord use the
  // same pair.
  MarkRecordField(description_, "Name");
  MarkRecordField(ownerAlias_, "OwnerAlias");
  MarkRecordField(ownerDomain_, "OwnerDomain");
  MarkRecordField(maxSize_, "MaxSize", checks[2]);
  MarkRecordField(maxRecip_, "MaxRecip", checks[4]);
  for (QWidget* w : std::initializer_list<QWidget*>{alias_, domain_, description_, ownerAlias_, ownerDomain_, maxSize_,
                                                    maxRecip_, toField_, replyTo_})
    WatchInput(w);
  for (QCheckBox* c : checks) WatchInput(c);
  // Leaving these boxes proposes the side-file names.
  for (QWidget* w : std::initializer_list<QWidget*>{alias_, description_, ownerAlias_, maxSize_, maxRecip_})
    w->installEventFilter(this);
}

void TListPaneDlg::BuildFilesPage() {
  auto* box = new QVBoxLayout(TabPage(kFilesPage));

  auto* files = SetControlId(new QGroupBox(QStringLiteral("Files")), 1005);
  auto* g = new QGridLayout(files);
  int row = 0;
  for (const FileBox& f : kFileBoxes) {
    QLineEdit* edit = Edit(f.boxId, f.maxLength);
    auto* browse = SetControlId(new QToolButton, f.buttonId);
    browse->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    g->addWidget(Label(f.labelId, f.label, edit), row, 0);
    g->addWidget(edit, row, 1);
    g->addWidget(browse, row, 2);
    MarkRecordField(edit, f.field);
    WatchInput(edit);
    // The id is copied into the lambda, because the click comes long after the loop. It goes
    // through EvCommand, so a button and a command with its id do the same.
    connect(browse, &QToolButton::clicked, this, [this, id = f.buttonId] { EvCommand(id); });
    ++row;
  }
  g->setColumnStretch(1, 1);
  // These two are looked up again because the loop keeps no pointers. They get fields and an event
  // filter since leaving them can load other rows.
  memberFile_ = guikit::FindControl<QLineEdit>(files, 700);
  indexFile_ = guikit::FindControl<QLineEdit>(files, 710);
  memberFile_->installEventFilter(this);
  indexFile_->installEventFilter(this);
  box->addWidget(files);

  auto* permissions = SetControlId(new QGroupBox(QStringLiteral("Permissions")), 1004);
  auto* p = new QVBoxLayout(permissions);
  ownerPerm_ = SetControlId(new QRadioButton(QStringLiteral("List &owner")), 600);
  memberPerm_ = SetControlId(new QRadioButton(QStringLiteral("List &members")), 610);
  allPerm_ = SetControlId(new QRadioButton(QStringLiteral("&Anyone")), 620);
  auto* group = new QButtonGroup(this);
  auto* radios = new QHBoxLayout;
  for (QRadioButton* r : {ownerPerm_, memberPerm_, allPerm_}) {
    group->addButton(r);
    radios->addWidget(r);
    // Connected to clicked, which setChecked doesn't send. SetupWindow can therefore check a
    // button before the permission rows exist.
    connect(r, &QRadioButton::clicked, this, [this] { ShowPermissions(); });
  }
  radios->addStretch();
  p->addLayout(radios);
  perms_ = new guikit::PermList(nullptr, 650, Strings());
  p->addWidget(perms_, 1);
  box->addWidget(permissions, 1);
  // A switched row is a change of the word the checked button shows.
  connect(perms_->model(), &QAbstractItemModel::dataChanged, this, [this] {
    // ShowPermissions changes the rows one by one. Without this test the first change would store
    // a mix of new and old rows into the word of the button just checked.
    if (showingPermissions_) return;
    StorePermissions();
    SetModified(true);
  });
}

void TListPaneDlg::BuildMembersPage() {
  auto* box = new QVBoxLayout(TabPage(kMembersPage));
  auto* group = SetControlId(new QGroupBox(QStringLiteral("Members")), 1006);
  auto* g = new QGridLayout(group);
  members_ = new TEntryTree(kListMemberTree);
  import_ = Button(kListImport, "&Import");
  addMember_ = Button(kListAddMember, "&Add");
  removeMember_ = Button(kListRemoveMember, "&Remove");
  g->addWidget(members_, 0, 0, 5, 1);
  // Row 0 takes the spare height, which pushes the buttons in the rows below it to the lower end
  // of the tree.
  g->setRowStretch(0, 1);
  g->addWidget(import_, 1, 1);
  g->setRowMinimumHeight(2, 12);
  g->addWidget(addMember_, 3, 1);
  g->addWidget(removeMember_, 4, 1);
  box->addWidget(group);

  for (QPushButton* b : {import_, addMember_, removeMember_})
    connect(b, &QPushButton::clicked, this, [this, id = guikit::ControlId(b)] { EvCommand(id); });
  connect(members_, &QTreeWidget::itemSelectionChanged, this, [this] { EnableRemoveButtons(); });
}

void TListPaneDlg::BuildIndexPage() {
  auto* box = new QVBoxLayout(TabPage(kIndexPage));
  auto* group = SetControlId(new QGroupBox(QStringLiteral("File index")), 1007);
  auto* g = new QGridLayout(group);
  files_ = new TEntryTree(kListFileTree);
  addFile_ = Button(kListAddFile, "&Add");
  removeFile_ = Button(kListRemoveFile, "&Remove");
  g->addWidget(files_, 0, 0, 3, 1);
  g->setRowStretch(0, 1);
  g->addWidget(addFile_, 1, 1);
  g->addWidget(removeFile_, 2, 1);
  box->addWidget(group);

  for (QPushButton* b : {addFile_, removeFile_})
    connect(b, &QPushButton::clicked, this, [this, id = guikit::ControlId(b)] { EvCommand(id); });
  // Both trees share one enabling method, which looks at the two selections afresh each time.
  connect(files_, &QTreeWidget::itemSelectionChanged, this, [this] { EnableRemoveButtons(); });
}

void TListPaneDlg::SetupWindow() {
  const LISTSTRUCT& l = List();
  RecordTree& tree = client_.Tree();
  permImages_ = guikit::StandardPermissionImages(kPermImageSize);
  // The list gets a pointer, so the images live in a field of the pane and not on the stack of
  // this method.
  perms_->SetImageList(&permImages_);

  if (TreeNode* server = tree.Server())
    for (const auto& child : server->Children())
      if (child->Image() == ImageDomain || child->Image() == ImageNtDomain)
        for (QComboBox* c : {domain_, ownerDomain_}) guikit::AddSortedItem(c, child->Text());

  std::string alias = FieldText(l.Alias);
  // A stored list starts with its own domain here, and SaveRecord then places its node again only
  // if the domain was changed. A new list keeps the mark set by the constructor.
  if (!alias.empty()) SetStoredDomain(FieldText(l.Domain));

  // The row numbers of these boxes go to and from the flags through ToFieldRow, ReplyToRow and
  // ListFlagsFrom, so the order of the choices in the string table matters.
  for (auto [combo, textId] : {std::pair{toField_, TextToChoices}, std::pair{replyTo_, TextReplyToChoices}}) {
    for (const std::string& entry : guikit::SplitNonEmpty(Strings().Get(textId), ';')) combo->addItem(Latin1(entry));
    combo->setCurrentIndex(0);
  }

  if (!alias.empty()) {
    Header()->setText(Latin1(ListHeading(l)));
    // The alias of a stored list is fixed, while its domain can still be changed, which moves the
    // list.
    alias_->setEnabled(false);
  } else {
    // A list without a stored record takes no members or files yet. SaveRecord turns these buttons
    // on.
    for (QPushButton* b : {import_, addMember_, addFile_}) b->setEnabled(false);
  }

  alias_->setText(Latin1(alias));
  // The domain boxes were filled above, as there has to be an item to select.
  SelectStartingWith(domain_, FieldText(l.Domain));
  description_->setText(Latin1(FieldText(l.Name)));
  ownerAlias_->setText(Latin1(FieldText(l.OwnerAlias)));
  SelectStartingWith(ownerDomain_, FieldText(l.OwnerDomain));
  for (const ListFlagBox& box : kListFlagBoxes)
    guikit::FindControl<QCheckBox>(this, box.controlId)->setChecked(ListFlagBoxChecked(l, box));
  maxSize_->setText(QString::number(l.MaxSize));
  maxRecip_->setText(QString::number(l.MaxRecip));
  // As stored: a limit whose number is 0 shows its box clear and its number
  // open for editing.
  for (QWidget* w : {Child(440), Child(441)}) w->setEnabled((l.Flags & ListFlagMaxSize) != 0);
  maxRecip_->setEnabled((l.Flags & ListFlagMaxRecip) != 0);
  toField_->setCurrentIndex(ToFieldRow(l.Flags));
  replyTo_->setCurrentIndex(ReplyToRow(l.Flags));
  // Setting the file names here loads no rows, for that happens when a box is left or a file is
  // chosen.
  for (const FileBox& f : kFileBoxes) {
    const char* field = nullptr;
    switch (f.boxId) {
      case 700: field = l.MemberFile; break;
      case 710: field = l.IndexFile; break;
      case 720: field = l.HeaderFile; break;
      case 730: field = l.FooterFile; break;
      case 740: field = l.Responder; break;
      default: field = l.LogFile; break;
    }
    guikit::FindControl<QLineEdit>(this, f.boxId)->setText(Latin1(field));
  }

  // The rows are about to show the owner's word, so the owner's button has to be the checked one:
  // CheckedPermWord goes by the button when a switched row is stored.
  ownerPerm_->setChecked(true);
  showingPermissions_ = true;
  std::vector<int> states = PermStatesOf(l.OwnerPerm);
  for (int row = 0; row < kListPermRowCount; ++row) perms_->AddPermission(kListPermRows[row].stringId, states[row]);
  showingPermissions_ = false;

  // The rows the record tree shows below the list's node.
  if (TreeNode* node = ListNode()) {
    tree.LoadNode(node);
    for (auto [image, pane] : {std::pair{ImageGroup, members_}, std::pair{ImageFilesFolder, files_}}) {
      TreeNode* folder = RecordTree::FindChildNodeByImage(node, static_cast<int>(image));
      // Getting the node itself back means the list has no such folder.
      if (folder == node) continue;
      // The entries take over the records of the tree's nodes and don't copy them. RemoveRow later
      // finds the node of an entry by that shared pointer.
      for (const auto& child : folder->Children())
        if (child->Data() && child->Data()->Record &&
            (RecordAs<LISTMEMBER>(*child->Data()) || RecordAs<LISTFILE>(*child->Data()))) {
          if (pane == members_)
            AddMemberEntry(child->Data()->Record);
          else
            AddFileEntry(child->Data()->Record);
        }
    }
  }
  EnableRemoveButtons();

  RecordDialogSize();
  // Done last, so a change mark set while the controls were filled is dropped and SaveRecord has
  // nothing to write for an untouched pane.
  SetModified(false);
}

TreeNode* TListPaneDlg::ListNode() const {
  const LISTSTRUCT& l = List();
  // An empty alias in the record marks a list that was never stored, and such a list has no node.
  // SaveRecord uses the same test for a new list.
  if (l.Alias[0] == '\0') return nullptr;
  RecordTree& tree = client_.Tree();
  TreeNode* domain = tree.FindExistingDomainNode(FieldText(l.Domain));
  if (domain == nullptr) return nullptr;
  TreeNode* folder = RecordTree::FindChildNodeByImage(domain, ImageList);
  if (folder == domain) return nullptr;
  // Tried first by identity, which holds as long as the tree still has the record this pane was
  // opened with.
  for (const auto& child : folder->Children())
    if (child->Data() && child->Data()->Record == record_) return child.get();
  // The tree was read again since the pane opened: the node of that name.
  std::string text = FieldText(l.Alias) + "@" + FieldText(l.Domain);
  for (const auto& child : folder->Children())
    if (child->Data() && child->Data()->Kind == KindList && AsciiEqualNoCase(child->Text(), text)) return child.get();
  return nullptr;
}

TreeNode* TListPaneDlg::ListFolder(int textId) const {
  TreeNode* node = ListNode();
  if (node == nullptr) return nullptr;
  RecordTree& tree = client_.Tree();
  // The node is loaded before the folder is looked for, so a folder that comes with the loading is
  // found and not added a second time.
  tree.LoadNode(node);
  return tree.FindOrAddChildNode(node, tree.Texts().Get(textId),
                                 textId == TextMembers ? ImageGroup : ImageFilesFolder);
}

TreeNode* TListPaneDlg::ExistingListFolder(uint32_t image) const {
  TreeNode* node = ListNode();
  if (node == nullptr) return nullptr;
  // Unlike ListFolder, this neither loads nor adds anything. Sorting and removing have nothing to
  // do where no folder is shown.
  TreeNode* folder = RecordTree::FindChildNodeByImage(node, static_cast<int>(image));
  return folder == node ? nullptr : folder;
}

void TListPaneDlg::AddMemberEntry(RecordPtr member) {
  // A null record or one of another type is passed over, so a caller need not test for it.
  if (member && std::holds_alternative<LISTMEMBER>(*member)) members_->AddEntry(EntryDataOf<LISTMEMBER>(member));
}

void TListPaneDlg::AddFileEntry(RecordPtr file) {
  if (file && std::holds_alternative<LISTFILE>(*file)) files_->AddEntry(EntryDataOf<LISTFILE>(file));
}

// Brings the pane's two trees and the matching folders of the record tree into order. The import
// calls it once, after storing its members with sortNow false.
void TListPaneDlg::SortEntries() {
  members_->SortEntries();
  files_->SortEntries();
  RecordTree& tree = client_.Tree();
  for (uint32_t image : {ImageGroup, ImageFilesFolder})
    if (TreeNode* folder = ExistingListFolder(image)) tree.SortChildren(folder);
}

std::vector<std::string> TListPaneDlg::MemberTexts() const { return members_->Texts(); }

bool TListPaneDlg::HasMemberAddress(const std::string& address) const {
  // Goes through the entries shown, so a member counts from the moment StoreRow has added its
  // entry, whether or not the list itself was saved.
  for (const NodeDataPtr& d : members_->Entries())
    if (const LISTMEMBER* m = d ? RecordAs<LISTMEMBER>(*d) : nullptr; m && AsciiEqualNoCase(FieldText(m->Address), address))
      return true;
  return false;
}

template <typename Row>
void TListPaneDlg::LoadRows(const std::string& path) {
  using K = RowKind<Row>;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  RecordTree& tree = client_.Tree();
  // A list never stored has no node yet: only the pane's tree is filled.
  TreeNode* folder = nullptr;
  if (TreeNode* node = ListNode()) {
    // The old rows are deleted from the folder before the new file is read, because the folder
    // shows the rows of one file at a time.
    folder = tree.FindOrAddChildNode(node, tree.Texts().Get(K::kFolderText), static_cast<int>(K::kFolderImage));
    while (TreeNode* child = folder->FirstChild()) tree.DeleteNode(child);
  }
  TEntryTree* pane = std::is_same_v<Row, LISTMEMBER> ? members_ : files_;
  pane->clear();
  const int db = State().Database;
  auto record = std::make_shared<RecordValue>(Row{});
  // First and Next give false when there is no further row, but also when reading fails. That is
  // why the status is looked at after the loop.
  for (bool ok = K::First(db, &std::get<Row>(*record), path.c_str()); ok;
       ok = K::Next(db, &std::get<Row>(*record), path.c_str())) {
    // The entry and the node below share this one record.
    pane->AddEntry(EntryDataOf<Row>(record), false);
    if (folder) tree.AddRecordNode(folder, K::kKind, record);
    // A fresh record for the next row: reading into the old one would overwrite the row just shown
    // in both trees.
    record = std::make_shared<RecordValue>(Row{});
  }
  // Rows the store could not read whole are no list of all of them.
  if (TVR_DB_GetLastStatus(db) == TvrDbUnavailable) client_.StoreDidNotAnswer();
  pane->SortEntries();
  if (folder) tree.SortChildren(folder);
  // The clearing took the selection with it, so the Remove buttons have to follow.
  EnableRemoveButtons();
  QApplication::restoreOverrideCursor();
}

void TListPaneDlg::LoadMembers(const std::string& path) { LoadRows<LISTMEMBER>(path); }
void TListPaneDlg::LoadListFiles(const std::string& path) { LoadRows<LISTFILE>(path); }

template <typename Row>
bool TListPaneDlg::StoreRow(const Row& row, bool sortNow) {
  using K = RowKind<Row>;
  // The folder is read (when it is not yet) before the row is written, so
  // the new row is not shown twice.
  TreeNode* folder = ListFolder(K::kFolderText);
  // Saved from a copy of its own, since the save may change the record and the caller's row is
  // const.
  auto record = std::make_shared<RecordValue>(row);
  // A refused row returns before anything is shown or marked as changed. The dialogs take the
  // false as the cue for their message.
  if (!K::Save(State().Database, &std::get<Row>(*record), K::File(List()))) return false;
  // The entry shows the row as the database stored it (trimmed).
  TEntryTree* pane = std::is_same_v<Row, LISTMEMBER> ? members_ : files_;
  pane->AddEntry(EntryDataOf<Row>(record), sortNow);
  if (folder) {
    RecordTree& tree = client_.Tree();
    tree.AddRecordNode(folder, K::kKind, record);
    // With sortNow false the caller owes a call of SortEntries once its rows are in.
    if (sortNow) tree.SortChildren(folder);
  }
  SetModified(true);
  return true;
}

bool TListPaneDlg::StoreMember(const LISTMEMBER& member, bool sortNow) { return StoreRow(member, sortNow); }
bool TListPaneDlg::StoreListFile(const LISTFILE& file) { return StoreRow(file, true); }

template <typename Row>
void TListPaneDlg::RemoveRow(TEntryTree* pane, uint32_t folderImage) {
  using K = RowKind<Row>;
  QTreeWidgetItem* item = pane->SelectedEntry();
  // Held until the end of the method, so the row and its name can still be used while the node and
  // the entry are being deleted.
  NodeDataPtr data = pane->EntryData(item);
  const Row* row = data ? RecordAs<Row>(*data) : nullptr;
  if (row == nullptr) return;
  // The row the entry holds, not one read back from its text: a name with
  // "(" in it names the same member.
  Row doomed = *row;
  // The database comes first. If it refuses, both trees keep the row, as it is still in the file.
  if (K::Delete(State().Database, &doomed, K::File(List())) == 0) {
    ResourceMessageBox(this, MsgNotDeleted, CapError, guikit::MB_ICONEXCLAMATION);
    return;
  }
  if (TreeNode* folder = ExistingListFolder(folderImage)) {
    TreeNode* shown = nullptr;
    // The shared record identifies the node exactly, even where two rows have the same text.
    for (const auto& child : folder->Children())
      if (child->Data() && child->Data()->Record == data->Record) shown = child.get();
    // After the tree was read again its nodes hold other record objects. The first node with the
    // same text is then taken, compared without regard to case and over the first 127 characters
    // of the entry's name.
    if (shown == nullptr)
      for (const auto& child : folder->Children())
        if (AsciiEqualNoCase(child->Text(), data->Name.substr(0, 127))) {
          shown = child.get();
          break;
        }
    client_.Tree().DeleteNode(shown);
  }
  // No neighbour takes the selection: a second click on Remove removes
  // nothing the user did not choose.
  pane->setCurrentItem(nullptr);
  pane->clearSelection();
  // A QTreeWidgetItem takes itself out of its tree when it is deleted, so no separate removal is
  // needed.
  delete item;
  EnableRemoveButtons();
  SetModified(true);
}

void TListPaneDlg::RemoveMember() { RemoveRow<LISTMEMBER>(members_, ImageGroup); }
void TListPaneDlg::RemoveListFile() { RemoveRow<LISTFILE>(files_, ImageFilesFolder); }

void TListPaneDlg::EnableRemoveButtons() {
  removeMember_->setEnabled(members_->SelectedEntry() != nullptr);
  removeFile_->setEnabled(files_->SelectedEntry() != nullptr);
}

void TListPaneDlg::ApplyListDefaults() {
  std::string alias = Text(alias_, 127), domain = Text(domain_, 127);
  const std::string config = ListFileFolder(domain);
  bool changed = false;
  for (auto [box, extension] : {std::pair{memberFile_, "mls"}, std::pair{indexFile_, "mis"}}) {
    // A box whose text does not ask for a proposal is skipped, so a name the user chose stays.
    if (!WantsProposedName(ToBytes(box->text()))) continue;
    // A name the field cannot hold is not proposed at all: cut, it would
    // be another file.
    std::string name = ProposedListFile(config, alias, domain, extension);
    if (name.size() > kListPathMax) name.clear();
    QString proposed = Latin1(name);
    // Leaving a box without a new proposal changes nothing, and the list is not marked as modified
    // for it.
    if (box->text() == proposed) continue;
    // This changes the box alone. The record gets the name when the file box is left, when a
    // dialog is opened, or on saving.
    box->setText(proposed);
    changed = true;
  }
  if (changed) SetModified(true);
}

void TListPaneDlg::FileBoxLeft(int boxId) {
  bool members = boxId == 700;
  QLineEdit* box = members ? memberFile_ : indexFile_;
  // A reference to the array inside the record, so SetField below writes to the list at once and
  // not just on saving.
  char(&field)[260] = members ? List().MemberFile : List().IndexFile;
  // Paths are compared exactly: on this system a name in other letter case
  // is another file.
  std::string text = Text(box, kListPathMax);
  // Going through the box without changing it ends here, which spares the rows a second reading.
  if (text == FieldText(field)) return;
  // The record is set before the rows are loaded. StoreRow and RemoveRow take the file from it, so
  // they work on the file whose rows are shown.
  SetField(field, text);
  if (members)
    LoadMembers(text);
  else
    LoadListFiles(text);
}

void TListPaneDlg::EnableLimits() {
  // Check box 430 governs the size limit, its number 440 and the label 441. Check box 450 governs
  // the recipient number.
  bool size = guikit::FindControl<QCheckBox>(this, 430)->isChecked();
  for (QWidget* w : {Child(440), Child(441)}) w->setEnabled(size);
  maxRecip_->setEnabled(guikit::FindControl<QCheckBox>(this, 450)->isChecked());
}

int32_t& TListPaneDlg::CheckedPermWord() const {
  LISTSTRUCT& l = List();
  if (memberPerm_->isChecked()) return l.MemberPerm;
  if (allPerm_->isChecked()) return l.AllPerm;
  // The owner's word is also the answer when neither of the other two buttons is checked.
  return l.OwnerPerm;
}

void TListPaneDlg::ShowPermissions() {
  // Raised around the loop so that the dataChanged handler doesn't store half-changed rows.
  // Showing another word is no change to the list.
  showingPermissions_ = true;
  std::vector<int> states = PermStatesOf(CheckedPermWord());
  for (int row = 0; row < kListPermRowCount; ++row) perms_->SetPermission(row, states[row]);
  showingPermissions_ = false;
}

void TListPaneDlg::StorePermissions() {
  std::vector<int> states;
  for (int row = 0; row < kListPermRowCount; ++row) states.push_back(perms_->GetPermission(row));
  // The rows belong to whichever button is checked at this moment, so this has to run before
  // another word is shown in them.
  CheckedPermWord() = PermWordOf(states);
}

void TListPaneDlg::Browse(int buttonId) {
  const FileBox* f = FileBoxOfButton(buttonId);
  if (f == nullptr) return;
  auto* box = guikit::FindControl<QLineEdit>(this, f->boxId);
  // The chooser starts from the text in the box and returns the choice in the same string.
  std::string path = ToBytes(box->text());
  if (!guikit::ChooseFile(this, path, Strings().Get(f->filter), 0)) return;
  // A chosen file whose name the field cannot hold is not taken: cut, it
  // would be another file.
  if (path.size() > static_cast<size_t>(f->maxLength)) {
    TooLongMessageBox(this, TooLongReason("the file " + path, static_cast<size_t>(f->maxLength)));
    return;
  }
  box->setText(Latin1(path));
  SetModified(true);
  // Setting the text from code is no leaving of the box, so for these two files the record and the
  // rows are brought up to date here. When the box is left later, FileBoxLeft finds the same name
  // and reads nothing again.
  if (f->boxId == 700 || f->boxId == 710) {
    SetField(f->boxId == 700 ? List().MemberFile : List().IndexFile, path);
    if (f->boxId == 700)
      LoadMembers(path);
    else
      LoadListFiles(path);
  }
}

void TListPaneDlg::OpenDialog(int buttonId) {
  if (buttonId == kListAddFile) {
    // The dialog stores its rows through StoreRow, which takes the file name from the record. A
    // name standing in the box but not yet in the record would otherwise be passed by.
    SetField(List().IndexFile, Text(indexFile_, kListPathMax));
    TFilesDlg dialog(*this);
    dialog.Execute();
    return;
  }
  SetField(List().MemberFile, Text(memberFile_, kListPathMax));
  if (buttonId == kListImport) {
    TImportMemDlg dialog(*this);
    dialog.Execute();
  } else {
    TMemberDlg dialog(*this);
    dialog.Execute();
  }
}

bool TListPaneDlg::EvCommand(int id) {
  switch (id) {
    // The browse buttons of kFileBoxes, which Browse maps back to their boxes.
    case 705: case 715: case 725: case 735: case 745: case 755: Browse(id); return true;
    case kListImport:
    case kListAddMember:
    case kListAddFile: OpenDialog(id); return true;
    case kListRemoveMember: RemoveMember(); return true;
    case kListRemoveFile: RemoveListFile(); return true;
    default: return TPaneDialog::EvCommand(id);
  }
}

void TListPaneDlg::InputChanged(int controlId) {
  // The limits depend on two of these boxes. Checking the limits for the others as well does no
  // harm, as EnableLimits just reads the boxes again.
  for (const ListFlagBox& box : kListFlagBoxes)
    if (box.controlId == controlId) EnableLimits();
  SetModified(true);
}

bool TListPaneDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusOut) {
    // A window that only lost its activation (a dialog, a menu) gets the
    // focus back: the box was not left.
    Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
      // The filter sits on the two file boxes and on five boxes of the first page. Leaving a file
      // box may load rows, while leaving one of the others proposes names.
      if (watched == memberFile_)
        FileBoxLeft(700);
      else if (watched == indexFile_)
        FileBoxLeft(710);
      else
        ApplyListDefaults();
    }
  }
  // The event is passed on in either case, since the box itself still has to handle losing the
  // focus.
  return TPaneDialog::eventFilter(watched, event);
}

bool TListPaneDlg::IsValid() const {
  // Both aliases have to pass the list rules, and both domain boxes need a chosen row, where -1
  // means none. The file names are not looked at, because SaveRecord fills in empty ones.
  return IsValidListAlias(ToBytes(alias_->text())) && domain_->currentIndex() >= 0 &&
         IsValidListAlias(ToBytes(ownerAlias_->text())) && ownerDomain_->currentIndex() >= 0;
}

bool TListPaneDlg::SaveRecord() {
  if (!IsModified()) return true;
  // The fields are gathered in a copy, so a save that is turned down further on leaves these
  // fields of the shared record as they were.
  LISTSTRUCT l = List();
  // Read before the alias is filled in below, after which a new list could no longer be told from
  // a stored one.
  bool isNew = l.Alias[0] == '\0';
  SetField(l.Alias, Text(alias_, 127));
  SetField(l.Domain, Text(domain_, 127));

  RecordTree& tree = client_.Tree();
  if (isNew) {
    TreeNode* domain = tree.FindExistingDomainNode(FieldText(l.Domain));
    TreeNode* folder = domain ? RecordTree::FindChildNodeByImage(domain, ImageList) : nullptr;
    if (folder != nullptr && folder != domain)
      for (const auto& child : folder->Children()) {
        const LISTSTRUCT* other =
            child->Data() && child->Data()->Kind == KindList ? RecordAs<LISTSTRUCT>(*child->Data()) : nullptr;
        // Within one domain, aliases that differ in letter case alone count as the same list.
        if (other && AsciiEqualNoCase(FieldText(other->Alias), FieldText(l.Alias))) {
          ResourceMessageBox(this, MsgRecordExists, CapRecordExists, guikit::MB_ICONEXCLAMATION);
          return false;
        }
      }
  }

  SetField(l.Name, Text(description_, 127));
  SetField(l.OwnerAlias, Text(ownerAlias_, 127));
  SetField(l.OwnerDomain, Text(ownerDomain_, 127));
  l.MaxSize = LeadingNumber(ToBytes(maxSize_->text()));
  l.MaxRecip = LeadingNumber(ToBytes(maxRecip_->text()));
  std::vector<int> checked;
  for (const ListFlagBox& box : kListFlagBoxes)
    if (guikit::FindControl<QCheckBox>(this, box.controlId)->isChecked()) checked.push_back(box.controlId);
  l.Flags = ListFlagsFrom(checked, toField_->currentIndex(), replyTo_->currentIndex());
  // This writes to the shared record and not to the copy, which was taken earlier. The three words
  // are therefore copied over afterwards, and without that the copy would save the old ones.
  StorePermissions();
  l.OwnerPerm = List().OwnerPerm;
  l.MemberPerm = List().MemberPerm;
  l.AllPerm = List().AllPerm;
  SetField(l.MemberFile, Text(memberFile_, kListPathMax));
  SetField(l.IndexFile, Text(indexFile_, kListPathMax));
  SetField(l.HeaderFile, ToBytes(guikit::FindControl<QLineEdit>(this, 720)->text()));
  SetField(l.FooterFile, ToBytes(guikit::FindControl<QLineEdit>(this, 730)->text()));
  SetField(l.Responder, ToBytes(guikit::FindControl<QLineEdit>(this, 740)->text()));
  SetField(l.LogFile, ToBytes(guikit::FindControl<QLineEdit>(this, 750)->text()));
  const std::string config = ListFileFolder(FieldText(l.Domain));
  for (auto [field, extension, what] : {std::tuple{&l.MemberFile, "mls", "the member file "},
                                        std::tuple{&l.IndexFile, "mis", "the file index "}}) {
    // A name the user gave is kept, and only an empty one gets the default.
    if ((*field)[0] != '\0') continue;
    const std::string name = DefaultListFile(config, FieldText(l.Alias), extension);
    // A default that doesn't fit its field stops the save with a message. Cut short, it would name
    // another file.
    if (!SetWholeField(*field, name)) {
      TooLongMessageBox(this, TooLongReason(what + name, kListPathMax));
      return false;
    }
  }

  // True for a new list, whose stored domain is still "~", and for one moved from "sales" to
  // "support". "Sales" against "sales" is no move.
  bool place = !AsciiEqualNoCase(StoredDomain(), FieldText(l.Domain));
  // Asked before the database is written, so that a list isn't stored and then found to have no
  // place in the tree.
  if (place && !tree.CanPlaceRecordNode(KindList, RecordValue(l))) {
    ResourceMessageBox(this, MsgRecordExists, CapRecordExists, guikit::MB_ICONEXCLAMATION);
    return false;
  }
  RecordValue stored(l);
  // A negative result means the list was not stored. The pane then stays modified, and the user
  // can try again.
  if (SaveToDatabase(stored) < 0) {
    NotStoredMessageBox(this);
    return false;
  }
  // Taken back from the saved value, so the record and the boxes show what the save left in it.
  l = std::get<LISTSTRUCT>(stored);
  // Assigned into the record in place. The pointer stays the same, so a tree node holding it sees
  // the new values, and ListNode below searches by the new domain.
  List() = l;
  SetModified(false);
  if (place) {
    // StoredDomain still gives the old domain here, which tells the tree where the node has been.
    // It is brought up to date further down and must not be moved above this call.
    tree.PlaceRecordNode(StoredDomain(), KindList, record_);
    // A list moved to another domain shows its members and files there.
    if (TreeNode* node = ListNode()) tree.LoadNode(node);
  }
  // The boxes show the names given to empty ones: a member or file added
  // next goes to the file the list names.
  memberFile_->setText(Latin1(FieldText(l.MemberFile)));
  indexFile_->setText(Latin1(FieldText(l.IndexFile)));
  // From here on a new list is treated like an opened one: its alias is fixed, its domain is
  // remembered for the next save, and members and files can be added.
  alias_->setEnabled(false);
  SetStoredDomain(FieldText(l.Domain));
  for (QPushButton* b : {import_, addMember_, addFile_}) b->setEnabled(true);
  return true;
}

void RegisterListPane() {
  // Ties the pane to the list kind and its record type, so this has to run before a pane for a
  // list is asked for.
  RegisterPaneOf<LISTSTRUCT, TListPaneDlg>(KindList);
}

}  // namespace usermgr
