/*
 * Edits one EXECSTRUCT through a form. The constructor builds and wires the controls, and
 * SetupWindow then copies the record into them. Edits pass through InputChanged, which refreshes
 * the dependent controls and marks the pane modified. SaveRecord gathers the controls into a copy
 * and hands it on to be stored. Whether the record's alias is empty tells a new record from a
 * stored one throughout.
 */
#include "usermgr/exec_pane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/ascii.h"
#include "guikit/control_id.h"
#include "guikit/file_chooser.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "userdb/tvr_db.h"
#include "usermgr/client.h"
#include "usermgr/field_names.h"
#include "usermgr/pane_controls.h"
#include "usermgr/pane_registry.h"
#include "usermgr/record_rules.h"
#include "usermgr/session.h"
#include "usermgr/task_list.h"

namespace usermgr {

using guikit::Latin1;
using guikit::SetControlId;
using pane::Check;
using pane::Label;
using pane::Radio;
using pane::Refuse;
using pane::Text;

// The client is kept by reference and must outlive the pane. The control pointers have no initial
// values, so each is set here before a signal or another method can use it.
TExecPaneDlg::TExecPaneDlg(TUserClient& client, RecordPtr record)
    : TPaneDialog(FormExecPane), client_(client), record_(std::move(record)) {
  // This value stays for a new record; SetupWindow replaces it with the record's domain when an
  // alias is present.
  SetStoredDomain("~");
  // One page: the pane shows no tabs.
  LoadTabs("Program alias");
  Tabs()->tabBar()->hide();
  auto* box = new QVBoxLayout(TabPage(0));

  auto* address = SetControlId(new QGroupBox(QStringLiteral("Adress")), 1001);
  auto* a = new QGridLayout(address);
  alias_ = SetControlId(new QLineEdit, kExecAlias);
  domain_ = SetControlId(new QComboBox, kExecDomain);
  name_ = SetControlId(new QLineEdit, kExecName);
  a->addWidget(Label(-1, "&Alias:", alias_), 0, 0);
  a->addWidget(alias_, 0, 1);
  a->addWidget(Label(211, "D&omain:", domain_), 0, 2);
  a->addWidget(domain_, 0, 3);
  a->addWidget(Label(-1, "&Description:", name_), 1, 0);
  a->addWidget(name_, 1, 1, 1, 3);
  a->setColumnStretch(1, 1);
  a->setColumnStretch(3, 1);
  box->addWidget(address);

  auto* command = SetControlId(new QGroupBox(QStringLiteral("Command")), 1002);
  auto* c = new QGridLayout(command);
  application_ = SetControlId(new QLineEdit, kExecApplication);
  arguments_ = SetControlId(new QLineEdit, kExecArguments);
  QToolButton* browse = pane::GlyphButton(kExecBrowse, QStyle::SP_DirOpenIcon);
  QToolButton* fields = pane::GlyphButton(kExecFields, QStyle::SP_FileDialogDetailedView);
  // Not kept as a member: later code finds this switch and the two radio buttons by their control
  // ids, so the ids must stay unique within the pane.
  QCheckBox* useMailbox = Check(kExecUseMailbox, "Forward message to local mailbox");
  mailbox_ = SetControlId(new QLineEdit, kExecMailbox);
  c->addWidget(Label(-1, "Appli&cation:", application_), 0, 0);
  c->addWidget(application_, 0, 1);
  c->addWidget(browse, 0, 2);
  c->addWidget(Label(-1, "Para&meter:", arguments_), 1, 0);
  c->addWidget(arguments_, 1, 1);
  c->addWidget(fields, 1, 2);
  c->addWidget(useMailbox, 2, 0, 1, 3);
  c->addWidget(mailbox_, 3, 0, 1, 3);
  c->setColumnStretch(1, 1);
  box->addWidget(command);

  auto* keywords = SetControlId(new QGroupBox(QStringLiteral("Keywords")), 1003);
  auto* k = new QVBoxLayout(keywords);
  QRadioButton* none = Radio(kExecNoKeywords, "&Execute without keywords");
  QRadioButton* use = Radio(kExecUseKeywords, "&Use the following keyword definitions");
  keywords_ = SetControlId(new QPlainTextEdit, kExecKeywords);
  k->addWidget(none);
  k->addWidget(use);
  k->addWidget(keywords_, 1);
  GroupButtons(this, {none, use});
  box->addWidget(keywords, 1);

  MarkRecordField(alias_, "Alias");
  MarkRecordField(domain_, "Domain");
  MarkRecordField(name_, "Name");
  MarkRecordField(application_, "Application");
  MarkRecordField(arguments_, "Arguments");
  MarkRecordField(mailbox_, "Mailbox", useMailbox);
  MarkRecordField(keywords_, "Keywords", use);

  // The id is read here and captured by value, so the handler does not depend on the loop
  // variable.
  for (QToolButton* b : {browse, fields})
    connect(b, &QToolButton::clicked, this, [this, id = guikit::ControlId(b)] { EvCommand(id); });
  // Leaving the alias fills in the mailbox, as choosing a domain does.
  connect(alias_, &QLineEdit::editingFinished, this, [this] { DefaultMailbox(); });
  // The two tool buttons are left out, as a click alone changes nothing; Browse and AddField call
  // SetModified themselves once a choice was made.
  for (QWidget* w : std::initializer_list<QWidget*>{alias_, domain_, name_, application_, arguments_, useMailbox,
                                                    mailbox_, none, use, keywords_})
    WatchInput(w);
}

// Refers into the shared record, not to a copy. std::get throws if the record holds another type.
EXECSTRUCT& TExecPaneDlg::Exec() const { return std::get<EXECSTRUCT>(*record_); }

void TExecPaneDlg::ShowTitle(const EXECSTRUCT& e) {
  std::string address = FieldText(e.Alias) + "@" + FieldText(e.Domain);
  std::string name = FieldText(e.Name);
  Header()->setText(Latin1("  " + (name.empty() ? address : name + ", " + address)));
}

void TExecPaneDlg::SetupWindow() {
  const EXECSTRUCT& e = Exec();
  // The box must have its domains before the record's own one can be selected below.
  pane::FillDomainBox(domain_, client_.Tree());
  if (e.Alias[0] != '\0') {
    SetStoredDomain(FieldText(e.Domain));
    ShowTitle(e);
    // The alias is part of the key, so it can be typed only until the record is first stored.
    alias_->setEnabled(false);
  }
  alias_->setText(Latin1(FieldText(e.Alias)));
  pane::SelectStartingWith(domain_, FieldText(e.Domain));
  name_->setText(Latin1(FieldText(e.Name)));
  application_->setText(Latin1(FieldText(e.Application)));
  arguments_->setText(Latin1(FieldText(e.Arguments)));
  guikit::FindControl<QAbstractButton>(this, kExecUseMailbox)->setChecked((e.Flags & ExecFlagMailbox) != 0);
  mailbox_->setText(Latin1(FieldText(e.Mailbox)));
  bool keywords = (e.Flags & ExecFlagKeywords) != 0;
  guikit::FindControl<QAbstractButton>(this, keywords ? kExecUseKeywords : kExecNoKeywords)->setChecked(true);
  pane::ShowMultiLine(keywords_, FieldText(e.Keywords));
  // Reads the switches, so it has to follow the setChecked calls above.
  EnableControls();
  RecordDialogSize();
  // Comes last, so that filling the controls does not leave the pane marked as modified.
  SetModified(false);
}

void TExecPaneDlg::EnableControls() {
  mailbox_->setEnabled(Checked(kExecUseMailbox));
  keywords_->setEnabled(Checked(kExecUseKeywords));
}

void TExecPaneDlg::InputChanged(int controlId) {
  // Only the domain is handled here; the alias waits for editingFinished. Filling in at each
  // keystroke would fix the mailbox at "example.test/r" while "runner" is being typed, since a
  // mailbox with text is left alone.
  if (controlId == kExecDomain) DefaultMailbox();
  EnableControls();
  SetModified(true);
}

// Runs when the alias is left or a domain is chosen, whether or not the mailbox switch is on.
// Alias "runner" in example.test gives "example.test/runner"; choosing other.test afterwards keeps
// that text.
void TExecPaneDlg::DefaultMailbox() {
  std::string mailbox = Text(mailbox_, 259);
  if (!mailbox.empty()) return;
  std::string account;  // a program alias has no account
  ApplyUserDefaults(Text(alias_, 127), Text(domain_, 127), mailbox, account);
  if (mailbox.empty()) return;
  mailbox_->setText(Latin1(mailbox));
  UpdateSaveButton();
}

// The path goes in as the present text and comes back as the chosen one; when the choice fails or
// is cancelled, the field and the modified state stay as they were.
void TExecPaneDlg::Browse() {
  std::string path = Text(application_, 260);
  if (!guikit::ChooseFile(this, path, Strings().Get(FilterPrograms), 0)) return;
  application_->setText(Latin1(path));
  SetModified(true);
}

void TExecPaneDlg::AddField() {
  std::string field;
  if (!pane::ChoosePlaceholder(this, field)) return;
  // The placeholder goes to the end of the line, not to the cursor, with a blank between words:
  // "%%Subject:%%" followed by "%%Messagefile-Name%%" gives "%%Subject:%% %%Messagefile-Name%%".
  arguments_->setText(Latin1(pane::AppendWord(Text(arguments_, 260), field, 260)));
  SetModified(true);
}

bool TExecPaneDlg::EvCommand(int id) {
  switch (id) {
    case kExecBrowse: Browse(); return true;
    case kExecFields: AddField(); return true;
    default: return TPaneDialog::EvCommand(id);
  }
}

// A blank or an @ would break the alias@domain form, so "run me" and "runner@x" keep Save
// disabled. A taken address is not noticed here but in SaveRecord.
bool TExecPaneDlg::IsValid() const {
  QString alias = alias_->text();
  return !alias.isEmpty() && !alias.contains(QLatin1Char(' ')) && !alias.contains(QLatin1Char('@')) &&
         !application_->text().isEmpty();
}

bool TExecPaneDlg::SaveRecord() {
  if (!IsModified()) return true;
  EXECSTRUCT e = Exec();
  // Must be read before the next line writes the typed alias into the copy.
  bool isNew = e.Alias[0] == '\0';
  SetField(e.Alias, Text(alias_, 127));
  SetField(e.Domain, Text(domain_, 127));
  // Refused before anything else is read, as the address is the key.
  if (isNew && !client_.Tree().CanPlaceRecordNode(KindExec, RecordValue(e))) {
    Refuse(this, MsgRecordExists, CapRecordExists);
    return false;
  }
  SetField(e.Name, Text(name_, 127));
  SetField(e.Application, Text(application_, 259));
  SetField(e.Arguments, Text(arguments_, 259));
  SetField(e.Mailbox, Text(mailbox_, 259));
  // Line breaks become blanks: "ORDER %% order %%" above "ID %% id %%" is stored as one line.
  SetField(e.Keywords, pane::MultiLineText(keywords_, 511));
  // Only the flags follow the switches. The mailbox and keyword texts were copied above even when
  // switched off, so they are there again when the switch is turned back on.
  e.Flags = 0;
  if (Checked(kExecUseMailbox)) e.Flags |= ExecFlagMailbox;
  if (Checked(kExecUseKeywords)) e.Flags |= ExecFlagKeywords;

  // On failure the alias stays editable and the title unchanged, so the user can correct the input
  // and save again.
  if (!pane::StoreAndPlace(this, client_.Tree(), KindExec, record_, e)) return false;
  alias_->setEnabled(false);
  ShowTitle(e);
  return true;
}

void RegisterExecPane() {
  // The type and the kind must belong together, as Exec reads the record as an EXECSTRUCT.
  RegisterPaneOf<EXECSTRUCT, TExecPaneDlg>(KindExec);
}

}  // namespace usermgr
