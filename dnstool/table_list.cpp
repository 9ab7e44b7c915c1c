#include "dnstool/table_list.h"

#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>
#include <utility>

#include "dnstool/table.h"
#include "dnstool/table_headline.h"

namespace dnstool {
namespace {

// The row list a widget belongs to (itself or an editor placed on it).
TTableListBox* RowListOf(QWidget* w) {
  for (; w != nullptr; w = w->parentWidget())
    if (auto* list = qobject_cast<TTableListBox*>(w)) return list;
  return nullptr;
}

}  // namespace

TTableListBox::TTableListBox(TTable* table, int id, uint32_t style)
    : QWidget(table), table_(table), id_(id), style_(style), vbar_(new QScrollBar(Qt::Vertical, this)) {
  setObjectName(id == IDC_TBL_LIST ? QStringLiteral("TableList") : QStringLiteral("TableUpperList"));
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  vbar_->setRange(0, 0);
  connect(vbar_, &QScrollBar::actionTriggered, this, [this](int action) { Step(action); });
  // A move of the thumb shows the row under it from its first line, and a
  // row taller than the list from the line under it; a step (Step) has
  // placed the list before the bar's value follows it.
  connect(vbar_, &QScrollBar::valueChanged, this, [this](int v) {
    if (placing_) return;
    const Place to = PlaceAt(v);
    if (to == Place{top_, offset_}) return;
    top_ = to.row;
    offset_ = to.offset;
    update();
  });
}

int TTableListBox::RowTop(int row) const {
  int y = 0;
  for (int i = 0; i < row && i < Count(); ++i) y += table_->RowHeight(i);
  return y;
}

int TTableListBox::PixelOf(Place p) const { return RowTop(p.row) + p.offset; }

TTableListBox::Place TTableListBox::PlaceAt(int pixel) const {
  int row = 0;
  for (int y = 0; row < maxTop_; ++row) {
    const int h = table_->RowHeight(row);
    if (pixel < y + h) return {row, std::clamp(pixel - y, 0, HiddenBelow(row))};
    y += h;
  }
  return {maxTop_, std::clamp(pixel - RowTop(maxTop_), 0, HiddenBelow(maxTop_))};
}

void TTableListBox::ShowPlaceOnBar() {
  placing_ = true;
  vbar_->setValue(PixelOf({top_, offset_}));
  placing_ = false;
}

int TTableListBox::HiddenBelow(int index) const {
  return index >= 0 && index < Count() ? std::max(0, table_->RowHeight(index) - height()) : 0;
}

int TTableListBox::TextLine() const { return std::max(1, QFontMetrics(table_->font()).height()); }

// A line step moves a row, and through a row taller than the list a line
// of its text: such a row is entered from below at its end.
TTableListBox::Place TTableListBox::LineStep(bool down) const {
  if (down) {
    if (const int hidden = HiddenBelow(top_); offset_ < hidden) return {top_, std::min(hidden, offset_ + TextLine())};
    return top_ < maxTop_ ? Place{top_ + 1, 0} : Place{top_, offset_};
  }
  if (offset_ > 0) return {top_, std::max(0, offset_ - TextLine())};
  return top_ > 0 ? Place{top_ - 1, HiddenBelow(top_ - 1)} : Place{0, 0};
}

// A page step moves the list by its height less a line, which stays in
// view, wherever a tall row stands: the place a page away is found row by
// row, and a row taller than the list is shown from within. A plain row
// cut there is shown whole (down: at the top; up: the next one at the
// top), so nothing between the two pages is passed over.
TTableListBox::Place TTableListBox::PageStep(bool down) const {
  const Place here{top_, offset_};
  if (Count() == 0) return here;
  const int page = std::max(TextLine(), height() - TextLine());
  int row = top_;
  if (down) {
    int at = offset_ + page;  // from the top of `row`
    while (row < Count() - 1 && at >= table_->RowHeight(row)) at -= table_->RowHeight(row++);
    Place to{row, 0};
    if (HiddenBelow(row) > 0) to.offset = std::min(at, HiddenBelow(row));
    if (to == here || (to.row == top_ && HiddenBelow(row) == 0)) to = {row + 1, 0};  // the end of this row is in view
    // Past the last page: the last page, unless the list is there already.
    if (to.row > maxTop_) return top_ >= maxTop_ ? here : Place{maxTop_, 0};
    return to;
  }
  int at = offset_ - page;
  while (at < 0 && row > 0) at += table_->RowHeight(--row);
  if (at <= 0) return {row, 0};
  if (HiddenBelow(row) >= at) return {row, at};
  // A page up ends within a row that cannot be shown from there: the rows
  // after it are shown from the top, or - when those are the top already -
  // the row itself, its end at the list's bottom.
  if (row + 1 < top_ || (row + 1 == top_ && offset_ > 0)) return {row + 1, 0};
  return {row, HiddenBelow(row)};
}

void TTableListBox::Step(int action) {
  Place to;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: to = LineStep(true); break;
    case QAbstractSlider::SliderSingleStepSub: to = LineStep(false); break;
    case QAbstractSlider::SliderPageStepAdd: to = PageStep(true); break;
    case QAbstractSlider::SliderPageStepSub: to = PageStep(false); break;
    default: return;  // the thumb, the ends: a row from its first line
  }
  top_ = to.row;
  offset_ = to.offset;
  placing_ = true;
  vbar_->setSliderPosition(PixelOf(to));  // the bar's value follows once the action is done
  placing_ = false;
  update();
}

