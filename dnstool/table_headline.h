// The column header of a TTable: paints the titles as raised buttons (the
// sort column's in bold) and lets the user resize a column by dragging the
// right border of its title, move it by dragging the title, sort by
// clicking it, and fit it by double-clicking its border. The columns
// themselves live in the table's model; a change ends with Refresh() on the
// table (which sorts by a changed sort column, lays out and repaints).
//
// GUI thread only.
#pragma once

#include <QWidget>

namespace dnstool {

class TTable;
class TableModel;

class TTableHeadline : public QWidget {
  Q_OBJECT

 public:
  TTableHeadline(TTable* table, uint32_t style);

  void setStyle(uint32_t style) { style_ = style; }
  // The x where the columns start (after the line-number column).
  int ColumnsLeft() const;
  // The column whose title spans x (header coordinates, scroll applied);
  // -1 none.
  int ColumnAt(int x) const;
  // The column whose right border lies within 2 pixels of x; -1 none.
  int BorderAt(int x) const;

  // Sort ascending/descending by the column last right-clicked on a header.
  void SortCommand(bool descending);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  TableModel& Model() const;
  int Start(int i) const;  // s(i) in column space
  void UpdateOverflow();

  TTable* table_;
  uint32_t style_;
  bool pressed_ = false;
  int pressedColumn_ = -1;
  int grab_ = -1;
  int pointerX_ = -1;
  bool resizing_ = false;
  int resizedColumn_ = -1;
  int resizedLeft_ = 0;
  bool overBorder_ = false;
  int borderColumn_ = -1;
  int borderLeft_ = 0;
  bool moving_ = false;
  int ghostX_ = 0;
  int insertX_ = -1;
  QWidget* tip_ = nullptr;
};

// The column under the last right click on any header (-1 none): one value
// for the process, as the sort commands that use it may come from any menu.
int& RememberedHeaderColumn();

}  // namespace dnstool
