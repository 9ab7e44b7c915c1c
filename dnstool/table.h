// TTable: the grid control of the DNS query tool. A TableModel (the data)
// under a custom-painted widget: the column header (TTableHeadline), two row
// lists (TTableListBox, the main list and the upper pane shown above a
// vertical split) and a horizontal scroll bar. The style word (TBLS_*,
// table_model.h) switches its features on; the table's window messages
// are its signals.
//
// Ownership: the table owns its rows and children; editor widgets set on
// columns stay the caller's (the table reparents, places and hides them
// while a row is edited, never deletes them).
//
// GUI thread only.
#pragma once

#include <QFont>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dnstool/table_model.h"

class QFrame;
class QMenu;
class QScrollBar;

namespace dnstool {

class TTableHeadline;
class TTableListBox;

inline constexpr int IDC_TBL_HSCROLL = 28000;
inline constexpr int IDC_TBL_LIST = 28001;
inline constexpr int IDC_TBL_UPPERLIST = 28002;

// Context-menu commands.
inline constexpr int CM_TBL_OPTIMALWIDTH = 10001;
inline constexpr int CM_TBL_SPLIT = 10002;
inline constexpr int CM_TBL_GRIDLINES = 10003;
inline constexpr int CM_TBL_WORDWRAP = 10004;
inline constexpr int CM_TBL_NUMBERS = 10005;
inline constexpr int CM_TBL_SORTASC = 11001;
inline constexpr int CM_TBL_SORTDESC = 11002;
inline constexpr int CM_EDITCOPY = 24323;

// Row-list notification codes (rowListNotify).
inline constexpr int LBN_SELCHANGE = 1;
inline constexpr int LBN_DBLCLK = 2;

struct TableDropInfo {
  QWidget* source = nullptr;  // the row list the rows were dragged from
  QWidget* target = nullptr;  // the window under the pointer at the drop
  int count = 0;              // rows selected when the drag began
};

class TTable : public QWidget {
  Q_OBJECT

 public:
  // A new child of `parent` with control id `id`. The style is normalised
  // (NormaliseTableStyle) and given to the header and both row lists.
  TTable(QWidget* parent, int id, uint32_t style);
  // Takes over the place of the dialog's control `id` (a placeholder that is
  // hidden and keeps its id's name with the suffix "Placeholder").
  static TTable* FromPlaceholder(QWidget* dialog, int id, uint32_t style);
  ~TTable() override;

  TableModel& Model() { return model_; }
  const TableModel& Model() const { return model_; }
  uint32_t Style() const { return model_.style(); }
  // Replaces the table's and the header's style word as given (no
  // normalisation) and lays the table out; the row lists keep theirs.
  void SetStyle(uint32_t style);

  // --- Columns (display indices) ---
  int AddColumn(const std::string& title, QWidget* editor = nullptr, int width = -1, bool fixed = false,
                int position = -1, uint16_t titleAlign = kAlignLeft, uint16_t cellAlign = kAlignLeft);
  void RemoveColumn(int index);
  int GetColumnCount() const { return model_.GetColumnCount(); }
  std::string GetColumnTitle(int index) const;
  void SetColumnTitle(int index, const std::string& title);
  int GetColumnWidth(int index) const;
  void SetColumnWidth(int index, int width);
  bool IsColumnFixed(int index) const;
  void SetColumnFixed(int index, bool fixed);
  QWidget* GetColumnEditor(int index) const;
  void SetColumnEditor(int index, QWidget* editor);
  int GetColumnDataIndex(int index) const;
  // Fits the widths to the table's width (all columns for -1), then refreshes.
  void FitColumns(int index, bool stretch);
  int GetSortColumn() const { return model_.sortColumn; }
  void SortByColumn(int index);

  // --- Rows ---
  int AddRow(const std::string& text, int position = -1);
  bool SetCell(const std::string& text, int row, int dataIndex);
  void ReplaceCell(const std::string& text, int row, int dataIndex);
  std::optional<std::string> GetCell(int row, int dataIndex, size_t size);
  std::string GetRowText(int row, size_t size);
  void SetRowTemplate(const std::string& text) { model_.SetRowTemplate(text); }
  int AddTemplateRow(int position);
  // Removes the row from both row lists.
  void DeleteRow(int row);
  void Clear(bool withColumns);
  int GetRowCount() const { return model_.GetRowCount(); }
  int FindText(const std::string& text, int column, int startRow);
  void SetRowValue(int row, int32_t value) { model_.SetRowValue(row, value); }
  int32_t GetRowValue(int row) const { return model_.GetRowValue(row); }

