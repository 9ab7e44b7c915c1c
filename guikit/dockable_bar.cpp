/*
 * Moves a tool bar between docked, floating and hidden states and remembers its current place and
 * the last one of the other kind. RecordPlace reads these from the parent widget, so hiding calls
 * it while the old slip is still the parent. The moves themselves are left to the harbor, as
 * Remove followed by Insert, and without a harbor no move takes place. Location, place, caption
 * and visibility are kept in the registry under a key made from the bar's id.
 */
#include "guikit/dockable_bar.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <cstdio>

#include "guikit/harbor.h"
#include "platform/registry.h"

namespace guikit {

ADockableControlBar::ADockableControlBar(int id, const char* caption, QWidget* parent, TileDirection direction,
                                         const QFont* font)
    : AGadgetWindow(parent, direction, font), id_(id) {
  setWindowTitle(QString::fromLatin1(caption ? caption : ""));
  SetHintMode(EnterHints);
}

ADockableControlBar::ADockableControlBar(QWidget* parent, TileDirection direction, const QFont* font)
    : AGadgetWindow(parent, direction, font), id_(0) {
  SetHintMode(EnterHints);
}

std::string ADockableControlBar::GetCaption() const { return windowTitle().toLatin1().toStdString(); }

void ADockableControlBar::SetCaption(const std::string& caption) {
  setWindowTitle(QString::fromLatin1(caption));
  // The slip around a floating bar is a widget of its own, so it has to be told to repaint.
  if (auto* floating = dynamic_cast<AFloatingSlip*>(parentWidget())) floating->update();
}

ADockingSlip* ADockableControlBar::Slip() const { return dynamic_cast<ADockingSlip*>(parentWidget()); }

// A hidden bar gives LocFloating just as a floating one does; Slip() tells the two apart.
int ADockableControlBar::DockedLocation() const {
  ADockingSlip* slip = Slip();
  return slip != nullptr ? slip->GetLocation() : LocFloating;
}

void ADockableControlBar::Layout(int location) {
  SetDirection(IsVerticalLocation(location) ? Vertical : Horizontal);
  LayoutSession();
}

// The first gadget is fetched again on each turn, so no pointer is used after its delete. This
// relies on a gadget unlinking itself in its destructor.
void ADockableControlBar::DeleteGadgets() {
  while (AGadget* g = FirstGadget()) delete g;  // each leaves the bar as it goes
}

// The isHidden test keeps a second hide from recording again, when the parent is already the
// harbor and the location would read as 0.
void ADockableControlBar::setVisible(bool visible) {
  // Hiding is where a bar notes its place: before every move to another
  // slip, while it still has its old parent.
  if (!visible && !isHidden()) RecordPlace();
  AGadgetWindow::setVisible(visible);
}

void ADockableControlBar::RecordPlace() {
  const int loc = DockedLocation();
  if (loc != CurrentLocation) {
    // The previous pair always describes the last place of the other kind
    // (docked or floating) than the current one.
    if ((loc == 0) == (PreviousLocation == 0)) {
      // Example: floating (0) with previous 1, then docked left (3). Both 3 and 1 are docked, so
      // the floating pair moves to previous. Docking at the top (1) next finds a floating previous
      // pair and leaves it alone.
      PreviousPlace = CurrentPlace;
      PreviousLocation = CurrentLocation;
    }
    CurrentLocation = loc;
  }
  if (auto* floating = dynamic_cast<AFloatingSlip*>(parentWidget()))
    CurrentPlace = floating->frameGeometry();
  else
    CurrentPlace = QRect(mapToGlobal(QPoint(0, 0)), size());
}

// Swaps the current and previous places and moves the bar to the other kind of location. A bar
// that is neither in an edge slip nor floating with a docked location to return to stays where it
// is.
void ADockableControlBar::ToggleDocking() {
  if (parentWidget() == nullptr) return;
  RecordPlace();
  int target;
  if (dynamic_cast<AEdgeSlip*>(parentWidget()) != nullptr && CurrentLocation != 0) {
    target = LocFloating;
    // With the previous location set here, a later RecordPlace finds it already of the other kind
    // than the new one and does not shift the pair a second time.
    PreviousLocation = CurrentLocation;
  } else if (dynamic_cast<AFloatingSlip*>(parentWidget()) != nullptr && CurrentLocation == 0 &&
             PreviousLocation != 0) {
    target = PreviousLocation;
    PreviousLocation = 0;
  } else {
    return;
  }
  const bool hasPoint = !IsNoPlace(PreviousPlace);
  // The target corner is copied out before PreviousPlace is overwritten with the place being left.
  // If no such place was recorded, Insert gets null instead of the point (-1, -1).
  const QPoint point = PreviousPlace.topLeft();
  PreviousPlace = CurrentPlace;
  if (AHarbor* harbor = harbor_) {
    harbor->Remove(this);
    harbor->Insert(this, target, hasPoint ? &point : nullptr);
  }
}

// Returns to the recorded location and corner, so a bar hidden while docked left comes back on the
// left.
void ADockableControlBar::ShowBar() {
  if (harbor_ == nullptr) return;
  QPoint point = CurrentPlace.topLeft();
  harbor_->Insert(this, CurrentLocation, &point);
}

void ADockableControlBar::HideBar() {
  if (harbor_ != nullptr) harbor_->Remove(this);
}

namespace {

// Id 7 gives the subkey "T7". Bars saved under the same key name need distinct ids, or they
// overwrite each other's values.
std::string BarKey(const std::string& keyName, int id) {
  char sub[32];
  std::snprintf(sub, sizeof sub, "T%d", id);
  return keyName + "\\Toolbars\\" + sub;
}

}  // namespace

void ADockableControlBar::SaveBarState(const std::string& keyName) {
  RecordPlace();
  // Cut to fit the room of 256 that LoadBarState gives the name; a longer one would make it skip
  // the whole state.
  std::string text = GetCaption().substr(0, 255);
  char position[64];
  const QRect& r = CurrentPlace;
  // Right and bottom are x plus width and y plus height, one more than QRect::right() and bottom()
  // return. A bar at x 10 and 200 wide stores 210, and loading gets 210 - 10 = 200 back.
  std::snprintf(position, sizeof position, "%d %d %d %d", r.x(), r.y(), r.x() + r.width(), r.y() + r.height());
  using platform::RegType;
  platform::RegWriteValues(platform::Hive::CurrentUser, BarKey(keyName, id_),
                           {{"Name", RegType::String, text, 0, {}},
                            {"Visible", RegType::Dword, "", isHidden() ? 0u : 1u, {}},
                            {"Location", RegType::Dword, "", static_cast<uint32_t>(CurrentLocation), {}},
                            {"Position", RegType::String, position, 0, {}}});
}

void ADockableControlBar::LoadBarState(const std::string& keyName) {
  const std::string key = BarKey(keyName, id_);
  const auto hive = platform::Hive::CurrentUser;
  platform::RegCreateKey(hive, key);
  std::string name, position;
  uint32_t visible = 0, location = 0;
  // A value missing or longer than its room leaves the bar as it is.
  if (!platform::RegReadString(hive, key, "Name", 256, name) || !platform::RegReadDword(hive, key, "Visible", visible) ||
      !platform::RegReadDword(hive, key, "Location", location) ||
      !platform::RegReadString(hive, key, "Position", 128, position))
    return;
  int left = 0, top = 0, right = 0, bottom = 0;
  std::sscanf(position.c_str(), "%d %d %d %d", &left, &top, &right, &bottom);
  SetCaption(name);
  // A location no slip has floats.
  int loc = location <= LocRight ? static_cast<int>(location) : LocFloating;
  if (AHarbor* harbor = harbor_) {
    QPoint point(left, top);
    harbor->Remove(this);
    harbor->Insert(this, loc, &point);
    if (auto* floating = dynamic_cast<AFloatingSlip*>(parentWidget()); floating != nullptr && loc == 0) {
      QSize size(right - left, bottom - top);
      floating->FitToBar(&size);
    }
  }
  // Visibility comes last and is compared after the move, so a bar saved as hidden first takes its
  // place and is then taken out again.
  if ((isHidden() ? 0u : 1u) != (visible != 0 ? 1u : 0u)) {
    if (visible != 0)
      ShowBar();
    else
      HideBar();
  }
}

// The two commands count as handled even when no widget has the focus, so they do not travel on.
// sendEvent delivers before it returns, which lets the key event live on the stack.
bool ADockableControlBar::EvCommand(int id) {
  if (id == IDOK_COMMAND || id == IDCANCEL_COMMAND) {
    if (QWidget* focus = QApplication::focusWidget()) {
      int key = id == IDOK_COMMAND ? Qt::Key_Return : Qt::Key_Escape;
      QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
      QApplication::sendEvent(focus, &press);
    }
    return true;
  }
  return AGadgetWindow::EvCommand(id);
}

void ADockableControlBar::paintEvent(QPaintEvent* e) {
  AGadgetWindow::paintEvent(e);
  const int loc = DockedLocation();
  if (loc == LocFloating) return;
  QPainter p(this);
  const ASysColors c = ASysColors::From(palette());
  const QRect r = rect();
  for (int side : {SideLeft, SideRight, SideBottom, SideTop}) DrawEtchedEdge(p, r, side, c);
  QRect g;
  if (!IsVerticalLocation(loc)) {
    // In a bar of 200 by 30 the grip is a strip 3 wide and 24 high at (4, 3); in a vertical bar it
    // lies across the top.
    g = r.adjusted(4, 3, -4, -3);
    g.setWidth(3);
  } else {
    g = r.adjusted(3, 4, -3, -4);
    g.setHeight(3);
  }
  // The highlight lines stop one pixel short, leaving the top right and bottom left corners to the
  // shadow.
  FillLine(p, g.x(), g.y(), g.width() - 1, 1, c.highlight);
  FillLine(p, g.x(), g.y(), 1, g.height() - 1, c.highlight);
  FillLine(p, g.x() + g.width() - 1, g.y(), 1, g.height(), c.shadow);
  FillLine(p, g.x(), g.y() + g.height() - 1, g.width(), 1, c.shadow);
}

// The drag handlers pass screen coordinates, which keep their meaning when the bar changes parent
// or moves under the pointer.
void ADockableControlBar::PressOutsideGadgets(QMouseEvent* e) {
  if (harbor_ != nullptr) harbor_->BeginDrag(this, e->globalPosition().toPoint());
}

void ADockableControlBar::MoveOutsideGadgets(QMouseEvent* e) {
  if (harbor_ != nullptr) harbor_->DragMove(e->globalPosition().toPoint());
}

void ADockableControlBar::ReleaseOutsideGadgets(QMouseEvent* e) {
  if (harbor_ != nullptr) harbor_->EndDrag(e->globalPosition().toPoint());
}

}  // namespace guikit
