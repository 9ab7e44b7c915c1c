/*
 * Lets the user pick a group and puts its bare name into the caller's string. The constructor
 * builds the form and fills the list through SetupWindow, from the peer of a positive control
 * socket or else from the local groups; Execute then runs the dialog. Choose strips the row to its
 * name and writes it before accepting, so Cancel leaves the string alone.
 */
#include "guikit/nt_user_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/sockline.h"
#include "guikit/control_id.h"
#include "guikit/dialog_units.h"
#include "guikit/list_box.h"
#include "guikit/message_box.h"
#include "guikit/text.h"
#include "platform/accounts.h"

namespace guikit {

namespace {

constexpr size_t kNameMax = 255;      // a group name or comment as the chooser keeps it
constexpr size_t kReplySize = 4096;   // the reply buffer of the remote query

std::string Cut(const std::string& s, size_t max) { return s.size() > max ? s.substr(0, max) : s; }

}  // namespace

// Name "staff" with comment "anna, ben" gives "staff  (anna, ben)"; NtGroupName relies on the
// opening bracket to undo this.
std::string NtGroupRow(const std::string& name, const std::string& comment) {
  return Cut(name, kNameMax) + "  (" + Cut(comment, kNameMax) + ")";
}

std::string NtGroupName(const std::string& row) {
  std::string text = Cut(row, kNameMax);
  size_t cut = text.find('(');
  // For "staff  (anna, ben)" the bracket is at 7 and two spaces go, leaving 5 characters: "staff".
  // A row without a bracket is returned with its spaces.
  if (cut != std::string::npos) {
    while (cut > 0 && text[cut - 1] == ' ') --cut;
    text.resize(cut);
  }
  return text;
}

// Only the first line counts: "admins|staff\r\n" gives two rows. Without a line end find_first_of
// returns npos and substr takes the whole reply.
std::vector<std::string> SplitNtGroupReply(const std::string& reply) {
  return SplitNonEmpty(reply.substr(0, reply.find_first_of("\r\n")), '|');
}

std::vector<std::string> ListNtGroupRows(int controlSocket) {
  std::vector<std::string> rows;
  if (controlSocket > 0) {
    static const char kRequest[] = "GETSTREAM NTUSERS\r\n";
    // sizeof counts the terminating zero, so one less is sent. A failed send or receive returns no
    // rows and does not fall back to the local groups.
    if (SendAll(controlSocket, kRequest, sizeof kRequest - 1) != 1) return rows;
    std::vector<char> reply(kReplySize, '\0');
    if (RecvLine(controlSocket, reply.data(), static_cast<int32_t>(reply.size()), true) <= 0) return rows;
    return SplitNtGroupReply(reply.data());
  }
  // Local groups show their members, joined by commas, in the place of the comment.
  for (const platform::GroupInfo& g : platform::ListGroups()) {
    std::string members;
    for (const std::string& m : g.members) members += (members.empty() ? "" : ", ") + m;
    rows.push_back(NtGroupRow(g.name, members));
  }
  return rows;
}

NtUserDialog::NtUserDialog(QWidget* parent, int resourceId, std::string& nameBuffer, int controlSocket)
    : QDialog(parent), nameBuffer_(nameBuffer), controlSocket_(controlSocket) {
  SetControlId(this, resourceId);
  setWindowTitle(QStringLiteral("Choose Usergroup"));
  auto* group = new QGroupBox(QStringLiteral("Available Groups"), this);
  groupList_ = SetControlId(new QListWidget(group), kNtGroupListId);
  groupList_->setSelectionMode(QAbstractItemView::SingleSelection);
  auto* inGroup = new QVBoxLayout(group);
  inGroup->addWidget(groupList_);
  choose_ = SetControlId(new QPushButton(QStringLiteral("Choose"), this), IDOK);
  auto* cancel = SetControlId(new QPushButton(QStringLiteral("Cancel"), this), IDCANCEL);
  choose_->setDefault(true);
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(choose_);
  buttons->addWidget(cancel);
  buttons->addStretch();
  auto* box = new QHBoxLayout(this);
  box->addWidget(group, 1);
  box->addLayout(buttons);
  resize(DialogUnitsToPixels(this, 240, 145));
  // Placed at its spot of the form, not centred over the parent.
  QPoint origin = parent ? parent->mapToGlobal(QPoint(0, 0)) : QPoint(0, 0);
  move(origin + DialogUnitsToPoint(this, 19, 26));

  connect(choose_, &QPushButton::clicked, this, &NtUserDialog::Choose);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(groupList_, &QListWidget::itemDoubleClicked, this, &NtUserDialog::Choose);
  SetupWindow();
}

void NtUserDialog::SetupWindow() {
  choose_->setEnabled(false);
  for (const std::string& row : ListNtGroupRows(controlSocket_)) AddSortedRow(groupList_, row);
  // Preselected as a hint only: choosing needs a selection of the user's.
  SelectRowStartingWith(groupList_, nameBuffer_);
  // Connected after the preselection, so that selecting a row in code leaves the button disabled;
  // connected earlier, the hint would enable it.
  connect(groupList_, &QListWidget::itemSelectionChanged, this,
          [this] { choose_->setEnabled(!groupList_->selectedItems().isEmpty()); });
}

void NtUserDialog::Choose() {
  // A double click gets here without the button, so the selection is tested again.
  QList<QListWidgetItem*> selected = groupList_->selectedItems();
  if (selected.isEmpty()) return;
  nameBuffer_ = NtGroupName(ToBytes(selected.front()->text()));
  accept();
}

int NtUserDialog::Execute() { return exec() == QDialog::Accepted ? IDOK : IDCANCEL; }

}  // namespace guikit
