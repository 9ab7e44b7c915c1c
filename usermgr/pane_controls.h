// The small makers and readers of controls that the record panes share:
// each control carries its form id (guikit/control_id.h), texts are Latin-1
// bytes as the records hold them.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <string>

#include "usermgr/record_rules.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace usermgr::pane {

// A label for `buddy` (its mnemonic focuses the buddy).
QLabel* Label(int id, const char* text, QWidget* buddy = nullptr);
// A push button that never becomes the default of the pane.
QPushButton* Button(int id, const char* text);
QCheckBox* Check(int id, const char* text);
QRadioButton* Radio(int id, const char* text);
// An edit that takes at most `maxLength` characters.
QLineEdit* Edit(int id, int maxLength);
// An edit that hides what it holds.
QLineEdit* PasswordEdit(int id);

// The control's text as bytes, cut to `max` characters.
std::string Text(const QLineEdit* e, size_t max);
std::string Text(const QComboBox* c, size_t max);

// Selects the first choice that begins with `prefix` (without regard to
// case; an empty prefix is the first choice). Nothing changes when none
// does.
void SelectStartingWith(QComboBox* combo, const std::string& prefix);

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
