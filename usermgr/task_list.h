// What the remote-account pane and the static-route pane share: the list of
// a record's schedule tasks, the list of a route's filter terms, the
// joining of either into the record's field, and the password boxes that
// show a stored password as "#" characters.
//
// GUI thread only (the join is pure).
#pragma once

#include <QTreeWidget>
#include <optional>
#include <string>
#include <vector>

#include "common/schedule.h"
#include "guikit/schedule_model.h"

class QAbstractButton;
class QLineEdit;

namespace usermgr {

// The pictures of the task and term lists: a task that runs at intervals or
// at a time, a task that runs at start-up or as mail arrives, a filter term.
enum PaneImage : int { PaneImageTimed = 0, PaneImageAtOnce = 1, PaneImageTerm = 2 };
QIcon PaneIcon(int image);

// The pieces of a ";"-separated field, without the empty ones.
std::vector<std::string> FieldPieces(const char* field);
// The pieces joined by ";" when the text stays under `limit` characters
// (the field's width with its terminator); none when a piece would be
// dropped.
std::optional<std::string> JoinWithin(const std::vector<std::string>& pieces, size_t limit);

// The tasks of a schedule: one item per entry, its text the entry's
// description in the form of the pane (account or route), its data the
// entry's schedule text.
class TTaskTree : public QTreeWidget {
  Q_OBJECT

 public:
  TTaskTree(int controlId, guikit::ScheduleForm form, QWidget* parent = nullptr);

  // Appends an item for the entry; with `add` false the selected item goes
  // first (an edited task moves to the end).
  void AddTaskItem(const SCHEDULESTRUCT& entry, bool add);
  void LoadSchedule(const char* schedule);
  // The entries' schedule texts in order.
  std::vector<std::string> Tasks() const;
  // The selected task's entry; false when none is selected.
  bool SelectedEntry(SCHEDULESTRUCT& entry) const;
  QTreeWidgetItem* SelectedItem() const;
  // Lets the user write a new task (`add`) or change the selected one in
  // the schedule dialog of the tree's form, over `parent`; true when the
  // user accepted and the list changed.
  bool EditTask(QWidget* parent, bool add);
  // Removes the selected task, if any; none is selected after.
  void RemoveSelected();

 private:
  guikit::ScheduleForm form_;
};

// The terms of a route's filter: one item per term, its data the term's
// text, its text the term's description, the first in the form that begins
// with "If".
class TFilterTree : public QTreeWidget {
  Q_OBJECT

 public:
  explicit TFilterTree(int controlId, QWidget* parent = nullptr);

  // Appends the term, or with `add` false puts it in the place of the
  // selected term.
  void AddFilterItem(const std::string& term, bool add);
  void LoadFilter(const char* filter);
  // Removes the selected term; the next becomes the first when it was.
  void RemoveSelected();
  std::vector<std::string> Terms() const;
  QTreeWidgetItem* SelectedItem() const;
  bool SelectedIsFirst() const;

 private:
  // Writes every item's description (the first in the "If" form).
  void Describe();
};

// A password box: shows one "#" per character of the stored password, never
// the password; a change of the user's marks it changed.
void ShowMaskedPassword(QLineEdit* box, const char* password);

// Makes the buttons one exclusive choice (owned by `owner`).
void GroupButtons(QObject* owner, std::initializer_list<QAbstractButton*> buttons);

}  // namespace usermgr
