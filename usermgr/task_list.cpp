/*
 * Shows a record's ";"-separated schedule or filter field as a list and gives the pieces back for
 * saving. FieldPieces splits the field, and the trees make one item per piece, with the raw text
 * in the item's data and a readable description as its label. Tasks() and Terms() read the data
 * back in list order, ready for JoinWithin. The label is derived and is not read back, so a change
 * has to go through the data.
 */
#include "usermgr/task_list.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <cstring>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>

#include "common/header.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/schedule_dialogs.h"
#include "guikit/text.h"
#include "usermgr/images.h"

namespace usermgr {

using guikit::Latin1;
using guikit::ToBytes;

namespace {

constexpr int kDataRole = Qt::UserRole;

void SetUpList(QTreeWidget* tree, int controlId) {
  guikit::SetControlId(tree, controlId);
  tree->setHeaderHidden(true);
  tree->setColumnCount(1);
  tree->setRootIsDecorated(false);
  tree->setIconSize(QSize(kSmallImageSize, kSmallImageSize));
  tree->setSelectionMode(QAbstractItemView::SingleSelection);
  // Typing into an item would change the label but not the data behind it.
  tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
}

std::string ItemData(const QTreeWidgetItem* item) { return ToBytes(item->data(0, kDataRole).toString()); }

std::vector<std::string> AllData(const QTreeWidget* tree) {
  std::vector<std::string> out;
  for (int i = 0; i < tree->topLevelItemCount(); ++i) out.push_back(ItemData(tree->topLevelItem(i)));
  return out;
}

// SetUpList allows a single selection, so the first item is the whole answer; null when there is
// none.
QTreeWidgetItem* Selected(const QTreeWidget* tree) {
  QList<QTreeWidgetItem*> items = tree->selectedItems();
  return items.isEmpty() ? nullptr : items.front();
}

}  // namespace

QIcon PaneIcon(int image) {
  // In the order of PaneImage, whose values index this array; other values get an empty icon.
  QStyle::StandardPixmap kinds[] = {QStyle::SP_BrowserReload, QStyle::SP_MediaPlay,
                                    QStyle::SP_FileDialogContentsView};
  if (image < 0 || image > 2) return {};
  return QApplication::style()->standardIcon(kinds[image]);
}

// A null field counts as an empty one and gives no pieces.
std::vector<std::string> FieldPieces(const char* field) {
  return guikit::SplitNonEmpty(field ? field : "", ';');
}

// `limit` counts the terminator: "ab" and "cd" join to 5 characters, which fits a limit of 6 but
// not 5. No pieces give an empty text, not nullopt.
std::optional<std::string> JoinWithin(const std::vector<std::string>& pieces, size_t limit) {
  std::string text;
  for (const std::string& p : pieces) {
    size_t needed = text.size() + (text.empty() ? 0 : 1) + p.size();
    if (needed + 1 > limit) return std::nullopt;
    if (!text.empty()) text += ';';
    text += p;
  }
  return text;
}

// ---------------------------------------------------------------------------

TTaskTree::TTaskTree(int controlId, guikit::ScheduleForm form, QWidget* parent) : QTreeWidget(parent), form_(form) {
  SetUpList(this, controlId);
}

// `entry` must be the caller's own copy, as the selected item is deleted before the new one is
// made. With nothing selected the delete does nothing and the entry is simply appended.
void TTaskTree::AddTaskItem(const SCHEDULESTRUCT& entry, bool add) {
  if (!add) delete SelectedItem();
  std::string text;
  FormatSchedule(entry, text);
  std::string description;
  DescribeSchedule(entry.periodic, entry.from, entry.to, entry.interval, entry.days, entry.limit, description, "",
                   form_ == guikit::ScheduleForm::Account ? 0 : 1);
  auto* item = new QTreeWidgetItem(this);
  item->setText(0, Latin1(description));
  item->setData(0, kDataRole, Latin1(text));
  // A periodic task gets the timed picture whatever its `from`; another one does so from `from` =
  // 1 up.
  bool atOnce = entry.periodic != 1 && entry.from < 1;
  item->setIcon(0, PaneIcon(atOnce ? PaneImageAtOnce : PaneImageTimed));
}

// Appends to the items already in the list; it does not clear them.
void TTaskTree::LoadSchedule(const char* schedule) {
  for (const std::string& piece : FieldPieces(schedule)) {
    SCHEDULESTRUCT entry;
    ParseSchedule(entry, piece.c_str());
    AddTaskItem(entry, true);
  }
}

std::vector<std::string> TTaskTree::Tasks() const { return AllData(this); }

QTreeWidgetItem* TTaskTree::SelectedItem() const { return Selected(this); }

// The dialog works on a local entry, so cancelling leaves the list as it was. A new task starts
// with all days set; for a change SelectedEntry fills the entry from the item's data.
bool TTaskTree::EditTask(QWidget* parent, bool add) {
  SCHEDULESTRUCT entry;
  entry.days = ScheduleAllDays;
  if (!add && !SelectedEntry(entry)) return false;
  bool accepted = false;
  if (form_ == guikit::ScheduleForm::Account) {
    guikit::TScheduleDlg dialog(parent, entry);
    accepted = dialog.Execute() == guikit::IDOK;
  } else {
    guikit::TScheduleDlg2 dialog(parent, static_cast<int>(form_), entry);
    accepted = dialog.Execute() == guikit::IDOK;
  }
  if (!accepted) return false;
  AddTaskItem(entry, add);
  return true;
}

void TTaskTree::RemoveSelected() {
  delete SelectedItem();
  // Qt may move the selection to a neighbour when an item goes; clearing it keeps a second call
  // from deleting that one too.
  clearSelection();
}

// Parses the item's stored text, not its label. `entry` is left untouched when nothing is
// selected.
bool TTaskTree::SelectedEntry(SCHEDULESTRUCT& entry) const {
  QTreeWidgetItem* item = SelectedItem();
  if (item == nullptr) return false;
  ParseSchedule(entry, ItemData(item).c_str());
  return true;
}

// ---------------------------------------------------------------------------

TFilterTree::TFilterTree(int controlId, QWidget* parent) : QTreeWidget(parent) { SetUpList(this, controlId); }

// Unlike a task, an edited term keeps its place, since the first term is worded differently. With
// nothing selected the term is appended.
void TFilterTree::AddFilterItem(const std::string& term, bool add) {
  QTreeWidgetItem* replaced = add ? nullptr : SelectedItem();
  auto* item = new QTreeWidgetItem;
  item->setData(0, kDataRole, Latin1(term));
  item->setIcon(0, PaneIcon(PaneImageTerm));
  if (replaced) {
    // The index must be read before the delete; afterwards the new item goes in at that same
    // index, and the terms behind it keep theirs.
    int at = indexOfTopLevelItem(replaced);
    delete replaced;
    insertTopLevelItem(at, item);
    setCurrentItem(item);
  } else {
    addTopLevelItem(item);
  }
  // The whole list is worded anew, as the item at the top may have changed.
  Describe();
}

void TFilterTree::LoadFilter(const char* filter) {
  for (const std::string& piece : FieldPieces(filter)) AddFilterItem(piece, true);
}

void TFilterTree::RemoveSelected() {
  delete SelectedItem();
  clearSelection();
  // Drops the current item as well as the selection, so no neighbour takes the removed term's
  // place.
  setCurrentItem(nullptr);
  Describe();
}

std::vector<std::string> TFilterTree::Terms() const { return AllData(this); }

QTreeWidgetItem* TFilterTree::SelectedItem() const { return Selected(this); }

bool TFilterTree::SelectedIsFirst() const {
  QTreeWidgetItem* item = SelectedItem();
  return item != nullptr && indexOfTopLevelItem(item) == 0;
}

// Builds the labels from the stored terms, so it can run after each change; position 0 decides the
// wording.
void TFilterTree::Describe() {
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    std::string sentence;
    DescribeFilterTerm(ItemData(item).c_str(), sentence, i == 0);
    item->setText(0, Latin1(sentence));
  }
}

// `password` must not be null, as strlen reads it. setText() emits textChanged but not textEdited,
// which tells this filling from the user's typing.
void ShowMaskedPassword(QLineEdit* box, const char* password) {
  box->setText(QString(static_cast<int>(std::strlen(password)), QLatin1Char('#')));
}

void GroupButtons(QObject* owner, std::initializer_list<QAbstractButton*> buttons) {
  // A QButtonGroup is exclusive by default. `owner` frees the group, which does not own its
  // buttons.
  auto* group = new QButtonGroup(owner);
  for (QAbstractButton* b : buttons) group->addButton(b);
}

}  // namespace usermgr
