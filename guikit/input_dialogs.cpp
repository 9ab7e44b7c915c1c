/*
 * Builds two modal dialogs in code, both ended by a shared OK and Cancel row whose signals go to
 * accept and reject. A caller constructs one, then runs it with Execute or Choose, which block in
 * exec() and write the caller's string only after acceptance. Text goes into the widgets through
 * Latin1 and comes back through ToBytes.
 */
#include "guikit/input_dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "guikit/control_id.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace guikit {

namespace {

// OK and Cancel, named after their command ids.
QDialogButtonBox* OkCancel(QDialog* dialog, const QString& ok, const QString& cancel) {
  auto* buttons = new QDialogButtonBox(dialog);
  // As the default button, OK also answers Enter pressed in the line edit.
  SetControlId(buttons->addButton(ok, QDialogButtonBox::AcceptRole), IDOK)->setDefault(true);
  SetControlId(buttons->addButton(cancel, QDialogButtonBox::RejectRole), IDCANCEL);
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

}  // namespace

TInputDialog::TInputDialog(QWidget* parent, const std::string& caption, const std::string& prompt,
                           std::string& buffer, int maxChars)
    : QDialog(parent), buffer_(buffer) {
  SetControlId(this, kInputDialogId);
  setWindowTitle(Latin1(caption));
  auto* label = SetControlId(new QLabel(Latin1(prompt), this), kInputPromptId);
  edit_ = SetControlId(new QLineEdit(Latin1(buffer), this), kInputEditId);
  // A starting text longer than maxChars is cut here, so OK writes the shortened text back even
  // when the user edits nothing.
  edit_->setMaxLength(maxChars);
  label->setBuddy(edit_);
  auto* box = new QVBoxLayout(this);
  box->addWidget(label);
  box->addWidget(edit_);
  box->addWidget(OkCancel(this, QStringLiteral("&OK"), QStringLiteral("&Cancel")));
}

int TInputDialog::Execute() {
  if (exec() != QDialog::Accepted) return IDCANCEL;
  buffer_ = ToBytes(edit_->text());
  return IDOK;
}

TPickListDialog::TPickListDialog(QWidget* parent, const std::string& caption, const std::vector<std::string>& texts)
    : QDialog(parent) {
  SetControlId(this, kPickListDialogId);
  setWindowTitle(Latin1(caption));
  list_ = SetControlId(new QListWidget(this), kPickListId);
  for (const std::string& t : texts) AddSortedRow(list_, t);
  // With a current row OK can answer at once; an empty list has none, and Choose then returns
  // false even on OK.
  if (list_->count() > 0) list_->setCurrentRow(0);
  auto* box = new QVBoxLayout(this);
  box->addWidget(list_);
  box->addWidget(OkCancel(this, QStringLiteral("OK"), QStringLiteral("Cancel")));
  connect(list_, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
}

bool TPickListDialog::Choose(std::string& chosen) {
  if (exec() != QDialog::Accepted || list_->currentItem() == nullptr) return false;
  chosen = ToBytes(list_->currentItem()->text());
  return true;
}

}  // namespace guikit
