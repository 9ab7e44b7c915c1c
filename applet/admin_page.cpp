/*
 * Builds a settings page in SetupWindow and moves its values between the widgets and the dialog's
 * settings through an AdminModel: SetData fills the widgets from it, SaveData collects them and
 * hands them back for checking. Edits to the settings end in Changed(), while loading_ keeps
 * SetData's own writes from counting as edits. Enabling() ties the dependent controls to the two
 * radio buttons. The mask list has no copy beside the tree widget: its rows are the data, read out
 * through Masks() whenever a check or a save needs them.
 */
#include "applet/admin_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "applet/strings.h"
#include "applet/tavrin_dlg.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/string_table.h"
#include "guikit/text.h"

namespace applet {

using guikit::Latin1;
using guikit::SetControlId;
using guikit::ToBytes;

AdminDlg::AdminDlg(TavrinDlg* dlg) : TavrinPage(dlg, kAdminPageId) {}

void AdminDlg::SetupWindow() {
  auto* body = new QVBoxLayout;
  auto* who = new QGridLayout;
  name_ = SetControlId(new QLineEdit(this), 100);
  mailbox_ = SetControlId(new QLineEdit(this), 110);
  name_->setMaxLength(127);
  mailbox_->setMaxLength(127);
  who->addWidget(new QLabel(QStringLiteral("Default Alias:"), this), 0, 0);
  who->addWidget(name_, 0, 1);
  who->addWidget(new QLabel(QStringLiteral("Mailbox:"), this), 1, 0);
  who->addWidget(mailbox_, 1, 1);
  body->addLayout(who);

  auto* unknown = new QGroupBox(QStringLiteral("Mail for unknown users"), this);
  auto* grid = new QGridLayout(unknown);
  searchOther_ = SetControlId(new QCheckBox(QStringLiteral("Search alias in other local domains"), unknown), 200);
  // This button and forward_ share the group box as parent, which makes Qt treat them as mutually
  // exclusive; moving one to another parent would let both be checked.
  reject_ = SetControlId(new QRadioButton(QStringLiteral("Reject mail"), unknown), 210);
  infoAdmin_ = SetControlId(new QCheckBox(QStringLiteral("Send info to administrator"), unknown), 220);
  forward_ = SetControlId(new QRadioButton(QStringLiteral("Forward to"), unknown), 230);
  forwardType_ = SetControlId(new QComboBox(unknown), 235);
  forwardTarget_ = SetControlId(new QLineEdit(unknown), 240);
  forwardTarget_->setMaxLength(127);
  infoOriginator_ = SetControlId(new QCheckBox(QStringLiteral("Send info to originator"), unknown), 245);
  grid->addWidget(searchOther_, 0, 0, 1, 3);
  grid->addWidget(reject_, 1, 0);
  grid->addWidget(infoAdmin_, 1, 1, 1, 2);
  grid->addWidget(forward_, 2, 0);
  grid->addWidget(forwardType_, 2, 1);
  grid->addWidget(forwardTarget_, 2, 2);
  grid->addWidget(infoOriginator_, 3, 1, 1, 2);
  body->addWidget(unknown);

  auto* noReply = new QGroupBox(QStringLiteral("No automatic replies to"), this);
  auto* maskGrid = new QGridLayout(noReply);
  mask_ = SetControlId(new QLineEdit(noReply), 300);
  mask_->setMaxLength(127);
  auto* maskLabel = new QLabel(QStringLiteral("D&omain-Mask:"), noReply);
  maskLabel->setBuddy(mask_);
  add_ = SetControlId(new QPushButton(QStringLiteral("Add"), noReply), 310);
  remove_ = SetControlId(new QPushButton(QStringLiteral("Remove"), noReply), 320);
  // Without this, Enter typed in an edit of the dialog could press Add or Remove as the
  // auto-default button.
  add_->setAutoDefault(false);
  remove_->setAutoDefault(false);
  masks_ = SetControlId(new QTreeWidget(noReply), 330);
  masks_->setHeaderHidden(true);
  masks_->setRootIsDecorated(false);
  masks_->setMaximumHeight(110);
  maskGrid->addWidget(maskLabel, 0, 0);
  maskGrid->addWidget(mask_, 0, 1);
  maskGrid->addWidget(add_, 0, 2);
  maskGrid->addWidget(masks_, 1, 0, 2, 2);
  maskGrid->addWidget(remove_, 1, 2);
  body->addWidget(noReply);
  BuildPage(body);

  // The four kinds of forwarding target, one entry each.
  for (const std::string& kind : guikit::SplitNonEmpty(Strings().Load(StrForwardTypes, 512), ';'))
    forwardType_->addItem(Latin1(kind));
  forwardType_->setCurrentIndex(0);
  add_->setEnabled(false);
  remove_->setEnabled(false);

  for (QLineEdit* e : {name_, mailbox_, forwardTarget_})
    connect(e, &QLineEdit::textChanged, this, [this] {
      // setText in SetData fires textChanged too, so the flag has to be checked here.
      if (!loading_) Changed();
    });
  for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{searchOther_, reject_, infoAdmin_, forward_, infoOriginator_})
    connect(b, &QAbstractButton::clicked, this, [this] {
      // clicked comes from the user and not from setChecked, so no loading_ check is needed.
      Enabling();
      Changed();
    });
  connect(forwardType_, &QComboBox::currentIndexChanged, this, [this] {
    if (!loading_) Changed();
  });
  connect(mask_, &QLineEdit::textChanged, this, [this] { MaskEdited(); });
  connect(add_, &QPushButton::clicked, this, [this] { AddMask(); });
  connect(remove_, &QPushButton::clicked, this, [this] { RemoveMask(); });
  // Clicking the row that is already current changes no current item; itemClicked still brings its
  // text back into the edit.
  connect(masks_, &QTreeWidget::itemClicked, this, [this] { SelectionChanged(); });
  connect(masks_, &QTreeWidget::currentItemChanged, this, [this] { SelectionChanged(); });
  SetData();
}

