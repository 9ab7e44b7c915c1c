/*
 * Builds the form controls of the record panes, reads them back as bytes cut to a field's size,
 * and runs the last steps of a pane's save. The makers return widgets without a parent, which a
 * layout or pane adopts later. StoreAndPlace ties the pane, the database and the record tree
 * together: it checks the place, saves, and only then changes the shared record, the tree and the
 * pane, so a failure on the way leaves these three as they were.
 */
#include "usermgr/pane_controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QToolButton>

#include "common/ascii.h"
#include "guikit/control_id.h"
#include "guikit/input_dialogs.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/text.h"
#include "guikit/pane.h"
#include "usermgr/field_names.h"
#include "usermgr/record_store.h"
#include "usermgr/record_tree.h"
#include "usermgr/session.h"
#include "usermgr/task_list.h"

namespace usermgr::pane {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

QLabel* Label(int id, const char* text, QWidget* buddy) {
  auto* l = SetControlId(new QLabel(QString::fromLatin1(text)), id);
  if (buddy) l->setBuddy(buddy);
  return l;
}

QPushButton* Button(int id, const char* text) {
  auto* b = SetControlId(new QPushButton(QString::fromLatin1(text)), id);
  // Inside a QDialog a push button is auto-default unless told otherwise, and Enter in an edit
  // could then press it.
  b->setAutoDefault(false);
  return b;
}

QCheckBox* Check(int id, const char* text) { return SetControlId(new QCheckBox(QString::fromLatin1(text)), id); }

QRadioButton* Radio(int id, const char* text) { return SetControlId(new QRadioButton(QString::fromLatin1(text)), id); }

QLineEdit* Edit(int id, int maxLength) {
  auto* e = SetControlId(new QLineEdit, id);
  e->setMaxLength(maxLength);
  return e;
}

QToolButton* GlyphButton(int id, int icon) {
  auto* b = SetControlId(new QToolButton, id);
  b->setIcon(QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(icon)));
  return b;
}

QLineEdit* PasswordEdit(int id) {
  auto* e = SetControlId(new QLineEdit, id);
  // The echo mode changes only the display: text() still returns the real characters.
  e->setEchoMode(QLineEdit::Password);
  return e;
}

std::string Text(const QLineEdit* e, size_t max) { return ToBytes(e->text()).substr(0, max); }
std::string Text(const QComboBox* c, size_t max) { return ToBytes(c->currentText()).substr(0, max); }

// Breaks are replaced one for one, so the length stays the same before the cut: "a\n\nb" becomes
// "a", two blanks, "b".
std::string MultiLineText(const QPlainTextEdit* e, size_t max) {
  std::string out = ToBytes(e->toPlainText());
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  return out.substr(0, max);
}

void ShowMultiLine(QPlainTextEdit* e, const std::string& text) { e->setPlainText(Latin1(text)); }

// The first match in item order wins, so a sorted box offers the shorter of two names with the
// same beginning first. Stored profile names are cut to their field, and matching by prefix still
// finds the longer entry they came from.
void SelectStartingWith(QComboBox* combo, const std::string& prefix) {
  for (int i = 0; i < combo->count(); ++i)
    if (AsciiStartsWithNoCase(ToBytes(combo->itemText(i)), prefix)) {
      combo->setCurrentIndex(i);
      return;
    }
}

// Adds to what the box already holds, and adds nothing while the tree has no server node.
void FillDomainBox(QComboBox* combo, const RecordTree& tree) {
  if (TreeNode* server = tree.Server())
    for (const auto& child : server->Children())
      if (child->Image() == ImageDomain || child->Image() == ImageNtDomain) guikit::AddSortedItem(combo, child->Text());
}

namespace {

// Removes the node of `name` from the server's global folder of `kind`
// (a record kind's folder has the kind's image): the tree knows no old
// place of a global record that moved into a domain.
void RemoveGlobalNode(RecordTree& tree, uint32_t kind, const std::string& name) {
  TreeNode* server = tree.Server();
  if (server == nullptr) return;
  TreeNode* folder = RecordTree::FindChildNodeByImage(server, static_cast<int>(kind));
  // The server itself as the result is taken to mean that it has no such folder.
  if (folder == server) return;
  // The folder may have been read since the record was: its node by name.
  for (const auto& child : folder->Children())
    if (child->Data() && child->Data()->Kind == kind && AsciiEqualNoCase(child->Text(), name)) {
      // Return at once: the deletion changes the list this loop walks.
      tree.DeleteNode(child.get());
      return;
    }
}

}  // namespace

