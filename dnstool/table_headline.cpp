/*
 * Turns mouse input on a table's column header into sorting, resizing, moving and fitting of
 * columns, and paints the header with the marks of a running drag. Hovering notes the border near
 * the pointer, a press chooses between a resize and a title press from that, moves follow the
 * drag, and the release hands the result to the table's model and resets the state. Handlers get
 * widget coordinates and add the model's scroll offset to reach column space, where Start,
 * ColumnAt and BorderAt work; painting subtracts it again.
 */
#include "dnstool/table_headline.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "dnstool/table.h"
#include "dnstool/table_model.h"

namespace dnstool {

// Handed out by reference because a right press stores a column here and SortCommand puts -1 back.
int& RememberedHeaderColumn() {
  static int column = -1;
  return column;
}

TTableHeadline::TTableHeadline(TTable* table, uint32_t style) : QWidget(table), table_(table), style_(style) {
  // Without tracking, moves arrive only while a button is held, and hovering could not set
  // overBorder_, which the next press reads.
  setMouseTracking(true);
  setAutoFillBackground(false);
}

TableModel& TTableHeadline::Model() const { return table_->Model(); }

int TTableHeadline::ColumnsLeft() const { return (style_ & TBLS_NUMBERCOLUMN) ? Model().numberWidth : 0; }

// An i past the last column gives that column's right edge; the mouse handlers pass the column
// count to get it.
int TTableHeadline::Start(int i) const {
  int s = ColumnsLeft();
  for (int k = 0; k < i && k < Model().GetColumnCount(); ++k) s += Model().Column(k)->Width;
  return s;
}

// Both ends are exclusive, so a pixel on a border belongs to no column: with widths 50 and 30
// starting at 0, 50 gives -1 and 51 to 79 give 1.
int TTableHeadline::ColumnAt(int xs) const {
  int s = ColumnsLeft();
  for (const HeadlineItem& c : Model().Columns()) {
    if (s < xs && xs < s + c.Width) return static_cast<int>(&c - Model().Columns().data());
    s += c.Width;
  }
  return -1;
}

int TTableHeadline::BorderAt(int xs) const {
  int s = ColumnsLeft();
  for (int i = 0; i < Model().GetColumnCount(); ++i) {
    int e = s + Model().Column(i)->Width;
    // The leftmost match wins where the zones of narrow columns overlap: with borders at 50 and
    // 53, 52 gives the left column.
    if (e - 2 <= xs && xs <= e + 2) return i;
    s = e;
  }
  return -1;
}

void TTableHeadline::UpdateOverflow() { Model().UpdateOverflow(table_->AvailableWidth()); }

void TTableHeadline::SortCommand(bool descending) {
  int& remembered = RememberedHeaderColumn();
  if (remembered < 0) return;
  Model().descending = descending;
  Model().sortColumn = remembered;
  // The column is used up, so a second command without a new right click returns early.
  remembered = -1;
  table_->Refresh();
}

void TTableHeadline::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const int top = 0, bottom = height() - 1, R = width() - 3;
  p.fillRect(rect(), pal.button());
  QFont plain = font();
  QFont bold = plain;
  bold.setBold(true);
  const TableModel& m = Model();
  int L = ColumnsLeft();
  // x stays one pixel left of the next title. With no number column, a scroll of 10 and a width of
  // 50, it starts at -11, the title spans -10 to 39 and the next begins at 40.
  int x = L - m.scrollOffset - 1;
  // Captures x by reference for the bottom edge, so it must be called before x advances to b.
  auto raised = [&](int a, int b) {
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(a, bottom - 1, a, top);
    p.drawLine(a, top, b, top);
    p.setPen(Qt::black);
    p.drawLine(b, top, b, bottom);
    p.drawLine(b, bottom, x, bottom);
  };
  for (int i = 0; i < m.GetColumnCount(); ++i) {
    const HeadlineItem& c = *m.Column(i);
    int a = x + 1, b = x + c.Width;
    bool down = (style_ & TBLS_SORTHEADER) && pressed_ && !moving_ && !resizing_ && a < pointerX_ && pointerX_ < b;
    QRect title;
    if (down) {
      p.setPen(Qt::black);
      p.drawLine(a, bottom, a, top);
      p.drawLine(a, top, b, top);
      title = QRect(QPoint(x + 7, top), QPoint(std::min(b - 2, R - 2), bottom));
    } else {
      raised(a, b);
      title = QRect(QPoint(x + 5, top), QPoint(std::min(b - 4, R - 2), bottom));
    }
    p.setFont(i == m.sortColumn ? bold : plain);
    p.setPen(pal.color(QPalette::ButtonText));
    int align = c.TitleAlign == kAlignCenter ? Qt::AlignHCenter : c.TitleAlign == kAlignRight ? Qt::AlignRight : Qt::AlignLeft;
    p.drawText(title, align | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromLatin1(c.Title));
    x = b;
  }
  if (x + 1 < R) raised(x + 1, R);
  // Painted after the titles to cover those scrolled beneath it.
  if (style_ & TBLS_NUMBERCOLUMN) {
    int w = m.numberWidth;
    p.fillRect(QRect(0, top, w, height()), pal.button());
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(0, bottom - 1, 0, top);
    p.drawLine(0, top, w - 1, top);
    p.setPen(Qt::black);
    p.drawLine(w - 1, top, w - 1, bottom);
    p.drawLine(w - 1, bottom, 0, bottom);
  }
  // The drags' marks: the resize line, the moved column's ghost and where
  // it would land.
  if (resizing_ && pointerX_ >= 0) {
    p.setPen(Qt::black);
    p.drawLine(pointerX_, top, pointerX_, bottom);
  }
  if (moving_ && pressedColumn_ >= 0) {
    p.setPen(QPen(Qt::black, 1, Qt::DotLine));
    p.drawRect(ghostX_ - grab_, top, m.Column(pressedColumn_)->Width, bottom);
    if (insertX_ >= 0) p.fillRect(insertX_, top, 2, height(), Qt::black);
  }
}

