// The small makers and readers of controls that the record panes share:
// each control carries its form id (guikit/control_id.h), texts are Latin-1
// bytes as the records hold them.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "usermgr/record_rules.h"
#include "usermgr/record_tree.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QWidget;

namespace guikit {
class TPaneDialog;
}

namespace usermgr::pane {

// A label for `buddy` (its mnemonic focuses the buddy).
QLabel* Label(int id, const char* text, QWidget* buddy = nullptr);
// A push button that never becomes the default of the pane.
QPushButton* Button(int id, const char* text);
QCheckBox* Check(int id, const char* text);
QRadioButton* Radio(int id, const char* text);
// An edit that takes at most `maxLength` characters.
QLineEdit* Edit(int id, int maxLength);
// A small button that shows the standard icon `icon` instead of a text.
QToolButton* GlyphButton(int id, int icon);
// An edit that hides what it holds.
QLineEdit* PasswordEdit(int id);

// The control's text as bytes, cut to `max` characters.
std::string Text(const QLineEdit* e, size_t max);
std::string Text(const QComboBox* c, size_t max);

// A multi-line edit's text as a record keeps it, cut to `max` characters:
// each line break a blank, since no text field of a record holds one (the
// control protocol carries records as lines); and shown from the record.
std::string MultiLineText(const QPlainTextEdit* e, size_t max);
void ShowMultiLine(QPlainTextEdit* e, const std::string& text);

// Selects the first choice that begins with `prefix` (without regard to
// case; an empty prefix is the first choice). Nothing changes when none
// does.
void SelectStartingWith(QComboBox* combo, const std::string& prefix);

// Fills `combo` (sorted) with the names of the tree's domains (the server
// node's children that are domains, NT-user domains among them).
void FillDomainBox(QComboBox* combo, const RecordTree& tree);

// The last steps of a record pane's save, for the edited copy `edited` of
// the pane's `record` (of node kind `kind`): a record that moves into
// another folder (a new one, or one of another domain) is refused when that
// folder shows its name already; then it is stored, and only when the
// database took it does `record` become the copy, the pane unmodified, the
// node placed (and taken from the global folder when the record left it)
// and the pane's stored domain the record's. False after telling the user
// why (the pane keeps its inputs).
bool StoreAndPlace(guikit::TPaneDialog* pane, RecordTree& tree, uint32_t kind, const RecordPtr& record,
                   RecordValue edited);

// The field placeholders a reply text or a program's argument line may
// hold, offered in a pick list titled "Default keys"; true with the one
// chosen.
bool ChoosePlaceholder(QWidget* parent, std::string& chosen);
// `text` with `addition` appended, after one blank when `text` is not
// empty, cut to `max` characters.
std::string AppendWord(const std::string& text, const std::string& addition, size_t max);

// Tells the user why `pane` keeps its inputs: the message `textId` under
// the caption `captionId`, with the exclamation icon. Returns the box's
// answer.
int Refuse(QWidget* pane, int textId, int captionId);

// The dial-up choice of a record that may dial out (a remote account, a
// host route): whether to dial, the phone-book entry, and the entry's
// login and password.
struct DialUpControls {
  QCheckBox* use;
  QComboBox* entry;
  QLineEdit* login;
  QLineEdit* password;
};

// Lays the dial-up choice out in `grid` (four columns) from `row` down: the
// check box `firstId`, the entry choice firstId + 10, the login firstId + 20
// and the password firstId + 30 (each labelled by the id after it).
DialUpControls AddDialUpRows(QGridLayout* grid, int row, int firstId);

// Shows a record's dial-up fields, the entry chosen among the open server's
// entries and the password masked (ShowMaskedPassword).
void ShowDialUp(const DialUpControls& c, bool use, const std::string& profile, const std::string& login,
                const char* password);

// Stores the dial-up fields into `record` (a record with RasProfile,
// RasLogin and RasPassword fields), each cut to its field; the password
// only when the user changed it. Whether to dial is a flag of the record's
// own.
template <typename Record>
void StoreDialUp(const DialUpControls& c, Record& record, bool passwordChanged) {
  SetField(record.RasProfile, Text(c.entry, sizeof record.RasProfile - 1));
  SetField(record.RasLogin, Text(c.login, sizeof record.RasLogin - 1));
  if (passwordChanged) SetField(record.RasPassword, Text(c.password, sizeof record.RasPassword - 1));
}

}  // namespace usermgr::pane
