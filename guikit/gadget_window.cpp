/*
 * Lays out, paints and feeds mouse events to a list of window-less gadgets held by one widget.
 * LayoutSession gives the gadgets their bounds, and painting and hit testing both rely on those
 * bounds. Mouse handling runs on three pieces of state: the gadget under the pointer, the gadget
 * that captured the pointer, and a flag for a drag begun outside the enabled gadgets. Commands and
 * hints are not handled here but passed to the nearest parent widget that is a command target.
 */
#include "guikit/gadget_window.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStatusTipEvent>
#include <algorithm>

namespace guikit {

// Four colours come from the Active group whatever the window's state, so gadgets look the same
// when the window loses focus; only the grey text is taken from the Disabled group.
ASysColors ASysColors::From(const QPalette& palette) {
  return {palette.color(QPalette::Active, QPalette::Button), palette.color(QPalette::Active, QPalette::Light),
          palette.color(QPalette::Active, QPalette::Dark), palette.color(QPalette::Active, QPalette::ButtonText),
          palette.color(QPalette::Disabled, QPalette::ButtonText)};
}

// Empty and negative sizes are skipped; the inner lines of DrawEtchedEdge get them when the
// rectangle is two pixels or less across.
void FillLine(QPainter& p, int x, int y, int w, int h, const QColor& color) {
  if (w > 0 && h > 0) p.fillRect(QRect(x, y, w, h), color);
}

void DrawEtchedEdge(QPainter& p, const QRect& r, int sides, const ASysColors& c) {
  // `rt` and `b` lie one past the last pixel: x 0 and width 10 give rt 10, so the outer right line
  // is at 9. Sides drawn later win shared corners, so the top line is last and takes both top
  // corners.
  const int l = r.x(), t = r.y(), rt = r.x() + r.width(), b = r.y() + r.height();
  // The outer line is sunken (shadow above and left, highlight below and
  // right), the inner one raised (the other way round).
  if (sides & SideLeft) {
    FillLine(p, l, t, 1, b - t, c.shadow);
    FillLine(p, l + 1, t + 1, 1, b - t - 2, c.highlight);
  }
  if (sides & SideRight) {
    FillLine(p, rt - 1, t, 1, b - t, c.highlight);
    FillLine(p, rt - 2, t + 1, 1, b - t - 2, c.shadow);
  }
  if (sides & SideBottom) {
    FillLine(p, l, b - 1, rt - l, 1, c.highlight);
    FillLine(p, l + 1, b - 2, rt - l - 2, 1, c.shadow);
  }
  if (sides & SideTop) {
    FillLine(p, l, t, rt - l, 1, c.shadow);
    FillLine(p, l + 1, t + 1, rt - l - 2, 1, c.highlight);
  }
}

// --- AGadget

AGadget::AGadget(int id) : id_(id) {}

// Taking itself out of the window keeps the window's list and its hot and captured pointers from
// dangling.
AGadget::~AGadget() {
  if (window_ != nullptr) window_->Remove(this);
}

// Bounds of 20 by 16 with borders of 2 give the rectangle at (2, 2) sized 16 by 12.
QRect AGadget::GetInnerRect() const {
  return QRect(0, 0, bounds_.width(), bounds_.height()).adjusted(borders_, borders_, -borders_, -borders_);
}

// An unchanged state returns early, so repeated enabling passes cause no repaint.
void AGadget::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

void AGadget::GetDesiredSize(QSize& size) { size = QSize(2 * borders_, 2 * borders_); }

void AGadget::Paint(QPainter&) {}
// Id 0 in MouseLeave stands for no hint and clears the text. Overrides that skip these base
// versions lose the hints of EnterHints mode.
void AGadget::MouseEnter(const QPoint&) {
  if (window_ != nullptr && window_->GetHintMode() == AGadgetWindow::EnterHints) window_->ShowHint(id_);
}
void AGadget::MouseLeave(const QPoint&) {
  if (window_ != nullptr && window_->GetHintMode() == AGadgetWindow::EnterHints) window_->ShowHint(0);
}
void AGadget::LButtonDown(const QPoint&) {}
void AGadget::LButtonUp(const QPoint&) {}
void AGadget::MouseMove(const QPoint&) {}

void AGadget::Invalidate() const {
  if (window_ != nullptr) window_->update(bounds_);
}

ASysColors AGadget::Colors() const {
  return ASysColors::From(window_ != nullptr ? window_->palette() : QApplication::palette());
}

// --- AControlGadget

AControlGadget::AControlGadget(QWidget* control, const QSize& size) : control_(control), size_(size) {}

// QSize counts as empty when either side is zero or less, so a size with only a width set falls
// back to the size hint for both.
void AControlGadget::GetDesiredSize(QSize& size) { size = size_.isEmpty() ? control_->sizeHint() : size_; }

void AControlGadget::SetBounds(const QRect& bounds) {
  AGadget::SetBounds(bounds);
  control_->setGeometry(bounds);
}

// --- AGadgetWindow

AGadgetWindow::AGadgetWindow(QWidget* parent, TileDirection direction, const QFont* font)
    : QWidget(parent), direction_(direction) {
  if (font != nullptr) setFont(*font);
  // Without tracking, Qt reports moves only while a button is held, and Track would never see the
  // pointer hovering.
  setMouseTracking(true);
  // paintEvent fills the whole rectangle itself, so Qt need not do it first.
  setAutoFillBackground(false);
}

AGadgetWindow::~AGadgetWindow() {
  std::vector<AGadget*> gadgets;
  // The list is emptied and each back pointer cleared before the delete; otherwise the gadget's
  // destructor would call Remove on a window being destroyed.
  gadgets.swap(gadgets_);
  for (AGadget* g : gadgets) {
    g->window_ = nullptr;
    delete g;
  }
}

// The gadget must not be null or belong to a window already, as its back pointer is simply
// overwritten.
void AGadgetWindow::Insert(AGadget* gadget) {
  gadget->window_ = this;
  gadgets_.push_back(gadget);
}

// Returns null for a gadget that is not in this window. The others keep their places until the
// next LayoutSession.
AGadget* AGadgetWindow::Remove(AGadget* gadget) {
  auto it = std::find(gadgets_.begin(), gadgets_.end(), gadget);
  if (it == gadgets_.end()) return nullptr;
  gadgets_.erase(it);
  // The gadget may be deleted next, so no pointer to it may stay; it gets no MouseLeave.
  if (hot_ == gadget) hot_ = nullptr;
  if (captured_ == gadget) captured_ = nullptr;
  gadget->window_ = nullptr;
  update();
  return gadget;
}

AGadget* AGadgetWindow::GadgetFromPoint(const QPoint& point) const {
  for (AGadget* g : gadgets_)
    if (g->GetBounds().contains(point)) return g;
  return nullptr;
}

AGadget* AGadgetWindow::GadgetWithId(int id) const {
  for (AGadget* g : gadgets_)
    if (g->GetId() == id) return g;
  return nullptr;
}

QSize AGadgetWindow::DesiredSize() const {
  int right = margins_.left(), bottom = margins_.top();
  for (AGadget* g : gadgets_) {
    // QRect::right() is the last pixel inside, hence the + 1. The left and top margins are already
    // part of the gadgets' positions, so only the right and bottom ones are added.
    right = std::max(right, g->GetBounds().right() + 1);
    bottom = std::max(bottom, g->GetBounds().bottom() + 1);
  }
  return QSize(right + margins_.right(), bottom + margins_.bottom());
}

void AGadgetWindow::LayoutSession() {
  // Every gadget gets its desired length along the bar and the line's full
  // depth across it, so separators centre their lines on the buttons. A
  // gadget that would cross the wrap length starts a new line.
  const bool vertical = direction_ == Vertical;
  // A first pass collects the sizes, because the depth given to each gadget is the largest of all
  // and must be known before any is placed. Rectangular is tiled like Horizontal.
  std::vector<QSize> sizes;
  int across = 0;
  for (AGadget* g : gadgets_) {
    QSize s = g->GetBounds().size();
    g->GetDesiredSize(s);
    sizes.push_back(s);
    across = std::max(across, vertical ? s.width() : s.height());
  }
  const int start = vertical ? margins_.top() : margins_.left();
  const int end = vertical ? margins_.bottom() : margins_.right();
  int pos = start;
  int line = vertical ? margins_.left() : margins_.top();
  for (size_t i = 0; i < gadgets_.size(); ++i) {
    const int length = vertical ? sizes[i].height() : sizes[i].width();
    // `pos > start` keeps a gadget longer than the wrap length on a line of its own instead of
    // wrapping forever. With zero margins, a wrap length of 100 and three gadgets of 40, the third
    // would end at 120 and starts the second line.
    if (wrapLength_ > 0 && pos > start && pos + length + end > wrapLength_) {
      pos = start;
      line += across;
    }
    if (vertical)
      gadgets_[i]->SetBounds(QRect(line, pos, across, length));
    else
      gadgets_[i]->SetBounds(QRect(pos, line, length, across));
    pos += length;
  }
  resize(DesiredSize());
  // Bounds can change while the total size does not, and then resize alone would not repaint.
  update();
}

void AGadgetWindow::CommandEnable() {
  for (AGadget* g : gadgets_) g->CommandEnable();
}

void AGadgetWindow::ShowHint(int id) {
  QString text = id != 0 ? CommandHint(id) : QString();
  setStatusTip(text);
  QStatusTipEvent tip(text);
  // The tip travels up to the main window's status bar; a floating bar's
  // window is not inside the main window, so it is handed over directly.
  for (QWidget* w = this; w != nullptr; w = w->parentWidget()) {
    if (w->isWindow() && w->parentWidget() != nullptr) {
      // sendEvent returns only after delivery, so the event can live on the stack.
      QApplication::sendEvent(w->parentWidget()->window(), &tip);
      return;
    }
    if (w->isWindow()) break;
  }
  QApplication::sendEvent(this, &tip);
}

bool AGadgetWindow::EvCommand(int id) {
  ACommandTarget* target = ParentCommandTarget(this);
  return target != nullptr && target->EvCommand(id);
}

void AGadgetWindow::EvCommandEnable(ACommandEnabler& enabler) {
  if (ACommandTarget* target = ParentCommandTarget(this)) target->EvCommandEnable(enabler);
}

QString AGadgetWindow::CommandHint(int id) {
  ACommandTarget* target = ParentCommandTarget(this);
  return target != nullptr ? target->CommandHint(id) : QString();
}

void AGadgetWindow::GadgetReleaseCapture(AGadget* gadget) {
  // Only the holder can end the capture; a call from another gadget does nothing.
  if (captured_ == gadget) captured_ = nullptr;
}

void AGadgetWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Button));
  for (AGadget* g : gadgets_) {
    // Save and restore undo the shift of origin and any pen or font the gadget sets, so none leaks
    // into the next gadget.
    p.save();
    p.translate(g->GetBounds().topLeft());
    g->Paint(p);
    p.restore();
  }
}