  // --- Selection and view ---
  int GetSelCount() const;
  bool IsRowSelected(int row) const;
  void SelectRow(int row, bool on);
  void SelectRows(bool on, int first, int last);
  void SetTopRow(int row);
  int GetTopRow() const;

  // --- Menu, clipboard, state ---
  bool AddMenuEntry(int32_t id, const std::string& text, bool enabled) {
    return model_.AddMenuEntry(id, text, enabled);
  }
  void RemoveMenuEntry(int32_t id) { model_.RemoveMenuEntry(id); }
  void EnableMenuEntry(int32_t id, bool enabled) { model_.EnableMenuEntry(id, enabled); }
  bool IsModified() const { return model_.modified; }
  bool HasFocus() const;
  // Every row as text on the clipboard; false (after the warning box) when
  // it could not be put there.
  bool CopyToClipboard();
  // The context menu as it would open now (null without TBLS_CONTEXTMENU);
  // its actions carry their command ids as data.
  std::unique_ptr<QMenu> BuildContextMenu();
  // A command of the context menu, a header or the standard copy command.
  void Command(int id);

  int SplitHeight() const { return splitHeight_; }
  void SetSplitHeight(int height);
  int HeaderHeight() const { return headerHeight_; }

  // --- Editing (TBLS_EDIT) ---
  int EditRow() const { return editRow_; }
  int EditColumn() const { return editColumn_; }
  // Starts or moves the edit to the row under `p` (table coordinates) or,
  // not by click, to EditRow.
  void BeginRowEdit(QPoint p, bool byClick);
  // Writes the edited row back from its editors and ends the edit.
  void EndRowEdit();

  // --- For the header and the row lists ---
  TTableHeadline* Headline() const { return header_; }
  TTableListBox* MainList() const { return list_; }
  TTableListBox* UpperList() const { return upper_; }
  QScrollBar* HorizontalBar() const { return hbar_; }
  // Height of one row (word-wrapped cells grow it).
  int RowHeight(int row) const;
  // Paints row `row` into `rect` of a row list.
  void PaintRow(QPainter& painter, const QRect& rect, int row, bool selected);
  // Sorts when the header's sort column changed, lays out and repaints.
  void Refresh();
  void Relayout();
  // The width fitting shares out.
  int AvailableWidth() const;
  // A drop of rows from one of the lists (the table's parent is told).
  void DropRows(const TableDropInfo& info);
  // A notification of a row list.
  void ListNotify(int listId, int code);
  // Both lists' selection changed together.
  void SyncSelection(TTableListBox* from);
  // Split-bar handling for presses passed on by the lists (table coordinates).
  void SplitPress(QPoint p);
  void SplitMove(QPoint p);
  void SplitRelease(QPoint p);
  bool SplitDragging() const { return splitDrag_; }
  void OpenContextMenu(QPoint tablePos);
  void HandleKey(QKeyEvent* event);

 signals:
  // A row list's notification (LBN_*); listId is IDC_TBL_LIST or
  // IDC_TBL_UPPERLIST.
  void rowListNotify(int listId, int code);
  // In edit mode, before the edited row is written back because the edit
  // moves to another row (the row still holds its old cells).
  void endRowEditNotify();
  // A caller's context-menu entry was chosen.
  void menuCommand(int id);
  // Selected rows were dropped onto another table's row list.
  void rowsDropped(const dnstool::TableDropInfo& info);
  // Return or Escape pressed in the table.
  void keyForwarded(int key);
  // Editing left the table: the dialog focus moves on.
  void focusMove(bool previous);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // A title's width in the header's default font, with room for the bold
  // title of the sort column.
  int MeasureText(std::string_view text) const;
  void UpdateScrollBar();
  bool InSplitBand(int y) const;
  void KeyInEditMode(int key, bool shift);
  void TabStep(bool backwards);

  QFont headerFont_;  // the header's own: a font set on the table leaves it
  TableModel model_;
  TTableHeadline* header_ = nullptr;
  TTableListBox* list_ = nullptr;
  TTableListBox* upper_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  QFrame* splitLine_ = nullptr;
  int headerHeight_ = 0;
  int splitHeight_ = 0;
  bool splitDrag_ = false;
  int rowEnd_ = 0;
  int editRow_ = -1;
  int editColumn_ = 0;
  QWidget* currentEditor_ = nullptr;
  bool forwardingKey_ = false;
};

}  // namespace dnstool
