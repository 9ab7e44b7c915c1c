// A row list of a TTable: the main list or the upper pane above a split.
// Both show the table's rows (the table measures and paints them); each
// keeps its own top row and selection by entry index, and the table keeps
// the two selections equal. With TBLS_SELECT clicks select (Ctrl toggles,
// Shift extends); with TBLS_DRAGROWS a press inside the selection may drag
// the selected rows onto a row list of another table of this process,
// which accepts by answering QueryReceive() with kTableDropCode. Presses at
// the list's top three and bottom pixel rows, mouse moves and right clicks
// go on to the table (split bar, context menu); in edit mode presses and
// keys do too.
//
// Scrolling keeps a top row; only a row taller than the list is shown from
// within (TopOffset). The bar's arrows and the wheel's lines (a notch is the
// platform's wheelScrollLines; finer wheels add up to lines) move a row,
// and through a tall row a line of its text; a page step (the bar's trough,
// Page Down and Page Up) moves the list's height less a line, also into and
// through a tall row further down. The bar counts the rows' pixels, so it
// has a range, and its arrows and trough work, also when a single row
// taller than the list is all there is.
//
// GUI thread only.
#pragma once

#include <QWidget>
#include <vector>

class QScrollBar;

namespace dnstool {

class TTable;

inline constexpr char kTableDropCode = 'A';

class TTableListBox : public QWidget {
  Q_OBJECT

 public:
  TTableListBox(TTable* table, int id, uint32_t style);

  int Id() const { return id_; }
  void SetPeer(TTableListBox* peer) { peer_ = peer; }
  // "TBQueryReceive": the code a drop source needs to offer its rows here.
  char QueryReceive() const { return kTableDropCode; }

  // Entries follow the table's rows.
  void InsertEntry(int index);
  void RemoveEntry(int index);
  void ClearEntries();
  int Count() const { return static_cast<int>(selected_.size()); }

  bool IsSelected(int index) const;
  void SetSelected(int index, bool on);
  void SetAllSelected(bool on);
  int SelCount() const;
  const std::vector<char>& Selection() const { return selected_; }
  void SetSelection(const std::vector<char>& selection);

  int TopIndex() const { return top_; }
  // The last row the list may show at its top: from there its last page
  // shows every remaining row (or the last row, taller than the list).
  int MaxTopIndex() const { return maxTop_; }
  // Pixels of the top row above the list's top: only a row taller than the
  // list is shown from within.
  int TopOffset() const { return offset_; }
  // Shows `index` at the top, from its first line.
  void SetTopIndex(int index);
  // The entry's rectangle in list coordinates (empty when above the top).
  QRect EntryRect(int index) const;
  // The entry wholly visible at `p`; -1.
  int HitTest(QPoint p) const;
  int ViewportWidth() const;
  void UpdateScrollRange();

  bool Dragging() const { return dragging_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void DefaultPress(int hit, Qt::KeyboardModifiers keys);
  void SelectionChanged();
  QPoint ToTable(QPoint p) const;
  bool InEdgeRows(int y) const { return y < 3 || y > height() - 2; }
  // How far row `index` reaches below the list when shown from its top.
  int HiddenBelow(int index) const;
  // A line of a row's text: what an arrow step or a wheel line scrolls a
  // row taller than the list by.
  int TextLine() const;
  // Where the list stands: its top row and the pixels of that row above
  // the list's top (only a row taller than the list has any).
  struct Place {
    int row = 0;
    int offset = 0;
    bool operator==(const Place&) const = default;
  };
  Place LineStep(bool down) const;
  Place PageStep(bool down) const;
  // The bar's arrows and page steps (also the wheel's lines).
  void Step(int action);
  // Pixels of the rows above `row`; the bar's value for a place, and the
  // place for a value of the bar (a plain row from its top).
  int RowTop(int row) const;
  int PixelOf(Place p) const;
  Place PlaceAt(int pixel) const;
  // The bar's value to the list's place, without moving the list.
  void ShowPlaceOnBar();

  TTable* table_;
  int id_;
  uint32_t style_;
  TTableListBox* peer_ = nullptr;
  QScrollBar* vbar_;
  std::vector<char> selected_;
  int top_ = 0;
  int offset_ = 0;
  int maxTop_ = 0;         // MaxTopIndex
  bool placing_ = false;   // the bar's value is being set to the list's place
  // What the wheel turned that is not yet a whole line, in 120ths of a
  // line (a notch of 120 is the platform's wheelScrollLines lines).
  int wheelRest_ = 0;
  int caret_ = -1;
  // Click state: the last hit (-2: none found in a press inside a
  // selection), the anchor and end of the range, a deferred collapse.
  int hit_ = -1;
  int anchor_ = -1;
  int rangeEnd_ = -1;
  bool pending_ = false;
  // Drag state.
  bool armed_ = false;
  bool dragging_ = false;
  int dragCount_ = 0;
  QWidget* under_ = nullptr;
  bool accepted_ = false;
};

}  // namespace dnstool