// Leave comes before enter: with EnterHints the old gadget clears the hint and the new one then
// sets its own. Disabled gadgets are tracked as well.
void AGadgetWindow::Track(const QPoint& point) {
  AGadget* g = GadgetFromPoint(point);
  if (g == hot_) return;
  if (hot_ != nullptr) hot_->MouseLeave(point - hot_->GetBounds().topLeft());
  hot_ = g;
  if (hot_ != nullptr) hot_->MouseEnter(point - hot_->GetBounds().topLeft());
}

void AGadgetWindow::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
  QPoint point = e->position().toPoint();
  AGadget* g = GadgetFromPoint(point);
  if (g != nullptr && g->GetEnabled()) {
    // Ensures the gadget has had MouseEnter before LButtonDown, even if no move came before the
    // press.
    Track(point);
    g->LButtonDown(point - g->GetBounds().topLeft());
    return;
  }
  // A press on a disabled gadget also lands here and starts a drag.
  dragging_ = true;
  PressOutsideGadgets(e);
}

void AGadgetWindow::mouseMoveEvent(QMouseEvent* e) {
  QPoint point = e->position().toPoint();
  if (dragging_) return MoveOutsideGadgets(e);
  // While a gadget holds the capture, Track is not run, so the hot gadget stays the same and the
  // point passed may lie outside its bounds.
  if (captured_ != nullptr) {
    captured_->MouseMove(point - captured_->GetBounds().topLeft());
    return;
  }
  Track(point);
}

