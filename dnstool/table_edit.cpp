// In-place editing (TBLS_EDIT): the caller's editors placed over the cells
// of the edited row, Tab, Shift+Tab, Up and Down moving the edit, the row
// written back when the edit leaves it.
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVariant>

#include "dnstool/table.h"
#include "dnstool/table_list.h"

namespace dnstool {
namespace {

// Lays the columns' editor widgets over the cells of one row, moves that edit by keyboard or click
// and writes the texts back to the model. editRow_ and editColumn_ hold the position, with -1 as
// the row when nothing is edited. A move to another row emits endRowEditNotify, calls EndRowEdit,
// sets the new position and calls BeginRowEdit, in that order, since EndRowEdit resets the
// position.
constexpr size_t kEditTextLimit = 255;

// Widgets other than line edits and combo boxes are read through their "text" property. The limit
// applies after the Latin-1 conversion, so it counts bytes.
std::string EditorText(QWidget* editor) {
  QString text;
  if (auto* line = qobject_cast<QLineEdit*>(editor))
    text = line->text();
  else if (auto* combo = qobject_cast<QComboBox*>(editor))
    text = combo->currentText();
  else
    text = editor->property("text").toString();
  return text.toLatin1().left(kEditTextLimit).toStdString();
}

void SetEditorText(QWidget* editor, const std::string& value) {
  QString text = QString::fromLatin1(value.substr(0, kEditTextLimit));
  if (auto* line = qobject_cast<QLineEdit*>(editor))
    line->setText(text);
  else if (auto* combo = qobject_cast<QComboBox*>(editor))
    combo->setEditText(text);
  else
    editor->setProperty("text", text);
}

}  // namespace

void TTable::BeginRowEdit(QPoint p, bool byClick) {
  const uint32_t st = model_.style();
  if (!(st & TBLS_EDIT)) return;
  if (st & TBLS_NEWROW) {
    int n = GetRowCount();
    auto firstCell = [&](int row) {
      const ListItem* item = model_.Row(row);
      return item && !item->cells.empty() ? item->cells[0] : std::string();
    };
    // A row counts as empty when its first cell is empty or it has no cells. A filled last row
    // gets a fresh template row behind it.
    if (n < 1 || !firstCell(n - 1).empty()) {
      AddTemplateRow(-1);
    } else if (n > 1 && firstCell(n - 2).empty()) {
      // Two empty rows at the end: one is enough.
      if (editRow_ >= n - 1) editRow_ = n - 2;
      DeleteRow(n - 1);
    }
  }
  QPoint lp = list_->mapFrom(this, p);
  if (byClick) {
    int hit = list_->HitTest(lp);
    // A click on the row already being edited leaves its editors and their text alone.
    if (hit < 0 || hit == editRow_) return;
    if (editRow_ >= 0) {
      emit endRowEditNotify();
      EndRowEdit();
    }
    editRow_ = hit;
    // Stays -1 until the loop below finds the column under the click.
    editColumn_ = -1;
  }
  if (editRow_ < 0 || editRow_ >= GetRowCount()) return;
  QRect entry = list_->EntryRect(editRow_);
  // An empty rectangle is taken to mean that the row is out of view, so it is scrolled to the top
  // and measured again.
  if (entry.isEmpty()) {
    list_->SetTopIndex(editRow_);
    entry = list_->EntryRect(editRow_);
  }
  list_->SetSelected(editRow_, true);
  int x = entry.left() + ((st & TBLS_NUMBERCOLUMN) ? model_.numberWidth : 0) - model_.scrollOffset;
  int R = entry.right();
  const ListItem* item = model_.Row(editRow_);
  QWidget* focus = nullptr;
  for (int i = 0; i < GetColumnCount() && x <= R; ++i) {
    const HeadlineItem& c = *model_.Column(i);
    int end = std::min(x + c.Width, R);
    currentEditor_ = c.Editor;
    if (c.Editor) {
      std::string text =
          c.DataIndex >= 0 && static_cast<size_t>(c.DataIndex) < item->cells.size() ? item->cells[c.DataIndex] : "";
      // The geometry below is in the main list's coordinates, so the editor has to be its child.
      if (c.Editor->parentWidget() != list_) c.Editor->setParent(list_);
      // Editors are cut at the right edge. With the edge at 300, a column of 50 starting at 280
      // gets an editor at 283 that is 17 wide; the max stops a column starting at the edge from
      // getting a negative width.
      c.Editor->setGeometry(x + 3, entry.top(), std::max(0, end - x - 3), entry.height() - 1);
      c.Editor->setFont(font());
      SetEditorText(c.Editor, text);
      c.Editor->show();
      if (byClick ? (lp.x() >= x && lp.x() < end) : i == editColumn_) focus = c.Editor;
    }
    if (byClick && lp.x() >= x && lp.x() < end) editColumn_ = i;
    x = end;
  }
  if (focus) focus->setFocus();
}

void TTable::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  const uint32_t st = model_.style();
  if ((st & TBLS_EDIT) && (st & TBLS_EDITONFOCUS) && editRow_ < 0 && GetRowCount() > 0) {
    editRow_ = 0;
    editColumn_ = 0;
    SelectRow(0, true);
    BeginRowEdit(QPoint(), false);
  }
}

