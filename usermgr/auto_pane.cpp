/*
 * Edits one automatic responder on two tab pages, one for its name, domain and answer, the other
 * for logging, time range and exceptions. The constructor builds the controls, SetupWindow fills
 * them from the shared record, and from then on each watched input passes through InputChanged,
 * which updates the enabled states and marks the pane modified. Buttons arrive in EvCommand by
 * their control id. SaveRecord collects the controls into a copy of the record and hands it on to
 * be stored and placed in the tree, so a refused save leaves the record as it was.
 */
#include "usermgr/auto_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/ascii.h"
#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/file_chooser.h"
#include "guikit/launcher.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "userdb/tvr_db.h"
#include "usermgr/client.h"
#include "usermgr/field_names.h"
#include "usermgr/pane_controls.h"
#include "usermgr/pane_registry.h"
#include "usermgr/record_rules.h"
#include "usermgr/responder_rules.h"
#include "usermgr/session.h"
#include "usermgr/task_list.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;
using pane::Button;
using pane::Check;
using pane::Label;
using pane::Radio;
using pane::Refuse;
using pane::Text;

namespace {

constexpr int kResponderPage = 0;
constexpr int kOptionsPage = 1;

// The controls that follow a switch: enabled exactly while it is checked.
struct Follower {
  int switchId;
  std::initializer_list<int> ids;
};

// A date (10 characters) or time (5) edit: digits and the separators only.
QLineEdit* DateEdit(QObject* owner, int id, int length) {
  QLineEdit* e = pane::Edit(id, length);
  // This limits the characters and not the form: "99.99" can be typed, and ParseResponderDate
  // judges the whole only on saving. The edit does not take ownership of its validator, so the
  // owner passed in is made its parent.
  e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.:/]*")), owner));
  return e;
}

}  // namespace

TAutoPaneDlg::TAutoPaneDlg(TUserClient& client, RecordPtr record)
    : TPaneDialog(FormAutoPane), client_(client), record_(std::move(record)) {
  // No domain has this name: a new responder is placed on its first save.
  SetStoredDomain("~");
  LoadTabs(Strings().Get(TextAutoTabs));
  BuildResponderTab();
  BuildOptionsTab();
}

// Refers to the shared record itself and not to a copy, although the method is const; writing
// through it would change the record for its other holders too. It throws if the record holds
// another kind.
AUTOSTRUCT& TAutoPaneDlg::Auto() const { return std::get<AUTOSTRUCT>(*record_); }

void TAutoPaneDlg::BuildResponderTab() {
  auto* box = new QVBoxLayout(TabPage(kResponderPage));

  auto* description = SetControlId(new QGroupBox(QStringLiteral("&Description")), 1001);
  auto* d = new QHBoxLayout(description);
  name_ = SetControlId(new QLineEdit, kAutoName);
  d->addWidget(Label(201, "&Name:", name_));
  d->addWidget(name_, 1);
  box->addWidget(description);

  auto* domain = SetControlId(new QGroupBox(QStringLiteral("&Domain")), 1002);
  auto* g = new QGridLayout(domain);
  QRadioButton* global = Radio(kAutoGlobal, "&Global");
  QRadioButton* special = Radio(kAutoSpecial, "&Special domain");
  domain_ = SetControlId(new QComboBox, kAutoDomain);
  g->addWidget(global, 0, 0);
  g->addWidget(special, 1, 0);
  g->addWidget(domain_, 1, 1);
  g->setColumnStretch(1, 1);
  // Each pair of radio buttons gets a group of its own. Without it, buttons with the same parent
  // widget would switch each other off across the pairs.
  GroupButtons(this, {global, special});
  box->addWidget(domain);

  auto* respond = SetControlId(new QGroupBox(QStringLiteral("&Respond with")), 1003);
  auto* r = new QGridLayout(respond);
  QRadioButton* useFile = Radio(kAutoUseFile, "Text &file");
  file_ = SetControlId(new QLineEdit, kAutoFile);
  QToolButton* view = pane::GlyphButton(kAutoViewFile, QStyle::SP_FileIcon);
  QToolButton* browse = pane::GlyphButton(kAutoBrowseFile, QStyle::SP_DirOpenIcon);
  QRadioButton* useText = Radio(kAutoUseText, "Te&xt");
  text_ = SetControlId(new QPlainTextEdit, kAutoText);
  QPushButton* fields = Button(kAutoFields, "Fields");
  r->addWidget(useFile, 0, 0, 1, 3);
  r->addWidget(file_, 1, 0);
  r->addWidget(view, 1, 1);
  r->addWidget(browse, 1, 2);
  r->addWidget(useText, 2, 0);
  r->addWidget(fields, 2, 1, 1, 2);
  r->addWidget(text_, 3, 0, 1, 3);
  r->setRowStretch(3, 1);
  GroupButtons(this, {useFile, useText});
  box->addWidget(respond, 1);
  MarkRecordField(name_, "Name");
  MarkRecordField(domain_, "Domain", special);
  MarkRecordField(file_, "FileName", useFile);
  MarkRecordField(text_, "ResText", useText);

  // The id is copied into the handler when it is connected, because the loop variable is gone by
  // the time a button is clicked.
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{view, browse, fields})
    connect(b, &QAbstractButton::clicked, this, [this, id = guikit::ControlId(b)] { EvCommand(id); });
  // Watched inputs end in InputChanged. The buttons are left out, since opening a file or a
  // chooser changes nothing by itself.
  for (QWidget* w : std::initializer_list<QWidget*>{name_, global, special, domain_, useFile, file_, useText, text_})
    WatchInput(w);
}