void AGadgetWindow::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
  QPoint point = e->position().toPoint();
  if (dragging_) {
    dragging_ = false;
    return ReleaseOutsideGadgets(e);
  }
  if (AGadget* g = captured_) {
    // The capture is not dropped here: the gadget has to call GadgetReleaseCapture, or later moves
    // keep going to it. Nothing touches `g` after the call.
    g->LButtonUp(point - g->GetBounds().topLeft());
    return;
  }
}

void AGadgetWindow::leaveEvent(QEvent* e) {
  // Leaving is ignored during a capture. Otherwise the gadget is told with a point outside itself,
  // as this event is not asked for a position.
  if (captured_ == nullptr && hot_ != nullptr) {
    AGadget* g = hot_;
    hot_ = nullptr;
    g->MouseLeave(QPoint(-1, -1));
  }
  QWidget::leaveEvent(e);
}

ACommandTarget* ParentCommandTarget(const QWidget* widget) {
  // The search starts at the parent, because a gadget window is itself a command target and would
  // otherwise find itself and recurse without end.
  for (QWidget* w = widget ? widget->parentWidget() : nullptr; w != nullptr; w = w->parentWidget())
    if (auto* target = dynamic_cast<ACommandTarget*>(w)) return target;
  return nullptr;
}

}  // namespace guikit
