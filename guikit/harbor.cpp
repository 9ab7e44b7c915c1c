/*
 * Rings a main window's central widget with four edge slips and keeps tool bars docked in them or
 * floating in small windows of their own. AHarbor::Insert hands a bar to a slip; an edge slip lays
 * it out, has a fresh AGridLayout work out the rows, and applies the moves and thickness it
 * returns. A drag goes through BeginDrag, DragMove and EndDrag, and a drop into another slip is
 * Remove followed by Insert. Slips find their bars among their child widgets, so a change of
 * parent is what docks or undocks a bar.
 */
#include "guikit/harbor.h"

#include <QApplication>
#include <QGridLayout>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <algorithm>

#include "guikit/dockable_bar.h"

namespace guikit {

namespace {

// The slip's window: its client area (the AEdgeSlip) inside two-pixel
// etched bands, above for every edge but the bottom one and below for every
// edge but the top one. The client area clips the bars, which start two
// pixels before it so that neighbours overlap.
class ASlipWindow : public QWidget {
 public:
  ASlipWindow(QWidget* parent, int edge) : QWidget(parent), edge_(edge) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
  }
  void SetClient(QWidget* client) { client_ = client; }
  // The bands vanish at height 0, so an empty top or bottom slip takes no room. A side slip has
  // both bands, which makes its client area 4 pixels shorter than the window.
  int TopBand() const { return edge_ != LocBottom && height() > 0 ? 2 : 0; }
  int BottomBand() const { return edge_ != LocTop && height() > 0 ? 2 : 0; }
  QRect ClientRect() const {
    return QRect(0, TopBand(), width(), std::max(0, height() - TopBand() - BottomBand()));
  }

 protected:
  void resizeEvent(QResizeEvent*) override {
    if (client_ != nullptr) client_->setGeometry(ClientRect());
  }
  void paintEvent(QPaintEvent*) override {
    if (height() <= 0 || width() <= 0) return;
    QPainter p(this);
    const ASysColors c = ASysColors::From(palette());
    if (edge_ != LocBottom) DrawEtchedEdge(p, QRect(0, 0, 9999, 2), SideTop, c);
    if (edge_ != LocTop) DrawEtchedEdge(p, QRect(0, height() - 2, 9999, 2), SideBottom, c);
  }

 private:
  int edge_;
  QWidget* client_ = nullptr;
};

}  // namespace

// The caption of a floating slip: a small title bar of our own (the
// platform's would be a full-size one), which drags the bar and docks it
// back on a double click.
class AFloatingCaption : public QWidget {
 public:
  explicit AFloatingCaption(AFloatingSlip* slip) : QWidget(slip), slip_(slip) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Highlight));
    if (ADockableControlBar* bar = slip_->Bar()) {
      QFont f = font();
      f.setPixelSize(std::max(6, height() - 3));
      f.setBold(true);
      p.setFont(f);
      p.setPen(palette().color(QPalette::HighlightedText));
      p.drawText(rect().adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                 bar->windowTitle());
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && slip_->Bar() != nullptr && slip_->harbor_ != nullptr)
      slip_->harbor_->BeginDrag(slip_->Bar(), e->globalPosition().toPoint());
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (slip_->harbor_ != nullptr) slip_->harbor_->DragMove(e->globalPosition().toPoint());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && slip_->harbor_ != nullptr)
      slip_->harbor_->EndDrag(e->globalPosition().toPoint());
  }
  // The first release has already ended the drag and this handler starts none, so the second
  // release reaches EndDrag with no bar and does nothing.
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) slip_->CaptionDoubleClicked();
  }

 private:
  AFloatingSlip* slip_;
};

// --- ADockingSlip

bool ADockingSlip::EvCommand(int id) {
  ACommandTarget* target = ParentCommandTarget(SlipWidget());
  return target != nullptr && target->EvCommand(id);
}

void ADockingSlip::EvCommandEnable(ACommandEnabler& enabler) {
  ACommandTarget* target = ParentCommandTarget(SlipWidget());
  // The window is asked of the slip's parent, since a floating slip is a window itself and would
  // name itself. Receiver then marks that frame as asked: if the request comes round to the slip
  // again, it stops here instead of going in circles.
  QWidget* frame = SlipWidget()->parentWidget() != nullptr ? SlipWidget()->parentWidget()->window() : nullptr;
  if (target == nullptr || enabler.Receiver == frame) return;
  enabler.Receiver = frame;
  target->EvCommandEnable(enabler);
}

