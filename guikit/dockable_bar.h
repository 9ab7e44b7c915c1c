// ADockableControlBar: the tools' tool bar. It lives in the harbor's slips
// (harbor.h): docked along an edge it paints an etched frame and a grip, in
// a floating slip neither. It remembers where it was docked and where it
// floated, so that ToggleDocking (a double click on the floating caption)
// sends it back. A press on the bar outside its gadgets drags it (the
// harbor decides where it lands).
//
// Places are screen rectangles; locations are DockLocation values (0
// floating, 1 top, 2 bottom, 3 left, 4 right).
//
// The bar's parent widget is an edge slip, a floating slip or, while it is
// hidden, the harbor. GUI thread only.
#pragma once

#include <QRect>
#include <string>

#include "guikit/gadget_window.h"

namespace guikit {

class AHarbor;
class ADockingSlip;

inline constexpr int IDOK_COMMAND = 1;
inline constexpr int IDCANCEL_COMMAND = 2;

class ADockableControlBar : public AGadgetWindow {
  Q_OBJECT

 public:
  ADockableControlBar(int id, const char* caption, QWidget* parent, TileDirection direction = Horizontal,
                      const QFont* font = nullptr);
  // Id 0, caption unset.
  explicit ADockableControlBar(QWidget* parent, TileDirection direction = Horizontal, const QFont* font = nullptr);

  int GetId() const { return id_; }
  std::string GetCaption() const;
  void SetCaption(const std::string& caption);

  // The slip the bar is in, or null while the harbor keeps it hidden.
  ADockingSlip* Slip() const;
  // The location of the slip the bar is in (0 when not docked).
  int DockedLocation() const;
  AHarbor* GetHarbor() const { return harbor_; }
  void SetHarbor(AHarbor* harbor) { harbor_ = harbor; }

  // Tiles the gadgets for a slip at `location` (a column for left and right).
  void Layout(int location);
  // Deletes every gadget, before the bar is filled anew.
  virtual void DeleteGadgets();

  void RecordPlace();
  void ToggleDocking();
  void ShowBar();
  void HideBar();
  void SaveBarState(const std::string& keyName);
  void LoadBarState(const std::string& keyName);

  // IDOK and IDCANCEL turn into Return and Escape for the focused control;
  // other commands go on to the slip.
  bool EvCommand(int id) override;

  void setVisible(bool visible) override;

  QRect CurrentPlace{-1, -1, 0, 0};
  int CurrentLocation = 0;
  QRect PreviousPlace{-1, -1, 0, 0};
  int PreviousLocation = 1;

  // A place of "none": (-1, -1, -1, -1) as left, top, right, bottom.
  static bool IsNoPlace(const QRect& r) { return r == QRect(-1, -1, 0, 0); }

 signals:
  // The bar was docked into a slip at `location`.
  void WindowDocked(int location);

 protected:
  void paintEvent(QPaintEvent* e) override;
  void PressOutsideGadgets(QMouseEvent* e) override;
  void MoveOutsideGadgets(QMouseEvent* e) override;
  void ReleaseOutsideGadgets(QMouseEvent* e) override;

 private:
  friend class AEdgeSlip;
  int id_;
  AHarbor* harbor_ = nullptr;
};

}  // namespace guikit