void TTableListBox::InsertEntry(int index) {
  index = std::clamp(index, 0, Count());
  selected_.insert(selected_.begin() + index, 0);
  UpdateScrollRange();
  update();
}

void TTableListBox::RemoveEntry(int index) {
  if (index < 0 || index >= Count()) return;
  selected_.erase(selected_.begin() + index);
  if (caret_ >= Count()) caret_ = Count() - 1;
  UpdateScrollRange();
  update();
}

void TTableListBox::ClearEntries() {
  selected_.clear();
  top_ = offset_ = 0;
  caret_ = hit_ = anchor_ = rangeEnd_ = -1;
  pending_ = false;
  UpdateScrollRange();
  update();
}

bool TTableListBox::IsSelected(int index) const { return index >= 0 && index < Count() && selected_[index]; }

void TTableListBox::SetSelected(int index, bool on) {
  if (index < 0 || index >= Count()) return;
  selected_[index] = on;
  update();
}

void TTableListBox::SetAllSelected(bool on) {
  std::fill(selected_.begin(), selected_.end(), on);
  update();
}

int TTableListBox::SelCount() const { return static_cast<int>(std::count(selected_.begin(), selected_.end(), 1)); }

void TTableListBox::SetSelection(const std::vector<char>& selection) {
  if (selection.size() == selected_.size()) selected_ = selection;
  update();
}

int TTableListBox::ViewportWidth() const { return width() - vbar_->sizeHint().width(); }

void TTableListBox::SetTopIndex(int index) {
  UpdateScrollRange();
  top_ = std::clamp(index, 0, maxTop_);
  offset_ = 0;
  ShowPlaceOnBar();
  update();
}

void TTableListBox::UpdateScrollRange() {
  // The last page is a full one: the top goes no further than the first row
  // from which every following row still fits, and never past the last
  // row (a last row taller than the list is scrolled through instead).
  int maxTop = Count();
  for (int y = height(); maxTop > 0;) {
    y -= table_->RowHeight(maxTop - 1);
    if (y < 0) break;
    --maxTop;
  }
  maxTop_ = std::clamp(maxTop, 0, std::max(0, Count() - 1));
  // The bar counts pixels of the rows: its arrows and trough also move
  // through a row taller than the list, the only row there may be.
  placing_ = true;
  vbar_->setRange(0, PixelOf({maxTop_, HiddenBelow(maxTop_)}));
  vbar_->setSingleStep(TextLine());
  vbar_->setPageStep(std::max(1, height()));
  placing_ = false;
  if (top_ > maxTop_) top_ = maxTop_, offset_ = 0;
  offset_ = std::min(offset_, HiddenBelow(top_));
  ShowPlaceOnBar();
}

QRect TTableListBox::EntryRect(int index) const {
  if (index < top_ || index >= Count()) return QRect();
  int y = -offset_;
  for (int i = top_; i < index; ++i) {
    y += table_->RowHeight(i);
    if (y > height()) break;
  }
  return QRect(0, y, ViewportWidth(), table_->RowHeight(index));
}

int TTableListBox::HitTest(QPoint p) const {
  int y = -offset_;
  for (int i = top_; i < Count(); ++i) {
    QRect r(0, y, ViewportWidth(), table_->RowHeight(i));
    // Only partly visible; a row taller than the list, never wholly in
    // view, is hit where it shows.
    if (r.height() > height()) return r.contains(p) && p.y() >= 0 && p.y() < height() ? i : -1;
    if (r.bottom() >= height() || r.top() < 0) break;
    if (r.contains(p)) return i;
    y += r.height();
  }
  return -1;
}

QPoint TTableListBox::ToTable(QPoint p) const { return mapTo(table_, p); }

