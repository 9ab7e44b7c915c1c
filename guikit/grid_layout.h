// AGridLayout: how an edge slip arranges its docked bars in rows. It works on
// rectangles only (the bars' places in the slip's client coordinates), so the
// rules can be tested without any window; AEdgeSlip (harbor.h) feeds it its
// children and applies the moves it returns.
//
// Geometry: the first row and the first item of a row start at -2, and
// neighbouring items and rows overlap by 2 pixels, so an item ends at
// Offset + Length - 2 and a row at Pos + Depth - 2. "Along" the slip is x for
// top and bottom slips and y for left and right ones; "across" the other.
//
// A layout object lives for one pass and owns its rows, which own their
// items. Not thread-safe; the GUI thread makes one per pass.
#pragma once

#include <QPoint>
#include <QRect>
#include <vector>

namespace guikit {

// Locations of bars and slips (also stored with the tool-bar state).
enum DockLocation : int { LocFloating = 0, LocTop = 1, LocBottom = 2, LocLeft = 3, LocRight = 4 };

inline bool IsVerticalLocation(int location) { return location == LocLeft || location == LocRight; }

struct AGridLine;

// One docked window.
struct AGridItem {
  const void* BarWindow = nullptr;
  QPoint Origin;  // where the window stood when the pass began
  int Offset = 0;
  int RowPos = 0;
  int Length = 0;
  int Depth = 0;
  AGridLine* Row = nullptr;
  AGridItem* NextItem = nullptr;
  AGridItem* PrevItem = nullptr;

  int End() const { return Offset + Length - 2; }
};

// A row of items, in ascending Offset.
struct AGridLine {
  int Pos = 0;
  int Depth = 0;
  AGridItem* FirstItem = nullptr;
  AGridLine* NextRow = nullptr;
  AGridLine* PrevRow = nullptr;

  ~AGridLine();
  int End() const { return Pos + Depth - 2; }
  void AddItem(AGridItem* item);
  void RemoveItem(AGridItem* item);
  void UpdateDepth();
  bool Holds(const AGridItem* item) const;
};

// A window of the slip as the layout sees it.
struct AGridWindow {
  const void* window;
  QRect rect;  // in the slip's client coordinates
};

// A move the pass asks for: the window's new top-left in slip client
// coordinates (moved without resizing).
struct AGridMove {
  const void* window;
  QPoint topLeft;
  bool operator==(const AGridMove&) const = default;
};

class AGridLayout {
 public:
  explicit AGridLayout(int edge) : Edge(edge) {}
  ~AGridLayout();
  AGridLayout(const AGridLayout&) = delete;
  AGridLayout& operator=(const AGridLayout&) = delete;

  // Items for the windows, in the order given (the slip's creation order);
  // the item of `dragged` becomes DraggedItem and stays out of the rows.
  void BuildRows(const std::vector<AGridWindow>& windows, const void* dragged);
  AGridLine* PlaceItem(AGridItem* item);
  void AddRow(AGridLine* row);
  // Finds the dragged item's row by its drop position (thirds of its depth);
  // null when there is no dragged item.
  AGridLine* PlaceDragged();
  // Fits the row from `start` (null: the row's first item) into [-2, limit);
  // returns the first item that still starts at or beyond the limit, or null.
  AGridItem* FitRow(AGridLine* row, AGridItem* start, int limit);
  // Moves `first` and every item after it in its row to a row one pixel
  // below (a new row, or one already there); returns the row of `first`.
  AGridLine* MoveToNextRow(AGridItem* first);
  // Stacks the rows from -2, drops empty ones; returns the slip's thickness.
  int PackRows();
  // The windows whose place differs from their row and offset.
  std::vector<AGridMove> ApplyPositions() const;

  // The passes of the slip, after BuildRows:
  // a bar moved or dropped (or none on removal and size changes) ...
  int Arrange(int limit);
  // ... and the full layout when the slip is created (every window already
  // moved to -2, -2).
  int FullLayout(int limit);

  static void PushLeft(AGridItem* item);
  static void PushRight(AGridItem* item, bool clamp, int limit);
  static void FixLeft(AGridItem* item);
  static void FixRight(AGridItem* item, int limit);

  AGridLine* FirstRow = nullptr;
  AGridItem* DraggedItem = nullptr;
  int Edge;

 private:
  bool draggedPlaced_ = false;
};

// The row limit of a slip: its width for top and bottom slips, its height
// less the two 2-pixel bands (not below 0) for left and right ones.
int SlipRowLimit(int edge, const QSize& windowSize);

}  // namespace guikit
