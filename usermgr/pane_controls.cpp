#include "usermgr/pane_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "common/ascii.h"
#include "guikit/control_id.h"
#include "guikit/text.h"

namespace usermgr::pane {

using guikit::SetControlId;
using guikit::ToBytes;

QLabel* Label(int id, const char* text, QWidget* buddy) {
  auto* l = SetControlId(new QLabel(QString::fromLatin1(text)), id);
  if (buddy) l->setBuddy(buddy);
  return l;
}

QPushButton* Button(int id, const char* text) {
  auto* b = SetControlId(new QPushButton(QString::fromLatin1(text)), id);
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

QLineEdit* PasswordEdit(int id) {
  auto* e = SetControlId(new QLineEdit, id);
  e->setEchoMode(QLineEdit::Password);
  return e;
}

std::string Text(const QLineEdit* e, size_t max) { return ToBytes(e->text()).substr(0, max); }
std::string Text(const QComboBox* c, size_t max) { return ToBytes(c->currentText()).substr(0, max); }

void SelectStartingWith(QComboBox* combo, const std::string& prefix) {
  for (int i = 0; i < combo->count(); ++i)
    if (AsciiStartsWithNoCase(ToBytes(combo->itemText(i)), prefix)) {
      combo->setCurrentIndex(i);
      return;
    }
}

}  // namespace usermgr::pane