// Can be called at any time: without a valid edited row it only resets the fields. Otherwise every
// column with an editor is written back, changed or not, and the table counts as modified.
void TTable::EndRowEdit() {
  if (editRow_ >= 0 && editRow_ < GetRowCount()) {
    for (const HeadlineItem& c : model_.Columns()) {
      if (!c.Editor) continue;
      model_.ReplaceCell(EditorText(c.Editor), editRow_, c.DataIndex);
      c.Editor->hide();
    }
    list_->SetSelected(editRow_, false);
    upper_->SetSelected(editRow_, false);
    model_.modified = true;
  }
  currentEditor_ = nullptr;
  editRow_ = -1;
  editColumn_ = 0;
}

void TTable::KeyInEditMode(int key, bool shift) {
  if (editRow_ < 0) return;
  int n = GetRowCount();
  if (key == Qt::Key_Up || key == Qt::Key_Down) {
    // Saved because EndRowEdit resets both fields.
    int r = editRow_, k = editColumn_;
    bool up = key == Qt::Key_Up;
    if (up ? r > 0 : r < n - 1) {
      list_->SetSelected(r, false);
      emit endRowEditNotify();
      EndRowEdit();
      editRow_ = up ? r - 1 : r + 1;
      editColumn_ = k;
      SelectRow(editRow_, true);
      BeginRowEdit(QPoint(), false);
    } else {
      if (!up) list_->SetSelected(r, false);
      emit focusMove(up);
    }
    return;
  }
  if (key == Qt::Key_Tab) TabStep(shift);
}

void TTable::TabStep(bool backwards) {
  const int r0 = editRow_;
  // The search moves these copies, while editRow_ keeps naming the row whose text is in the
  // editors.
  int r = editRow_, k = editColumn_;
  const int last = GetColumnCount() - 1;
  if (last < 0) return;
  QWidget* editor = nullptr;
  // Leaving the table writes the edited row back (the typed row would be
  // lost otherwise) and hands the focus on.
  auto leave = [&](bool previous) {
    list_->SetSelected(r, false);
    editRow_ = r0;
    EndRowEdit();
    emit focusMove(previous);
  };
  // Steps over columns without an editor. If only columns 0 and 2 have one, Tab from 0 passes 1
  // and stops at 2. Running out of rows ends in leave.
  while (editor == nullptr) {
    if (!backwards) {
      if (k < last) {
        ++k;
        editor = model_.Column(k)->Editor;
      } else if (r < GetRowCount() - 1) {
        list_->SetSelected(r, false);
        ++r;
        k = 0;
        editor = model_.Column(0)->Editor;
        list_->SetSelected(r, true);
      } else {
        QWidget* first = model_.Column(0)->Editor;
        // A new row is added only when the current one has text in its first column, so repeated
        // Tabs do not pile up blank rows.
        if ((model_.style() & TBLS_NEWROW) && first && !EditorText(first).empty()) {
          AddTemplateRow(-1);
          ++r;
          k = 0;
          editor = first;
        } else {
          leave(false);
          return;
        }
      }
    } else {
      if (k > 0) {
        --k;
        editor = model_.Column(k)->Editor;
      } else if (r > 0) {
        list_->SetSelected(r, false);
        --r;
        k = last;
        editor = model_.Column(k)->Editor;
        list_->SetSelected(r, true);
      } else {
        leave(true);
        return;
      }
    }
  }
  // The same editors serve every row, so a new row needs the old text written back before they are
  // refilled. Within a row only the focus moves.
  if (r != r0) {
    emit endRowEditNotify();
    EndRowEdit();
    editColumn_ = k;
    editRow_ = r;
    SelectRow(r, true);
    BeginRowEdit(QPoint(), false);
  } else {
    editColumn_ = k;
    currentEditor_ = editor;
    editor->setFocus();
  }
}

}  // namespace dnstool