QString ADockingSlip::CommandHint(int id) {
  ACommandTarget* target = ParentCommandTarget(SlipWidget());
  return target != nullptr ? target->CommandHint(id) : QString();
}

// --- AEdgeSlip

AEdgeSlip::AEdgeSlip(QWidget* frame, int location)
    : QWidget(new ASlipWindow(frame, location)), Edge(location), Vertical(IsVerticalLocation(location)) {
  // The base class was given a new ASlipWindow as parent, so this is that window. It belongs to
  // the widget passed as `frame` and in turn owns the slip.
  window_ = parentWidget();
  static_cast<ASlipWindow*>(window_)->SetClient(this);
  setWindowTitle(QStringLiteral("AEdgeSlip"));
  setObjectName(QStringLiteral("AEdgeSlip%1").arg(location));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  if (Vertical)
    window_->setFixedWidth(0);
  else
    window_->setFixedHeight(0);
}

// Child order is the order in which the bars were given to this slip, the one BuildRows expects.
std::vector<ADockableControlBar*> AEdgeSlip::Bars() const {
  std::vector<ADockableControlBar*> bars;
  for (QObject* child : children())
    if (auto* bar = qobject_cast<ADockableControlBar*>(child)) bars.push_back(bar);
  return bars;
}

int AEdgeSlip::Thickness() const { return Vertical ? window_->width() : window_->height(); }

void AEdgeSlip::SetupWindow() {
  std::vector<AGridWindow> windows;
  for (ADockableControlBar* bar : Bars()) {
    // FullLayout needs every bar at -2, -2, so the move comes before the geometry is read.
    bar->move(-2, -2);
    windows.push_back({bar, bar->geometry()});
  }
  AGridLayout layout(Edge);
  layout.BuildRows(windows, nullptr);
  // The limit is worked out from the outer window because SlipRowLimit itself takes off the bands;
  // with the client's height they would be lost twice.
  int t = layout.FullLayout(SlipRowLimit(Edge, window_->size()));
  for (const AGridMove& m : layout.ApplyPositions())
    static_cast<QWidget*>(const_cast<void*>(m.window))->move(m.topLeft);
  SetThickness(t);
}

// One pass over the bars' present places. With a `dragged` bar the neighbours make room for it;
// with null no bar pushes another. The thickness comes last, because setting it can resize other
// slips and start passes there.
void AEdgeSlip::ArrangeBars(ADockableControlBar* dragged) {
  std::vector<AGridWindow> windows;
  for (ADockableControlBar* bar : Bars()) windows.push_back({bar, bar->geometry()});
  AGridLayout layout(Edge);
  layout.BuildRows(windows, dragged);
  int t = layout.Arrange(SlipRowLimit(Edge, window_->size()));
  for (const AGridMove& m : layout.ApplyPositions())
    static_cast<QWidget*>(const_cast<void*>(m.window))->move(m.topLeft);
  SetThickness(t);
}

void AEdgeSlip::SetThickness(int t) {
  // The minimum is compared too: the size alone may match while the window is still fixed to
  // another value.
  if (t == Thickness() && (Vertical ? window_->minimumWidth() : window_->minimumHeight()) == t) return;
  if (Vertical)
    window_->setFixedWidth(t);
  else
    window_->setFixedHeight(t);
  // The frame lays its decorations out anew at once, so that the next pass
  // (and whoever looks) sees the new size.
  if (QWidget* harbor = window_->parentWidget())
    if (QLayout* l = harbor->layout()) l->activate();
}