void TAutoPaneDlg::BuildOptionsTab() {
  auto* box = new QVBoxLayout(TabPage(kOptionsPage));

  auto* log = SetControlId(new QGroupBox(QStringLiteral("&Log")), 1005);
  auto* l = new QGridLayout(log);
  QCheckBox* useLog = Check(kAutoLog, "&Log responses to file");
  logFile_ = SetControlId(new QLineEdit, kAutoLogFile);
  QToolButton* browse = pane::GlyphButton(kAutoBrowseLog, QStyle::SP_DirOpenIcon);
  l->addWidget(useLog, 0, 0, 1, 3);
  l->addWidget(Label(501, "T&ext file:", logFile_), 1, 0);
  l->addWidget(logFile_, 1, 1);
  l->addWidget(browse, 1, 2);
  l->setColumnStretch(1, 1);
  box->addWidget(log);
  MarkRecordField(logFile_, "LogFile");

  auto* range = SetControlId(new QGroupBox(QStringLiteral("Time range")), 1006);
  auto* t = new QGridLayout(range);
  QRadioButton* now = Radio(kAutoBeginNow, "Now");
  QRadioButton* beginDate = Radio(kAutoBeginDate, "Date:");
  beginDay_ = DateEdit(this, kAutoBeginDay, 10);
  beginTime_ = DateEdit(this, kAutoBeginTime, 5);
  QRadioButton* never = Radio(kAutoNever, "Never");
  QRadioButton* expireDate = Radio(kAutoExpireDate, "Date:");
  expireDay_ = DateEdit(this, kAutoExpireDay, 10);
  expireTime_ = DateEdit(this, kAutoExpireTime, 5);
  QCheckBox* deleteExpired = Check(kAutoDeleteExpired, "Delete Auto responder after expiration");
  t->addWidget(Label(701, "Begin:"), 0, 0);
  t->addWidget(now, 0, 1);
  t->addWidget(beginDate, 1, 1);
  t->addWidget(beginDay_, 1, 2);
  t->addWidget(Label(731, "Time:", beginTime_), 1, 3);
  t->addWidget(beginTime_, 1, 4);
  t->addWidget(Label(741, "Expires:"), 2, 0);
  t->addWidget(never, 2, 1);
  t->addWidget(expireDate, 3, 1);
  t->addWidget(expireDay_, 3, 2);
  t->addWidget(Label(771, "Time:", expireTime_), 3, 3);
  t->addWidget(expireTime_, 3, 4);
  t->addWidget(deleteExpired, 4, 0, 1, 5);
  t->setColumnStretch(5, 1);
  GroupButtons(this, {now, beginDate});
  GroupButtons(this, {never, expireDate});
  box->addWidget(range);

  auto* exceptions = SetControlId(new QGroupBox(QStringLiteral("Exceptions")), 1004);
  auto* x = new QGridLayout(exceptions);
  mask_ = SetControlId(new QLineEdit, kAutoMask);
  QPushButton* insert = Button(kAutoInsert, "&Insert");
  QPushButton* remove = Button(kAutoRemove, "&Remove");
  masks_ = SetControlId(new QListWidget, kAutoMasks);
  x->addWidget(SetControlId(new QLabel(QStringLiteral("Do not answer to addresses matching to this masks")), 650), 0,
               0, 1, 3);
  x->addWidget(Label(601, "&Mask:", mask_), 1, 0);
  x->addWidget(mask_, 1, 1);
  x->addWidget(insert, 1, 2);
  x->addWidget(masks_, 2, 0, 2, 2);
  x->addWidget(remove, 2, 2);
  x->setColumnStretch(1, 1);
  x->setRowStretch(3, 1);
  box->addWidget(exceptions, 1);
  MarkRecordField(mask_, "Mask");

  connect(browse, &QToolButton::clicked, this, [this] { EvCommand(kAutoBrowseLog); });
  for (QPushButton* b : {insert, remove})
    connect(b, &QPushButton::clicked, this, [this, id = guikit::ControlId(b)] { EvCommand(id); });
  // Insert follows the text of the mask field and Remove follows the selection in the list.
  // EnableControls handles neither of them, so their states have to be kept here.
  connect(mask_, &QLineEdit::textChanged, this, [this](const QString& t) { Child(kAutoInsert)->setEnabled(!t.isEmpty()); });
  connect(masks_, &QListWidget::itemSelectionChanged, this,
          [this] { Child(kAutoRemove)->setEnabled(!masks_->selectedItems().isEmpty()); });
  // The mask field and the list are missing on purpose: typing a mask changes nothing in the
  // record until it is inserted, and InsertMask and RemoveMask mark the pane modified themselves.
  for (QWidget* w : std::initializer_list<QWidget*>{useLog, logFile_, now, beginDate, beginDay_, beginTime_, never,
                                                    expireDate, expireDay_, expireTime_, deleteExpired})
    WatchInput(w);
}