void TTableHeadline::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // A right press outside the titles stores -1, which turns the next SortCommand into a no-op.
    if (style_ & TBLS_SORTHEADER) RememberedHeaderColumn() = ColumnAt(event->position().toPoint().x() + Model().scrollOffset);
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  int x = event->position().toPoint().x();
  int xs = x + Model().scrollOffset;
  // The extra 3 pixels let the last column's border be grabbed from its right side too.
  int end = Start(Model().GetColumnCount()) - Model().scrollOffset + 3;
  if (x < ColumnsLeft() || x > end) return;
  pressed_ = true;
  pointerX_ = x;
  // The border fields come from the last move event, not from this press.
  if (overBorder_ && (style_ & TBLS_SIZECOLUMNS)) {
    resizing_ = true;
    resizedColumn_ = borderColumn_;
    resizedLeft_ = borderLeft_;
    grabMouse();
    auto* tip = new QLabel(this, Qt::ToolTip);
    tip->setObjectName(QStringLiteral("ColumnTip"));
    tip->setAutoFillBackground(true);
    QPalette pal = tip->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 128));
    tip->setPalette(pal);
    tip->setFrameShape(QFrame::Box);
    tip->setAlignment(Qt::AlignCenter);
    tip->show();
    tip_ = tip;
  } else {
    pressedColumn_ = ColumnAt(xs);
    // The press's distance into the title: 30 for a column starting at 100 pressed at 130, so with
    // the pointer at 180 the ghost starts at 150.
    grab_ = pressedColumn_ >= 0 ? xs - Start(pressedColumn_) : -1;
  }
  update();
}