// The bar stays hidden until it has its place. Margins and wrap length are set before Layout so
// that it can use them, and the rows are arranged after it, from the size it leaves.
void AEdgeSlip::DockableInsert(ADockableControlBar* bar, const QPoint* topLeft) {
  bar->hide();
  bar->setParent(this);
  if (bar->GetHarbor() != nullptr)
    bar->SetMargins(Vertical ? QMargins(5, 11, 5, 5) : QMargins(11, 5, 5, 5));  // the grip side is 11
  bar->installEventFilter(this);
  emit bar->WindowDocked(Edge);
  bar->SetWrapLength(Vertical ? height() : width());
  // Layout can resize the bar while it still has its old position; the flag keeps eventFilter from
  // starting a pass with that.
  Inserting = true;
  bar->Layout(Vertical ? LocLeft : LocTop);
  Inserting = false;
  DockableMove(bar, topLeft);
  bar->show();
}

void AEdgeSlip::DockableMove(ADockableControlBar* bar, const QPoint* topLeft) {
  bar->move(topLeft != nullptr ? mapFromGlobal(*topLeft) : QPoint(-2, -2));
  ArrangeBars(bar);
}

// Remove has already given the bar another parent, so the pass sees only the others, and a row
// left empty is dropped.
void AEdgeSlip::DockableRemoved(const QRect&) { ArrangeBars(nullptr); }

// A bar keeps the filters of slips it was in before, so its parent is checked and only the slip
// that holds it now answers. Returning false lets the event go on to the bar.
bool AEdgeSlip::eventFilter(QObject* watched, QEvent* e) {
  // A bar of this slip that changed its size (a rebuilt bar): the rows
  // close up, nobody is pushed.
  if (e->type() == QEvent::Resize && watched->parent() == this && !Inserting &&
      qobject_cast<ADockableControlBar*>(watched) != nullptr)
    ArrangeBars(nullptr);
  return false;
}

void AEdgeSlip::resizeEvent(QResizeEvent*) {
  // A bar longer than its edge wraps onto further lines (the edge then grows
  // thicker) instead of losing its last buttons past the window's end.
  const int length = Vertical ? height() : width();
  for (ADockableControlBar* bar : Bars()) {
    // This ends a loop: Layout resizes the bar, eventFilter arranges the rows, the new thickness
    // resizes the slip, and this handler runs again, now with the same length.
    if (bar->WrapLength() == length) continue;
    bar->SetWrapLength(length);
    bar->Layout(Edge);
  }
}

void AEdgeSlip::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) emit SlipDoubleClicked();
}

// --- AFloatingSlip

AFloatingSlip::AFloatingSlip(QWidget* frame, AHarbor* harbor, const QPoint& topLeft)
    : QWidget(frame, Qt::Tool | Qt::FramelessWindowHint), harbor_(harbor) {
  setObjectName(QStringLiteral("AFloatingSlip"));
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Button);
  caption_ = new AFloatingCaption(this);
  move(topLeft);
}

int AFloatingSlip::CaptionHeight() {
  // In whole numbers, a title bar of 30 pixels gives 17, while one of 10 gives 5 and is raised to
  // 8.
  return std::max(8, QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight) * 58 / 100);
}

ADockableControlBar* AFloatingSlip::Bar() const {
  for (QObject* child : children())
    if (auto* bar = qobject_cast<ADockableControlBar*>(child)) return bar;
  return nullptr;
}

void AFloatingSlip::FitToBar(const QSize* size) {
  ADockableControlBar* bar = Bar();
  QSize barSize = bar != nullptr ? bar->size() : QSize(0, 0);
  // With a 17-pixel caption, a 100 by 30 bar needs 100 by 47 plus kBorder on every side. A given
  // `size` changes the slip alone; the bar is moved, not resized.
  QSize whole = size != nullptr ? *size : QSize(barSize.width() + 2 * kBorder, barSize.height() + CaptionHeight() + 2 * kBorder);
  resize(whole);
  caption_->setGeometry(kBorder, kBorder, whole.width() - 2 * kBorder, CaptionHeight());
  if (bar != nullptr) bar->move(kBorder, kBorder + CaptionHeight());
}

void AFloatingSlip::DockableInsert(ADockableControlBar* bar, const QPoint* topLeft) {
  bar->hide();
  bar->setParent(this);
  bar->SetMargins(QMargins(4, 3, 4, 3));
  bar->installEventFilter(this);
  // A floating bar is never wider than the screen it floats on.
  QScreen* screen = QGuiApplication::screenAt(topLeft != nullptr ? *topLeft : pos());
  // screenAt gives null for a point on no screen. The wrap length below leaves room for both
  // borders, so that the whole slip fits and not just the bar.
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  bar->SetWrapLength(screen != nullptr ? screen->availableGeometry().width() - 2 * kBorder : 0);
  bar->Layout(LocFloating);
  if (topLeft != nullptr) move(*topLeft);
  // Called outright, since no resize event comes when Layout leaves the size as it was.
  FitToBar();
  show();
  bar->show();
}