void TTableListBox::paintEvent(QPaintEvent*) {
  QPainter p(this);
  int vw = ViewportWidth();
  p.fillRect(rect(), palette().base());
  int y = -offset_;
  for (int i = top_; i < Count() && y < height(); ++i) {
    int h = table_->RowHeight(i);
    table_->PaintRow(p, QRect(0, y, vw, h), i, selected_[i]);
    y += h;
  }
  if (style_ & TBLS_SPLIT) {
    p.setPen(palette().color(QPalette::Dark));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TTableListBox::resizeEvent(QResizeEvent*) {
  int w = vbar_->sizeHint().width();
  vbar_->setGeometry(width() - w, 0, w, height());
  UpdateScrollRange();
}

void TTableListBox::SelectionChanged() {
  if (peer_) peer_->SetSelection(selected_);
  update();
  table_->ListNotify(id_, LBN_SELCHANGE);
}

// The list box's own click handling: extended selection.
void TTableListBox::DefaultPress(int hit, Qt::KeyboardModifiers keys) {
  if (hit < 0) return;
  if (keys & Qt::ControlModifier) {
    selected_[hit] = !selected_[hit];
  } else if ((keys & Qt::ShiftModifier) && caret_ >= 0) {
    std::fill(selected_.begin(), selected_.end(), 0);
    for (int i = std::min(caret_, hit); i <= std::max(caret_, hit); ++i) selected_[i] = 1;
    SelectionChanged();
    return;
  } else {
    std::fill(selected_.begin(), selected_.end(), 0);
    selected_[hit] = 1;
  }
  caret_ = hit;
  SelectionChanged();
}

void TTableListBox::mousePressEvent(QMouseEvent* event) {
  QPoint pos = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    if (SelCount() == 0 && (style_ & TBLS_SELECT)) DefaultPress(HitTest(pos), Qt::NoModifier);
    table_->OpenContextMenu(ToTable(pos));
    return;
  }
  if (event->button() != Qt::LeftButton) return;
  if (InEdgeRows(pos.y())) {
    table_->SplitPress(ToTable(pos));
    return;
  }
  Qt::KeyboardModifiers keys = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier);
  if (style_ & TBLS_SELECT) {
    if (!(style_ & TBLS_DRAGROWS)) {
      DefaultPress(HitTest(pos), keys);
    } else if (keys == Qt::NoModifier) {
      if (SelCount() == 0) {
        anchor_ = rangeEnd_ = -1;
        hit_ = HitTest(pos);
        DefaultPress(hit_, keys);
        anchor_ = hit_;
        rangeEnd_ = -1;
      } else {
        hit_ = -2;
        int h = HitTest(pos);
        if (h >= 0) hit_ = h;
        if (anchor_ < 0 || rangeEnd_ < 0) anchor_ = rangeEnd_ = hit_;
        int lo = std::min(anchor_, rangeEnd_), hi = std::max(anchor_, rangeEnd_);
        if (IsSelected(hit_) && lo <= hit_ && hit_ <= hi) {
          pending_ = true;  // a drag of the selection may follow
        } else if (IsSelected(hit_)) {
          pending_ = true;
        } else {
          DefaultPress(h, keys);
          anchor_ = h;
          rangeEnd_ = -1;
        }
      }
    } else {
      DefaultPress(HitTest(pos), keys);
      int h = HitTest(pos);
      if (anchor_ < 0 && rangeEnd_ < 0) {
        anchor_ = h;
      } else if (anchor_ >= 0 && rangeEnd_ < 0) {
        rangeEnd_ = h;
      } else if (anchor_ < 0) {
        rangeEnd_ = anchor_;
        anchor_ = h;
      } else {
        rangeEnd_ = h;
      }
    }
  }
  if (style_ & TBLS_EDIT)
    table_->BeginRowEdit(ToTable(pos), true);
  else if (style_ & TBLS_DRAGROWS)
    armed_ = true;
}

void TTableListBox::mouseMoveEvent(QMouseEvent* event) {
  QPoint pos = event->position().toPoint();
  if (!(style_ & TBLS_EDIT)) {
    if (armed_ && !dragging_ && (event->buttons() & Qt::LeftButton)) {
      dragging_ = true;
      pending_ = false;
      grabMouse();
      dragCount_ = SelCount();
    }
    if (dragging_) {
      QPoint global = event->globalPosition().toPoint();
      under_ = QApplication::widgetAt(global);
      TTableListBox* receiver = RowListOf(under_);
      accepted_ = dragCount_ > 0;
      // Only row lists of this process's tables take rows; the source list
      // itself shows the cursor but takes nothing.
      if (receiver != this) accepted_ = accepted_ && receiver != nullptr && receiver->QueryReceive() == kTableDropCode;
      setCursor(!accepted_ ? Qt::ForbiddenCursor : dragCount_ > 1 ? Qt::DragCopyCursor : Qt::DragMoveCursor);
      return;
    }
  } else {
    // An I-beam over the columns that have an editor.
    const TableModel& m = table_->Model();
    int x = (m.style() & TBLS_NUMBERCOLUMN) ? m.numberWidth + 1 : 0;
    bool editable = false;
    for (const HeadlineItem& c : m.Columns()) {
      if (pos.x() >= x && pos.x() < x + c.Width) {
        editable = c.Editor != nullptr;
        break;
      }
      x += c.Width;
    }
    setCursor(editable ? Qt::IBeamCursor : Qt::ArrowCursor);
  }
  table_->SplitMove(ToTable(pos));
}