void TAutoPaneDlg::ShowTitle(const AUTOSTRUCT& a) {
  std::string title = "  " + FieldText(a.Name);
  // A responder "info" in example.test is shown as "  info (example.test)", a global one as "
  // info".
  if ((a.Flags & AutoFlagGlobal) == 0) title += " (" + FieldText(a.Domain) + ")";
  Header()->setText(Latin1(title));
}

void TAutoPaneDlg::SetupWindow() {
  const AUTOSTRUCT& a = Auto();
  // The domains have to be in the box before one can be selected below, and their number decides
  // whether the special choice is possible at all.
  pane::FillDomainBox(domain_, client_.Tree());

  // An empty name marks a new responder; SaveRecord uses the same test. A stored one has its name
  // locked, and an empty stored domain stands for a global one.
  bool stored = a.Name[0] != '\0';
  if (stored) {
    SetStoredDomain((a.Flags & AutoFlagGlobal) ? "" : FieldText(a.Domain));
    ShowTitle(a);
    name_->setEnabled(false);
  }
  name_->setText(Latin1(FieldText(a.Name)));
  pane::SelectStartingWith(domain_, FieldText(a.Domain));
  // Without any domain the pane falls back to global, because EnableControls then disables the
  // special choice.
  bool global = (a.Flags & AutoFlagGlobal) != 0 || domain_->count() == 0;
  guikit::FindControl<QAbstractButton>(this, global ? kAutoGlobal : kAutoSpecial)->setChecked(true);

  file_->setText(Latin1(FieldText(a.FileName)));
  pane::ShowMultiLine(text_, FieldText(a.ResText));
  bool text = (a.Flags & AutoFlagText) != 0;
  guikit::FindControl<QAbstractButton>(this, text ? kAutoUseText : kAutoUseFile)->setChecked(true);

  guikit::FindControl<QAbstractButton>(this, kAutoLog)->setChecked((a.Flags & AutoFlagLog) != 0);
  logFile_->setText(Latin1(FieldText(a.LogFile)));

  bool begin = (a.Flags & AutoFlagBegin) != 0;
  guikit::FindControl<QAbstractButton>(this, begin ? kAutoBeginDate : kAutoBeginNow)->setChecked(true);
  // The day and time are shown only while the flag is set, so a date left in the record without
  // its flag does not appear. The expiry below works the same way.
  if (begin) {
    beginDay_->setText(Latin1(ShowDosDate(a.BeginDate)));
    beginTime_->setText(Latin1(ShowDosTime(a.BeginTime)));
  }
  bool expire = (a.Flags & AutoFlagExpire) != 0;
  guikit::FindControl<QAbstractButton>(this, expire ? kAutoExpireDate : kAutoNever)->setChecked(true);
  if (expire) {
    expireDay_->setText(Latin1(ShowDosDate(a.ExpireDate)));
    expireTime_->setText(Latin1(ShowDosTime(a.ExpireTime)));
  }
  guikit::FindControl<QAbstractButton>(this, kAutoDeleteExpired)->setChecked((a.Flags & AutoFlagDeleteExpired) != 0);

  // A new responder starts with the exceptions the whole server keeps.
  std::string masks = stored ? FieldText(a.Mask) : GetServerSettings()->NoResponse;
  for (const std::string& m : guikit::SplitNonEmpty(masks, ';')) masks_->addItem(Latin1(m));

  EnableControls();
  // Both buttons start disabled by hand, because their handlers run on a change and nothing has
  // been typed or selected yet.
  Child(kAutoInsert)->setEnabled(false);
  Child(kAutoRemove)->setEnabled(false);
  RecordDialogSize();
  // This comes last, because filling the watched controls can have marked the pane modified
  // already.
  SetModified(false);
}