void AFloatingSlip::DockableRemoved(const QRect&) {
  // The slip may be inside one of its own handlers (a double click on the
  // caption): it goes once that is done.
  hide();
  deleteLater();
}

void AFloatingSlip::CaptionDoubleClicked() {
  if (ADockableControlBar* bar = Bar()) bar->ToggleDocking();
}

bool AFloatingSlip::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::Resize && watched->parent() == this && qobject_cast<ADockableControlBar*>(watched))
    FitToBar();
  return false;
}

void AFloatingSlip::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const ASysColors c = ASysColors::From(palette());
  const int w = width(), h = height();
  // A raised two-pixel border, as a small tool window has.
  FillLine(p, 0, 0, w, 1, c.highlight);
  FillLine(p, 0, 0, 1, h, c.highlight);
  // The dark lines come after the light ones and so take the top right and bottom left corners.
  FillLine(p, 0, h - 1, w, 1, c.text);
  FillLine(p, w - 1, 0, 1, h, c.text);
  FillLine(p, 1, h - 2, w - 2, 1, c.shadow);
  FillLine(p, w - 2, 1, 1, h - 2, c.shadow);
}

// --- AHarbor

AHarbor::AHarbor(QMainWindow* frame, const char* keyName)
    : QWidget(frame), frame_(frame), registryKeyName_(keyName ? keyName : "") {
  setObjectName(QStringLiteral("AHarbor"));
  grid_ = new QGridLayout(this);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(0);
  // This must come before setCentralWidget below, which deletes the central widget it replaces.
  client_ = frame->takeCentralWidget();
  if (client_ == nullptr) client_ = new QWidget(this);
  // Top, left, right, bottom: the top and bottom slips span the width.
  for (int loc : {LocTop, LocLeft, LocRight, LocBottom}) {
    slips_[loc] = ConstructEdgeSlip(loc);
    slips_[loc]->SetupWindow();
  }
  grid_->addWidget(slips_[LocTop]->Window(), 0, 0, 1, 3);
  grid_->addWidget(slips_[LocLeft]->Window(), 1, 0);
  grid_->addWidget(client_, 1, 1);
  grid_->addWidget(slips_[LocRight]->Window(), 1, 2);
  grid_->addWidget(slips_[LocBottom]->Window(), 2, 0, 1, 3);
  grid_->setRowStretch(1, 1);
  grid_->setColumnStretch(1, 1);
  frame->setCentralWidget(this);
}

AHarbor::~AHarbor() { barStates_.clear(); }

AEdgeSlip* AHarbor::EdgeSlip(int location) const {
  // Null for LocFloating and for values out of range; Insert then lets the bar float.
  return location >= LocTop && location <= LocRight ? slips_[location] : nullptr;
}

AEdgeSlip* AHarbor::ConstructEdgeSlip(int location) { return new AEdgeSlip(this, location); }

AFloatingSlip* AHarbor::ConstructFloatingSlip(const QPoint& topLeft) {
  return new AFloatingSlip(frame_, this, topLeft);
}

void AHarbor::Insert(ADockableControlBar* bar, int location, const QPoint* topLeft) {
  bar->SetHarbor(this);
  if (AEdgeSlip* slip = EdgeSlip(location)) {
    slip->DockableInsert(bar, topLeft);
    return;
  }
  // Floating without a place: where the bar was, or near the frame's corner.
  QPoint place = topLeft != nullptr ? *topLeft
                 : bar->isVisible()  ? bar->mapToGlobal(QPoint(0, 0))
                                     : frame_->mapToGlobal(QPoint(40, 40));
  AFloatingSlip* floating = ConstructFloatingSlip(place);
  // No place is passed on, as the new slip already stands there and uses its own position.
  floating->DockableInsert(bar, nullptr);
}