void TTableListBox::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  QPoint pos = event->position().toPoint();
  if (dragging_) {
    TTableListBox* receiver = RowListOf(under_);
    if (accepted_ && receiver != nullptr && receiver != this) {
      table_->DropRows(TableDropInfo{this, receiver, dragCount_});
      SetAllSelected(false);
      SelectionChanged();
    }
  } else if (InEdgeRows(pos.y()) || table_->SplitDragging()) {
    table_->SplitRelease(ToTable(pos));
  } else if ((style_ & TBLS_SELECT) && pending_) {
    if (hit_ >= 0) {
      SetAllSelected(false);
      selected_[hit_] = 1;
      caret_ = hit_;
    }
    pending_ = false;
    SelectionChanged();
  }
  accepted_ = armed_ = dragging_ = false;
  pending_ = false;
  under_ = nullptr;
  releaseMouse();
  setCursor(Qt::ArrowCursor);
}

void TTableListBox::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && HitTest(event->position().toPoint()) >= 0)
    table_->ListNotify(id_, LBN_DBLCLK);
  mousePressEvent(event);
}

void TTableListBox::wheelEvent(QWheelEvent* event) {
  // A notch is the platform's number of lines, each a click on the bar's
  // arrow (a row, or a line of a tall row); a wheel that turns in smaller
  // steps (a touchpad, a fine wheel) scrolls once its steps make a line.
  const int delta = event->angleDelta().y();
  if ((delta > 0 && wheelRest_ < 0) || (delta < 0 && wheelRest_ > 0)) wheelRest_ = 0;  // turned back
  wheelRest_ += delta * QApplication::wheelScrollLines();
  const int lines = wheelRest_ / QWheelEvent::DefaultDeltasPerStep;
  wheelRest_ -= lines * QWheelEvent::DefaultDeltasPerStep;
  const bool down = lines < 0;
  for (int i = 0; i < std::abs(lines); ++i) {
    // Out of a tall row downwards, or into one upwards, a line moves the
    // list by its height at once: only a notch's first line does that, and
    // it is the notch's last, so what is in view before and after it shows.
    const Place to = LineStep(down);
    const bool jump = to.row != top_ && HiddenBelow(down ? top_ : to.row) > 0;
    if (jump && i > 0) break;
    vbar_->triggerAction(down ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
    if (jump) break;
  }
  event->accept();
}

void TTableListBox::keyPressEvent(QKeyEvent* event) {
  if (style_ & TBLS_EDIT) {
    table_->HandleKey(event);
    return;
  }
  int key = event->key();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    table_->HandleKey(event);
    return;
  }
  // A page, as the bar's trough gives it, also through a tall row.
  if (key == Qt::Key_PageDown || key == Qt::Key_PageUp) {
    vbar_->triggerAction(key == Qt::Key_PageDown ? QAbstractSlider::SliderPageStepAdd
                                                 : QAbstractSlider::SliderPageStepSub);
    return;
  }
  int next = caret_;
  if (key == Qt::Key_Up) next = std::max(0, caret_ - 1);
  else if (key == Qt::Key_Down) next = std::min(Count() - 1, caret_ + 1);
  else if (key == Qt::Key_Home) next = 0;
  else if (key == Qt::Key_End) next = Count() - 1;
  else return QWidget::keyPressEvent(event);
  if (next < 0 || !(style_ & TBLS_SELECT)) return;
  DefaultPress(next, event->modifiers() & Qt::ShiftModifier);
  if (next < top_) SetTopIndex(next);
  else if (HitTest(EntryRect(next).center()) < 0) SetTopIndex(top_ + 1);
}

bool TTableListBox::event(QEvent* event) {
  // Tab in edit mode steps through the cells instead of the dialog's focus chain.
  if (event->type() == QEvent::KeyPress && (style_ & TBLS_EDIT)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      table_->HandleKey(key);
      return true;
    }
  }
  return QWidget::event(event);
}

}  // namespace dnstool