void TAutoPaneDlg::EnableControls() {
  bool haveDomains = domain_->count() > 0;
  Child(kAutoSpecial)->setEnabled(haveDomains);
  // The box needs both conditions: with domains present but global chosen, it stays visible and
  // disabled.
  domain_->setEnabled(haveDomains && Checked(kAutoSpecial));
  // The viewer opens files of this machine only.
  bool local = State().ControlSocket == 0;
  // The plain numbers are the labels beside the edits, which are greyed together with them. A
  // control with a second condition, like the view button, cannot be in this table and is set
  // after the loop.
  const Follower followers[] = {
      {kAutoUseFile, {kAutoFile, kAutoBrowseFile}},
      {kAutoUseText, {kAutoText}},
      {kAutoLog, {501, kAutoLogFile, kAutoBrowseLog}},
      {kAutoBeginDate, {kAutoBeginDay, kAutoBeginTime, 731}},
      {kAutoExpireDate, {kAutoExpireDay, kAutoExpireTime, 771}},
  };
  for (const Follower& f : followers)
    for (int id : f.ids) Child(id)->setEnabled(Checked(f.switchId));
  Child(kAutoViewFile)->setEnabled(Checked(kAutoUseFile) && local);
}

void TAutoPaneDlg::InputChanged(int controlId) {
  (void)controlId;
  // All states are worked out anew whatever control changed, which is why the id is not needed.
  EnableControls();
  SetModified(true);
}

void TAutoPaneDlg::ViewFile() {
  std::string path = Text(file_, 259);
  // An empty field is passed over without a message, as there is nothing to open.
  if (path.empty()) return;
  if (!guikit::OpenFileForUser(path))
    guikit::ShowMessageBox(this, FormatString(MsgCannotOpenViewer, path), "",
                           guikit::MB_OK | guikit::MB_ICONEXCLAMATION);
}

void TAutoPaneDlg::Browse(QLineEdit* edit) {
  std::string path = Text(edit, 260);
  // A cancelled dialog leaves both the field and the modified state alone.
  if (!guikit::ChooseFile(this, path, Strings().Get(FilterTextFiles), 0)) return;
  edit->setText(Latin1(path));
  SetModified(true);
}

void TAutoPaneDlg::AddField() {
  std::string field;
  // If no placeholder is chosen, the text stays untouched and the pane is not marked modified.
  if (!pane::ChoosePlaceholder(this, field)) return;
  std::string text = pane::MultiLineText(text_, 2048);
  pane::ShowMultiLine(text_, pane::AppendWord(text, field, 2048));
  SetModified(true);
}

void TAutoPaneDlg::InsertMask() {
  std::string mask = Text(mask_, 254);
  if (mask.empty()) return;
  std::vector<std::string> masks;
  for (int i = 0; i < masks_->count(); ++i) {
    masks.push_back(ToBytes(masks_->item(i)->text()));
    // A mask that differs only in case counts as present: with "*@example.test" in the list,
    // "*@EXAMPLE.test" is not added, and what was typed stays in the field. The item is stored
    // before it is compared, so after a full pass masks holds the whole list for the length check.
    if (AsciiEqualNoCase(masks.back(), mask)) return;
  }
  // A mask that would make the joined list too long is refused here, while the user can still act
  // on it, and the list and the typed text stay as they are.
  if (!MaskFits(masks, mask)) {
    Refuse(this, MsgMaskTooLong, CapError);
    return;
  }
  masks_->addItem(Latin1(mask));
  // Clearing the field also disables Insert, through the textChanged handler.
  mask_->clear();
  SetModified(true);
}