void TTableHeadline::mouseMoveEvent(QMouseEvent* event) {
  int x = event->position().toPoint().x();
  int xs = x + Model().scrollOffset;
  pointerX_ = x;
  if (resizing_) {
    // The column never gets narrower than nothing.
    if (xs < resizedLeft_) pointerX_ = x = resizedLeft_ - Model().scrollOffset, xs = resizedLeft_;
    setCursor(Qt::SplitHCursor);
    if (auto* tip = static_cast<QLabel*>(tip_)) {
      tip->setText(QString::number(xs - resizedLeft_));
      QSize size = tip->fontMetrics().size(Qt::TextSingleLine, tip->text()) + QSize(8, 4);
      tip->setGeometry(QRect(mapToGlobal(QPoint(x, -20)), size));
    }
    update();
    return;
  }
  if (moving_) {
    ghostX_ = x;
    update();
  }
  overBorder_ = false;
  insertX_ = -1;
  int s = ColumnsLeft();
  for (int i = 0; i < Model().GetColumnCount(); ++i) {
    int e = s + Model().Column(i)->Width;
    if (s < xs && xs < e) insertX_ = s - Model().scrollOffset;
    // A running move skips this test, so the loop is not cut short and insertX_ gets the left edge
    // of the column under the pointer.
    if (e - 2 <= xs && xs <= e + 2 && !moving_) {
      overBorder_ = true;
      borderColumn_ = i;
      borderLeft_ = s;
      break;
    }
    s = e;
  }
  int lastEnd = Start(Model().GetColumnCount()) - Model().scrollOffset;
  if (lastEnd < x) insertX_ = lastEnd;
  // -1 means no mark; a target column partly scrolled out gets its mark at the widget's left edge.
  if (insertX_ != -1 && insertX_ < 0) insertX_ = 0;
  if (overBorder_ && (style_ & TBLS_SIZECOLUMNS)) {
    setCursor(Qt::SplitHCursor);
  } else if (pressed_ && (style_ & TBLS_MOVECOLUMNS) && pressedColumn_ >= 0) {
    if (!moving_) {
      moving_ = true;
      ghostX_ = x;
      grabMouse();
    }
    setCursor(Qt::SizeHorCursor);
  } else if (Model().numberWidth < x && x < lastEnd && (style_ & TBLS_SORTHEADER)) {
    setCursor(Qt::PointingHandCursor);
  } else {
    setCursor(Qt::ArrowCursor);
  }
}

void TTableHeadline::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  int x = event->position().toPoint().x();
  int xs = x + Model().scrollOffset;
  bool changed = false;
  if (resizing_) {
    // The width is taken in column space: a left edge of 100, a scroll of 20 and a release at 200
    // give 120.
    if (HeadlineItem* c = Model().Column(resizedColumn_)) c->Width = std::max(0, xs - resizedLeft_);
    // Lets the resize pass the refresh test below.
    overBorder_ = false;
    changed = true;
  }
  if (pressed_) {
    int target = -1;
    int s = ColumnsLeft();
    for (int i = 0; i < Model().GetColumnCount(); ++i) {
      int e = s + Model().Column(i)->Width;
      if (s < xs && xs < e && !resizing_) {
        // With sorting on, a release over the pressed column sorts by it even after a drag; target
        // stays -1, so nothing is moved.
        if (i == pressedColumn_ && (style_ & TBLS_SORTHEADER))
          Model().sortColumn = i;
        else
          target = i;
      }
      s = e;
    }
    if (xs >= s) target = Model().GetColumnCount();
    if (moving_ && target >= 0) {
      Model().MoveColumn(pressedColumn_, target);
      changed = true;
    }
  }
  releaseMouse();
  setCursor(Qt::ArrowCursor);
  delete tip_;
  tip_ = nullptr;
  UpdateOverflow();
  // Worked out before the flags it reads are reset.
  bool refresh = !overBorder_ && pressed_ && (changed || (style_ & TBLS_SORTHEADER));
  pressed_ = resizing_ = moving_ = false;
  pressedColumn_ = resizedColumn_ = -1;
  grab_ = -1;
  insertX_ = -1;
  ghostX_ = 0;
  update();
  if (refresh) table_->Refresh();
}

// Qt sends this in place of the second press, so pressed_ stays false and the release that follows
// neither sorts nor refreshes.
void TTableHeadline::mouseDoubleClickEvent(QMouseEvent* event) {
  if (!(style_ & TBLS_OPTIMALWIDTH) || event->button() != Qt::LeftButton) return;
  int x = event->position().toPoint().x();
  if (x < ColumnsLeft()) {
    table_->FitColumns(-1, false);
    return;
  }
  int border = BorderAt(x + Model().scrollOffset);
  if (border >= 0) table_->FitColumns(border, false);
}

}  // namespace dnstool
