// AGadgetWindow and AGadget: a window that tiles small window-less items
// (gadgets: buttons, separators, texts) in a row or a column and paints
// them itself. The tool bars (ADockableControlBar) are gadget windows.
//
// The window owns its gadgets (deleting a gadget takes it out of its
// window). Gadgets paint with the window's palette (ASysColors) and font. A
// press on an enabled gadget goes to that gadget until the button is
// released; a press anywhere else goes to PressOutsideGadgets, where a bar
// starts its drag.
//
// GUI thread only.
#pragma once

#include <QColor>
#include <QMargins>
#include <QPalette>
#include <QRect>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "guikit/command_target.h"

class QPainter;

namespace guikit {

class AGadgetWindow;

// The system colours the gadgets draw with, as palette roles.
struct ASysColors {
  QColor face;       // button face: QPalette::Button
  QColor highlight;  // button highlight: QPalette::Light
  QColor shadow;     // button shadow: QPalette::Dark
  QColor text;       // button text: QPalette::ButtonText
  QColor grayText;   // grey text: the disabled ButtonText
  static ASysColors From(const QPalette& palette);
};

// An etched edge (a sunken outer and a raised inner line) along the chosen
// sides of `r`.
enum EdgeSide : int { SideLeft = 1, SideTop = 2, SideRight = 4, SideBottom = 8, SideAll = 15 };
void DrawEtchedEdge(QPainter& p, const QRect& r, int sides, const ASysColors& c);
void FillLine(QPainter& p, int x, int y, int w, int h, const QColor& color);

class AGadget {
 public:
  explicit AGadget(int id = 0);
  virtual ~AGadget();
  AGadget(const AGadget&) = delete;
  AGadget& operator=(const AGadget&) = delete;

  int GetId() const { return id_; }
  AGadgetWindow* GetGadgetWindow() const { return window_; }
  // Bounds in the window's client coordinates.
  const QRect& GetBounds() const { return bounds_; }
  virtual void SetBounds(const QRect& bounds) { bounds_ = bounds; }
  // The area inside borders and margins, in the gadget's own coordinates.
  QRect GetInnerRect() const;
  void SetBorders(int borders) { borders_ = borders; }
  bool GetEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);

  // The size the gadget wants; the window passes the current size in.
  virtual void GetDesiredSize(QSize& size);
  // Paints with the origin at the gadget's top-left corner.
  virtual void Paint(QPainter& p);
  virtual void MouseEnter(const QPoint& point);
  virtual void MouseLeave(const QPoint& point);
  virtual void LButtonDown(const QPoint& point);
  virtual void LButtonUp(const QPoint& point);
  virtual void MouseMove(const QPoint& point);
  // Asks the window's command target whether the gadget's command may run.
  virtual void CommandEnable() {}
  // Repaints the gadget's bounds.
  void Invalidate() const;

  // The window's colours (default palette colours before it has one).
  ASysColors Colors() const;

 private:
  friend class AGadgetWindow;
  int id_;
  AGadgetWindow* window_ = nullptr;
  QRect bounds_;
  int borders_ = 0;
  bool enabled_ = true;
};

// A control (an edit, a combo box) placed on a gadget window: the gadget
// keeps the control on its bounds. The control is a child of the window
// and goes with it.
class AControlGadget : public AGadget {
 public:
  // `size`: the size the control wants; empty for its size hint.
  explicit AControlGadget(QWidget* control, const QSize& size = QSize());
  QWidget* Control() const { return control_; }
  void GetDesiredSize(QSize& size) override;
  void SetBounds(const QRect& bounds) override;

 private:
  QWidget* control_;
  QSize size_;
};

class AGadgetWindow : public QWidget, public ACommandTarget {
  Q_OBJECT

 public:
  enum TileDirection { Horizontal, Vertical, Rectangular };
  // Hint modes: 0 none, 1 on press, 2 when the pointer enters a gadget.
  enum HintMode { NoHints = 0, PressHints = 1, EnterHints = 2 };

  explicit AGadgetWindow(QWidget* parent = nullptr, TileDirection direction = Horizontal,
                         const QFont* font = nullptr);
  ~AGadgetWindow() override;

  // Takes ownership; the gadget goes at the end. Call LayoutSession after.
  void Insert(AGadget* gadget);
  // Takes the gadget out without deleting it (the caller owns it then).
  AGadget* Remove(AGadget* gadget);
  const std::vector<AGadget*>& Gadgets() const { return gadgets_; }
  AGadget* FirstGadget() const { return gadgets_.empty() ? nullptr : gadgets_.front(); }
  AGadget* GadgetFromPoint(const QPoint& point) const;
  AGadget* GadgetWithId(int id) const;

  TileDirection GetDirection() const { return direction_; }
  void SetDirection(TileDirection direction) { direction_ = direction; }
  void SetMargins(const QMargins& margins) { margins_ = margins; }
  const QMargins& GetMargins() const { return margins_; }
  void SetHintMode(HintMode mode) { hintMode_ = mode; }
  HintMode GetHintMode() const { return hintMode_; }

  // Tiles the gadgets and takes the size they need. With a wrap length
  // (pixels along the bar, margins included; 0 for none) gadgets that do not
  // fit go on to further lines, so none lies out of reach.
  virtual void LayoutSession();
  void SetWrapLength(int length) { wrapLength_ = std::max(0, length); }
  int WrapLength() const { return wrapLength_; }
  QSize DesiredSize() const;
  // Asks every gadget's enabling (GUI idle time on other systems; here the
  // tools call it when their commands' state may have changed).
  void CommandEnable();
  // Shows (or with an empty text clears) a gadget's hint.
  void ShowHint(int id);

  // Commands of the gadgets go to the parent's command target.
  bool EvCommand(int id) override;
  void EvCommandEnable(ACommandEnabler& enabler) override;
  QString CommandHint(int id) override;

  // Called when a gadget wants the pointer until the button goes up.
  void GadgetSetCapture(AGadget* gadget) { captured_ = gadget; }
  void GadgetReleaseCapture(AGadget* gadget);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  // A left press outside the enabled gadgets (global position).
  virtual void PressOutsideGadgets(QMouseEvent* /*e*/) {}
  virtual void MoveOutsideGadgets(QMouseEvent* /*e*/) {}
  virtual void ReleaseOutsideGadgets(QMouseEvent* /*e*/) {}

 private:
  void Track(const QPoint& point);

  std::vector<AGadget*> gadgets_;
  TileDirection direction_;
  QMargins margins_;
  int wrapLength_ = 0;
  HintMode hintMode_ = NoHints;
  AGadget* hot_ = nullptr;
  AGadget* captured_ = nullptr;
  bool dragging_ = false;
};

}  // namespace guikit