void TAutoPaneDlg::RemoveMask() {
  QListWidgetItem* item = masks_->currentItem();
  // A list widget can have a current item that is not selected, and such an item must not be
  // removed.
  if (item == nullptr || !item->isSelected()) return;
  // Deleting the item also takes it out of the list widget. The selection may have moved to a
  // neighbour or be gone, so the button state is read again afterwards.
  delete item;
  Child(kAutoRemove)->setEnabled(!masks_->selectedItems().isEmpty());
  SetModified(true);
}

bool TAutoPaneDlg::EvCommand(int id) {
  switch (id) {
    case kAutoViewFile: ViewFile(); return true;
    case kAutoBrowseFile: Browse(file_); return true;
    case kAutoBrowseLog: Browse(logFile_); return true;
    case kAutoFields: AddField(); return true;
    case kAutoInsert: InsertMask(); return true;
    case kAutoRemove: RemoveMask(); return true;
    // Ids that do not belong to this pane go on to the base class, whose answer says whether they
    // were handled.
    default: return TPaneDialog::EvCommand(id);
  }
}

bool TAutoPaneDlg::IsValid() const {
  if (name_->text().isEmpty()) return false;
  // Only the chosen source has to be filled; the other may be empty or hold old content. Dates are
  // not looked at here, so an unusable one does not prevent saving.
  return Checked(kAutoUseFile) ? !file_->text().isEmpty() : !text_->toPlainText().isEmpty();
}

bool TAutoPaneDlg::SaveRecord() {
  // Nothing to store counts as success, so a caller can go on as after a real save.
  if (!IsModified()) return true;
  // The work is done on a copy, so an early return below leaves the shared record as it was.
  AUTOSTRUCT a = Auto();
  bool isNew = a.Name[0] == '\0';
  SetField(a.Name, Text(name_, 127));
  SetField(a.Domain, Text(domain_, 127));
  // The flags are built up again from the controls, so a switch that was turned off needs no
  // clearing of its own.
  a.Flags = 0;
  if (Checked(kAutoGlobal)) {
    a.Flags |= AutoFlagGlobal;
    a.Domain[0] = '\0';
  } else if (a.Domain[0] == '\0') {
    a.Flags |= AutoFlagGlobal;
  }
  RecordTree& tree = client_.Tree();
  // The check needs name, domain and the global flag, which is why those are set before it and the
  // other fields after it. It applies to new responders only, so a stored one does not collide
  // with its own node.
  if (isNew && !tree.CanPlaceRecordNode(KindAuto, RecordValue(a))) {
    Refuse(this, MsgRecordExists, CapRecordExists);
    return false;
  }

  SetField(a.FileName, Text(file_, 259));
  SetField(a.ResText, pane::MultiLineText(text_, 259));
  SetField(a.LogFile, Text(logFile_, 243));
  if (Checked(kAutoUseText)) a.Flags |= AutoFlagText;
  if (Checked(kAutoLog)) a.Flags |= AutoFlagLog;
  if (Checked(kAutoDeleteExpired)) a.Flags |= AutoFlagDeleteExpired;
  // An unusable date starts (or ends) nothing: the responder answers at
  // once, or never expires, as it always has.
  if (Checked(kAutoBeginDate) &&
      ParseResponderDate(Text(beginDay_, 254), Text(beginTime_, 254), a.BeginDate, a.BeginTime))
    a.Flags |= AutoFlagBegin;
  if (Checked(kAutoExpireDate) &&
      ParseResponderDate(Text(expireDay_, 254), Text(expireTime_, 254), a.ExpireDate, a.ExpireTime))
    a.Flags |= AutoFlagExpire;

  std::vector<std::string> masks;
  for (int i = 0; i < masks_->count(); ++i) masks.push_back(ToBytes(masks_->item(i)->text()));
  std::string joined;
  // The first mask is passed apart from the rest, and an empty list has no first one, so the test
  // for an empty list has to come before. An empty list is stored as an empty Mask.
  if (!masks.empty()) joined = JoinWithin(masks.front(), {masks.begin() + 1, masks.end()}, kMaskMax);
  SetField(a.Mask, joined);

  // On failure the name stays editable and the title unchanged, so a new responder can be
  // corrected and saved again.
  if (!pane::StoreAndPlace(this, tree, KindAuto, record_, a)) return false;
  name_->setEnabled(false);
  ShowTitle(a);
  return true;
}

// Ties the record kind, its structure and this pane together. It has to be called before a
// responder is opened; UserManagerMain does so before the main window exists.
void RegisterAutoPane() {
  RegisterPaneOf<AUTOSTRUCT, TAutoPaneDlg>(KindAuto);
}

}  // namespace usermgr
