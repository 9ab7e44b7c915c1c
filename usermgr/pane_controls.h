// The small makers and readers of controls that the record panes share:
// each control carries its form id (guikit/control_id.h), texts are Latin-1
// bytes as the records hold them.
//
// GUI thread only.
#pragma once

#include <cstddef>
#include <string>

class QCheckBox;
class QComboBox;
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

}  // namespace usermgr::pane
