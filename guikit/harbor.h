// The docking framework of the tools' tool bars. AHarbor becomes the main
// window's central widget: four edge slips around the tool's own client
// widget (the top and bottom slips span the whole width, the left and right
// ones the height between them). AEdgeSlip arranges its bars in rows
// (AGridLayout) and takes the thickness they need, 0 without bars. A bar
// dragged off an edge floats in an AFloatingSlip, a small tool window of
// the main window with a caption of its own; a double click on that caption
// docks the bar back where it was.
//
// Dragging: a press on a bar outside its gadgets carries it; released over
// an edge area of the harbor it docks there (at the point where it was
// dropped), elsewhere it floats.
//
// Commands of the bars reach the main window when it implements
// ACommandTarget, and so does command enabling.
//
// The harbor can keep the bars' places under HKEY_CURRENT_USER\<key>\Toolbars
// (SaveToolbars, LoadToolbars) when it was given a key name.
//
// GUI thread only.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "guikit/command_target.h"
#include "guikit/grid_layout.h"

class QGridLayout;
class QMainWindow;

namespace guikit {

class ADockableControlBar;
class AHarbor;

// A place a bar can be docked in.
class ADockingSlip : public ACommandTarget {
 public:
  virtual int GetLocation() const = 0;
  // `topLeft` in screen coordinates, or null to let the slip choose.
  virtual void DockableInsert(ADockableControlBar* bar, const QPoint* topLeft) = 0;
  virtual void DockableRemoved(const QRect& formerRect) = 0;
  virtual QWidget* SlipWidget() = 0;
  // Commands and enabling go on to the main window.
  bool EvCommand(int id) override;
  void EvCommandEnable(ACommandEnabler& enabler) override;
  QString CommandHint(int id) override;
};

class AEdgeSlip : public QWidget, public ADockingSlip {
  Q_OBJECT

 public:
  AEdgeSlip(QWidget* frame, int location);

  int GetLocation() const override { return Edge; }
  void DockableInsert(ADockableControlBar* bar, const QPoint* topLeft) override;
  void DockableMove(ADockableControlBar* bar, const QPoint* topLeft);
  void DockableRemoved(const QRect& formerRect) override;
  QWidget* SlipWidget() override { return this; }
  // The full layout that runs when the slip is set up.
  void SetupWindow();
  void ArrangeBars(ADockableControlBar* dragged);
  // The slip's window: its client area plus the etched bands.
  QWidget* Window() const { return window_; }
  int Thickness() const;
  std::vector<ADockableControlBar*> Bars() const;

  const int Edge;
  const bool Vertical;
  bool Inserting = false;

 signals:
  void SlipDoubleClicked();

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  void SetThickness(int t);
  QWidget* window_;
};

class AFloatingSlip : public QWidget, public ADockingSlip {
  Q_OBJECT

 public:
  // A tool window of `frame` at (x, y) in screen coordinates.
  AFloatingSlip(QWidget* frame, AHarbor* harbor, const QPoint& topLeft);

  int GetLocation() const override { return LocFloating; }
  void DockableInsert(ADockableControlBar* bar, const QPoint* topLeft) override;
  void DockableRemoved(const QRect& formerRect) override;
  QWidget* SlipWidget() override { return this; }
  ADockableControlBar* Bar() const;
  QWidget* Caption() const { return caption_; }
  // Sizes the window around its bar (or, with a size, to that size).
  void FitToBar(const QSize* size = nullptr);
  void CaptionDoubleClicked();

  static int CaptionHeight();
  static constexpr int kBorder = 2;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  friend class AFloatingCaption;
  AHarbor* harbor_;
  QWidget* caption_;
};

// One bar's state while the harbor saves or loads.
struct ADCBData {
  ADockableControlBar* Bar = nullptr;
  ADockingSlip* Slip = nullptr;
  QRect Rect;
  std::string Name;
};

class AHarbor : public QWidget {
  Q_OBJECT

 public:
  // Becomes the frame's central widget, with the frame's central widget
  // (if any) in its middle. `keyName`: the registry key of the tool-bar
  // state, or null for none.
  AHarbor(QMainWindow* frame, const char* keyName = nullptr);
  ~AHarbor() override;

  QMainWindow* DecoratedFrame() const { return frame_; }
  AEdgeSlip* EdgeSlip(int location) const;
  QWidget* Client() const { return client_; }

  // Inserts the bar at `location` (0 floating) at `topLeft` (screen
  // coordinates) or where the slip chooses.
  void Insert(ADockableControlBar* bar, int location, const QPoint* topLeft = nullptr);
  // Takes the bar out of its slip; it stays hidden as the harbor's child.
  void Remove(ADockableControlBar* bar);
  AFloatingSlip* ConstructFloatingSlip(const QPoint& topLeft);
  // A new edge slip for `location` (LocTop ... LocBottom) on this harbor.
  AEdgeSlip* ConstructEdgeSlip(int location);

  // The drag of a bar, in screen coordinates.
  void BeginDrag(ADockableControlBar* bar, const QPoint& global);
  void DragMove(const QPoint& global);
  void EndDrag(const QPoint& global);
  // Where a bar released at `global` docks (0: it floats).
  int LocationAt(const QPoint& global) const;

  void SaveToolbars();
  void LoadToolbars();
  void CollectBarStates();
  void AddBarState(QWidget* window, ADockingSlip* slip);
  const std::vector<std::unique_ptr<ADCBData>>& BarStates() const { return barStates_; }
  const std::string& RegistryKeyName() const { return registryKeyName_; }

 private:
  QMainWindow* frame_;
  QWidget* client_ = nullptr;
  QGridLayout* grid_;
  AEdgeSlip* slips_[5] = {};
  std::vector<std::unique_ptr<ADCBData>> barStates_;
  std::string registryKeyName_;

  QPointer<ADockableControlBar> dragBar_;
  QPoint dragStart_;
  QPoint barOffset_;     // the pointer within the bar
  QPoint windowOffset_;  // the pointer within a floating slip
  bool dragMoved_ = false;
};

// The edge whose area holds `point`: within `zone` pixels (or the slip's
// thickness, when larger) of that edge of `area`; where two edges' areas
// meet, the nearer edge. 0 outside every edge area.
int ChooseDockLocation(const QRect& area, const int thickness[5], const QPoint& point, int zone);

}  // namespace guikit