bool StoreAndPlace(guikit::TPaneDialog* pane, RecordTree& tree, uint32_t kind, const RecordPtr& record,
                   RecordValue edited) {
  std::string domain = RecordTree::RecordDomain(edited);
  std::string oldDomain = pane->StoredDomain();
  // Domains compare without regard to case, so "Sales" changed to "SALES" moves no node, though
  // the pane still takes over the new spelling at the end.
  bool place = !AsciiEqualNoCase(oldDomain, domain);
  // Checked before the save, since a clash found afterwards would leave a stored record without a
  // place in the tree.
  if (place && !tree.CanPlaceRecordNode(kind, edited)) {
    Refuse(pane, MsgRecordExists, CapRecordExists);
    return false;
  }
  // Only a negative result counts as a failure.
  if (SaveToDatabase(edited) < 0) {
    NotStoredMessageBox(pane);
    return false;
  }
  *record = std::move(edited);
  pane->SetModified(false);
  if (place) {
    tree.PlaceRecordNode(oldDomain, kind, record);
    if (oldDomain.empty() && !domain.empty()) RemoveGlobalNode(tree, kind, RecordTree::RecordText(kind, *record, ""));
  }
  pane->SetStoredDomain(domain);
  return true;
}

bool ChoosePlaceholder(QWidget* parent, std::string& chosen) {
  static const std::vector<std::string> kPlaceholders = {
      "%%From:%%",         "%%To:%%",           "%%Subject:%%",
      "%%Date:%%",         "%%Message-ID:%%",   "%%Reply-To:%%",
      "%%MIME-Version:%%", "%%Content-Type:%%", "%%Content-Transfer-Encoding:%%",
      "%%X-Mailer:%%",     "%%Messagefile-Name%%"};
  guikit::TPickListDialog pick(parent, Strings().Load(TextDefaultKeys, 128), kPlaceholders);
  return pick.Choose(chosen);
}

// The blank counts towards `max`: "ab" and "cd" with a limit of 4 give "ab c".
std::string AppendWord(const std::string& text, const std::string& addition, size_t max) {
  std::string out = text;
  if (!out.empty()) out += ' ';
  out += addition;
  return out.substr(0, max);
}

int Refuse(QWidget* pane, int textId, int captionId) {
  return ResourceMessageBox(pane, textId, captionId, guikit::MB_ICONEXCLAMATION);
}

// With firstId 300 the controls are 300, 310, 320 and 330 and the labels 321 and 331. They take
// three rows, so the caller's next free row is row + 3.
DialUpControls AddDialUpRows(QGridLayout* grid, int row, int firstId) {
  DialUpControls c;
  c.use = Check(firstId, "Use &dial-up connection");
  c.entry = SetControlId(new QComboBox, firstId + 10);
  c.login = SetControlId(new QLineEdit, firstId + 20);
  c.password = PasswordEdit(firstId + 30);
  grid->addWidget(c.use, row, 0, 1, 4);
  grid->addWidget(c.entry, row + 1, 0, 1, 4);
  grid->addWidget(Label(firstId + 21, "&Login name:", c.login), row + 2, 0);
  grid->addWidget(c.login, row + 2, 1);
  grid->addWidget(Label(firstId + 31, "&Password", c.password), row + 2, 2);
  grid->addWidget(c.password, row + 2, 3);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  MarkRecordField(c.entry, "RasProfile", c.use);
  MarkRecordField(c.login, "RasLogin");
  MarkRecordField(c.password, "RasPassword");
  return c;
}

void ShowDialUp(const DialUpControls& c, bool use, const std::string& profile, const std::string& login,
                const char* password) {
  // The entries go in before the selection below, which can only find items already in the box.
  for (const std::string& entry : guikit::SplitNonEmpty(State().RasEntryNames, ';'))
    guikit::AddSortedItem(c.entry, entry);
  c.use->setChecked(use);
  SelectStartingWith(c.entry, profile);
  c.login->setText(Latin1(login));
  ShowMaskedPassword(c.password, password);
}

}  // namespace usermgr::pane