// The settings of the unchecked choice are only greyed out, not cleared, so they return when the
// user switches back.
void AdminDlg::Enabling() {
  infoAdmin_->setEnabled(reject_->isChecked());
  forwardType_->setEnabled(forward_->isChecked());
  forwardTarget_->setEnabled(forward_->isChecked());
  infoOriginator_->setEnabled(forward_->isChecked());
}

void AdminDlg::SetData() {
  loading_ = true;
  AdminModel m = AdminFromSettings(dlg()->settings());
  name_->setText(Latin1(m.name));
  mailbox_->setText(Latin1(m.mailbox));
  searchOther_->setChecked(m.searchOtherDomains);
  reject_->setChecked(!m.forward);
  forward_->setChecked(m.forward);
  infoAdmin_->setChecked(m.infoAdmin);
  infoOriginator_->setChecked(m.infoOriginator);
  forwardType_->setCurrentIndex(m.forwardType);
  Enabling();
  forwardTarget_->setText(Latin1(m.forwardTarget));
  masks_->clear();
  for (const std::string& mask : m.masks) masks_->addTopLevelItem(new QTreeWidgetItem(QStringList(Latin1(mask))));
  loading_ = false;
  dirty_ = false;
}

std::vector<std::string> AdminDlg::Masks() const {
  std::vector<std::string> masks;
  for (int i = 0; i < masks_->topLevelItemCount(); ++i) masks.push_back(ToBytes(masks_->topLevelItem(i)->text(0)));
  return masks;
}

// Reads disabled controls as well, so AdminToSettings also receives the values of the choice not
// taken. An empty string from it means accepted; otherwise its text is shown, Saved() is not
// reached and the caller gets false.
bool AdminDlg::SaveData() {
  AdminModel m;
  m.name = ToBytes(name_->text());
  m.mailbox = ToBytes(mailbox_->text());
  m.searchOtherDomains = searchOther_->isChecked();
  m.forward = forward_->isChecked();
  m.infoAdmin = infoAdmin_->isChecked();
  m.infoOriginator = infoOriginator_->isChecked();
  // The position in the list is what is passed on, so the order of the entries in StrForwardTypes
  // must match the numbers the settings use.
  m.forwardType = forwardType_->currentIndex();
  m.forwardTarget = ToBytes(forwardTarget_->text());
  m.masks = Masks();
  std::string refusal = AdminToSettings(m, dlg()->settings());
  if (!refusal.empty()) {
    ErrorBox(this, refusal, 0);
    return false;
  }
  Saved();
  return true;
}

void AdminDlg::MaskEdited() {
  std::string text = ToBytes(mask_->text());
  if (text.empty()) return;
  add_->setEnabled(MaskIsNew(Masks(), text));
}

void AdminDlg::AddMask() {
  std::string text = ToBytes(mask_->text());
  if (text.empty()) return;
  if (!MaskFits(Masks(), text)) {
    ErrorBox(this, Text(StrMaskListFull), guikit::MB_ICONEXCLAMATION);
    return;
  }
  masks_->addTopLevelItem(new QTreeWidgetItem(QStringList(Latin1(text))));
  mask_->clear();
  // The clear above reaches MaskEdited, which returns on empty text before touching the button, so
  // Add is switched off here.
  add_->setEnabled(false);
  Changed();
}

void AdminDlg::RemoveMask() {
  QTreeWidgetItem* item = masks_->currentItem();
  // Qt can keep a current item that is not selected; only a row the user sees highlighted is
  // removed.
  if (item == nullptr || !item->isSelected()) return;
  delete item;
  // Deleting the row can make a neighbour current, and SelectionChanged then copies its text into
  // the edit; clearing has to come after the delete.
  mask_->clear();
  QTreeWidgetItem* still = masks_->currentItem();
  remove_->setEnabled(still != nullptr && still->isSelected());
  Changed();
}

void AdminDlg::SelectionChanged() {
  QTreeWidgetItem* item = masks_->currentItem();
  if (item != nullptr) {
    remove_->setEnabled(true);
    mask_->setText(item->text(0));
  } else {
    remove_->setEnabled(false);
  }
}

}  // namespace applet