// The bar becomes a hidden child of the harbor before its slip is told. An edge slip's pass then
// no longer counts it, and a floating slip, which deletes itself, does not take the bar along.
void AHarbor::Remove(ADockableControlBar* bar) {
  ADockingSlip* slip = bar->Slip();
  QRect former = bar->geometry();
  bar->hide();
  bar->setParent(this);
  if (slip != nullptr) slip->DockableRemoved(former);
}

// Keeps where in the bar and where in the floating window the pointer took hold. For a docked bar
// the second is worked out as if it floated already: a press at (5, 7) with a 17-pixel caption
// gives (5, 24) plus kBorder both ways, so the bar stays under the pointer when it is undocked.
void AHarbor::BeginDrag(ADockableControlBar* bar, const QPoint& global) {
  dragBar_ = bar;
  dragStart_ = global;
  dragMoved_ = false;
  barOffset_ = global - bar->mapToGlobal(QPoint(0, 0));
  if (auto* floating = qobject_cast<AFloatingSlip*>(bar->parentWidget()))
    windowOffset_ = global - floating->frameGeometry().topLeft();
  else
    windowOffset_ = barOffset_ + QPoint(AFloatingSlip::kBorder, AFloatingSlip::kBorder + AFloatingSlip::CaptionHeight());
}

void AHarbor::DragMove(const QPoint& global) {
  if (dragBar_ == nullptr) return;
  // Once the threshold is passed dragMoved_ stays set, so a drag back to its start still counts. A
  // docked bar does not follow the pointer; it moves on the drop.
  if (!dragMoved_ && (global - dragStart_).manhattanLength() < QApplication::startDragDistance()) return;
  dragMoved_ = true;
  if (auto* floating = qobject_cast<AFloatingSlip*>(dragBar_->parentWidget())) floating->move(global - windowOffset_);
}

void AHarbor::EndDrag(const QPoint& global) {
  ADockableControlBar* bar = dragBar_;
  dragBar_ = nullptr;
  if (bar == nullptr) return;
  // Tested again here because the release may be the first event beyond the threshold.
  if (!dragMoved_ && (global - dragStart_).manhattanLength() < QApplication::startDragDistance()) return;
  const int loc = LocationAt(global);
  const bool floating = qobject_cast<AFloatingSlip*>(bar->parentWidget()) != nullptr;
  if (loc == LocFloating) {
    if (floating) {
      bar->parentWidget()->move(global - windowOffset_);
      return;
    }
    QPoint place = global - windowOffset_;
    Remove(bar);
    Insert(bar, LocFloating, &place);
    return;
  }
  QPoint topLeft = global - barOffset_;
  // In the same slip the bar is only moved, which spares it a new parent, margins and layout.
  if (bar->parentWidget() == slips_[loc]) {
    slips_[loc]->DockableMove(bar, &topLeft);
    return;
  }
  Remove(bar);
  Insert(bar, loc, &topLeft);
}

int AHarbor::LocationAt(const QPoint& global) const {
  int thickness[5] = {0};
  for (int loc = LocTop; loc <= LocRight; ++loc) thickness[loc] = slips_[loc]->Thickness();
  return ChooseDockLocation(QRect(mapToGlobal(QPoint(0, 0)), size()), thickness, global, 20);
}

// Picks the nearest edge whose zone holds the point; a zone is at least `zone` deep and grows with
// its slip. In a 400 by 300 area at 0, 0 with empty slips and zone 20, (10, 15) is 15 from the top
// and 10 from the left, so left wins. (5, 5) is a tie, and the strict comparison keeps the earlier
// one, top. (50, 50) floats, but a top slip 56 thick would take it.
int ChooseDockLocation(const QRect& area, const int thickness[5], const QPoint& p, int zone) {
  if (!area.contains(p)) return LocFloating;
  const int distance[5] = {0, p.y() - area.y(), area.y() + area.height() - 1 - p.y(), p.x() - area.x(),
                           area.x() + area.width() - 1 - p.x()};
  int best = LocFloating;
  for (int loc = LocTop; loc <= LocRight; ++loc) {
    if (distance[loc] >= std::max(zone, thickness[loc])) continue;
    if (best == LocFloating || distance[loc] < distance[best]) best = loc;
  }
  return best;
}

}  // namespace guikit
