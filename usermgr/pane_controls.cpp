#include "usermgr/pane_controls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "common/ascii.h"
#include "guikit/control_id.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/text.h"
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

int Refuse(QWidget* pane, int textId, int captionId) {
  return ResourceMessageBox(pane, textId, captionId, guikit::MB_ICONEXCLAMATION);
}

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
  return c;
}

void ShowDialUp(const DialUpControls& c, bool use, const std::string& profile, const std::string& login,
                const char* password) {
  for (const std::string& entry : guikit::SplitNonEmpty(State().RasEntryNames, ';'))
    guikit::AddSortedItem(c.entry, entry);
  c.use->setChecked(use);
  SelectStartingWith(c.entry, profile);
  c.login->setText(Latin1(login));
  ShowMaskedPassword(c.password, password);
}

}  // namespace usermgr::pane
