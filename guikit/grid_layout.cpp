/*
 * Arranges rectangular windows in rows along one edge and reports which of them have to move.
 * BuildRows turns the windows into items, grouped in linked rows sorted by position; then Arrange
 * fits in the dragged item, or FullLayout refits every row, and ApplyPositions lists the new
 * places. Offset and Length run along the edge, RowPos and Depth across it, so one set of code
 * serves horizontal and vertical edges. Neighbouring items and rows overlap by 2, and both
 * directions start at -2.
 */
#include "guikit/grid_layout.h"

#include <algorithm>

namespace guikit {

// A row owns its items; the link is read before the item that holds it is deleted.
AGridLine::~AGridLine() {
  for (AGridItem* item = FirstItem; item != nullptr;) {
    AGridItem* next = item->NextItem;
    delete item;
    item = next;
  }
}

void AGridLine::AddItem(AGridItem* item) {
  // Before the first item at the same or a larger offset.
  AGridItem* prev = nullptr;
  AGridItem* next = FirstItem;
  // The strict comparison puts an item in front of others at the same offset: a dragged item
  // dropped at 50 goes before one already at 50.
  while (next != nullptr && next->Offset < item->Offset) {
    prev = next;
    next = next->NextItem;
  }
  item->PrevItem = prev;
  item->NextItem = next;
  if (prev != nullptr)
    prev->NextItem = item;
  else
    FirstItem = item;
  if (next != nullptr) next->PrevItem = item;
  item->Row = this;
  item->RowPos = Pos;
  UpdateDepth();
}

// Only unlinks: the caller keeps the item and places it again. Its RowPos stays, which
// MoveToNextRow counts on, and the row's Depth is stale until UpdateDepth runs.
void AGridLine::RemoveItem(AGridItem* item) {
  if (item->PrevItem != nullptr)
    item->PrevItem->NextItem = item->NextItem;
  else if (FirstItem == item)
    FirstItem = item->NextItem;
  if (item->NextItem != nullptr) item->NextItem->PrevItem = item->PrevItem;
  item->Row = nullptr;
  item->PrevItem = nullptr;
  item->NextItem = nullptr;
}

void AGridLine::UpdateDepth() {
  Depth = 0;
  for (AGridItem* item = FirstItem; item != nullptr; item = item->NextItem) Depth = std::max(Depth, item->Depth);
}

bool AGridLine::Holds(const AGridItem* item) const {
  for (AGridItem* i = FirstItem; i != nullptr; i = i->NextItem)
    if (i == item) return true;
  return false;
}

AGridLayout::~AGridLayout() {
  for (AGridLine* row = FirstRow; row != nullptr;) {
    AGridLine* next = row->NextRow;
    delete row;
    row = next;
  }
  // An unplaced dragged item is in no row, so no row has deleted it; once placed, its row has, and
  // a second delete here would be an error.
  if (!draggedPlaced_) delete DraggedItem;
}

void AGridLayout::BuildRows(const std::vector<AGridWindow>& windows, const void* dragged) {
  // On a vertical edge the axes are swapped: a window at (3, 40) sized 24 by 100 gets Offset 40,
  // RowPos 3, Length 100 and Depth 24.
  bool vertical = IsVerticalLocation(Edge);
  for (const AGridWindow& w : windows) {
    auto* item = new AGridItem;
    item->BarWindow = w.window;
    item->Origin = w.rect.topLeft();
    item->Offset = vertical ? w.rect.top() : w.rect.left();
    item->RowPos = vertical ? w.rect.left() : w.rect.top();
    item->Length = vertical ? w.rect.height() : w.rect.width();
    item->Depth = vertical ? w.rect.width() : w.rect.height();
    // The dragged window is held back so that the rows form without it; PlaceDragged then chooses
    // its row.
    if (dragged != nullptr && w.window == dragged && DraggedItem == nullptr)
      DraggedItem = item;
    else
      PlaceItem(item);
  }
}

// Only an exactly equal position joins an existing row; a difference of 1 makes a new one.
// PlaceDragged and MoveToNextRow use this to ask for a row of their own.
AGridLine* AGridLayout::PlaceItem(AGridItem* item) {
  AGridLine* row = FirstRow;
  while (row != nullptr && row->Pos != item->RowPos) row = row->NextRow;
  if (row == nullptr) {
    row = new AGridLine;
    row->Pos = item->RowPos;
    AddRow(row);
  }
  row->AddItem(item);
  return row;
}

void AGridLayout::AddRow(AGridLine* row) {
  AGridLine* prev = nullptr;
  AGridLine* next = FirstRow;
  // Keeps the rows in ascending position, which the search in PlaceDragged and the stacking in
  // PackRows depend on.
  while (next != nullptr && next->Pos < row->Pos) {
    prev = next;
    next = next->NextRow;
  }
  row->PrevRow = prev;
  row->NextRow = next;
  if (prev != nullptr)
    prev->NextRow = row;
  else
    FirstRow = row;
  if (next != nullptr) next->PrevRow = row;
}

// Decides whether the dragged item joins a row or opens a new one. Returns the row, or null when
// nothing is dragged or it was placed before.
AGridLine* AGridLayout::PlaceDragged() {
  if (DraggedItem == nullptr || draggedPlaced_) return nullptr;
  if (FirstRow == nullptr) {
    DraggedItem->RowPos = -2;
  } else {
    const int y = DraggedItem->RowPos;
    const int d = DraggedItem->Depth;
    AGridLine* below = nullptr;  // the first row at or beyond y
    AGridLine* above = nullptr;  // the row before it
    for (AGridLine* row = FirstRow; row != nullptr; row = row->NextRow) {
      if (row->Pos >= y) {
        below = row;
        break;
      }
      above = row;
    }
    const int s = below != nullptr ? below->Pos : above->End();
    // Thirds of the dragged depth set the thresholds. With y 10 and depth 25 they are 8 and 16: a
    // next row at 15 is below 18 and is joined; one at 22 is below 26, so position 21 opens a row
    // before it; one further off leaves the choice to the row above, joined if it reaches past 26,
    // else followed by a new row.
    const int third = (d - 1) / 3;
    const int twoThirds = 2 * (d - 1) / 3;
    if (s < y + third)
      DraggedItem->RowPos = s;
    else if (s < y + twoThirds)
      DraggedItem->RowPos = s - 1;
    else if (above != nullptr)
      DraggedItem->RowPos = above->End() > y + twoThirds ? above->Pos : above->Pos + 1;
    else
      DraggedItem->RowPos = s - 1;
  }
  // From here the row owns the item, which the destructor checks by this flag.
  draggedPlaced_ = true;
  return PlaceItem(DraggedItem);
}

// Moves an item left until it overlaps its right neighbour by 2, pushing those before it in turn;
// the item must have a right neighbour. With that one at 100 and a length of 40 the offset becomes
// 62. The first item stops at -2, so room may still be lacking afterwards and callers check again.
void AGridLayout::PushLeft(AGridItem* item) {
  item->Offset = item->NextItem->Offset - item->Length + 2;
  if (AGridItem* left = item->PrevItem) {
    if (left->End() > item->Offset) {
      PushLeft(left);
      if (left->End() > item->Offset) item->Offset = left->End();
    }
  } else if (item->Offset < -2) {
    item->Offset = -2;
  }
}

// Mirror of PushLeft; the item must have a left neighbour. With `clamp` the last item is pulled
// back to the limit, for example to 222 for limit 300 and length 80; without it items may run past
// the limit, where FitRow finds them.
void AGridLayout::PushRight(AGridItem* item, bool clamp, int limit) {
  item->Offset = item->PrevItem->End();
  if (AGridItem* right = item->NextItem) {
    if (item->End() > right->Offset) {
      PushRight(right, clamp, limit);
      if (item->End() > right->Offset) item->Offset = right->Offset - item->Length + 2;
    }
  } else if (clamp && item->End() > limit) {
    item->Offset = limit - item->Length + 2;
  }
}

// Left neighbours give way first; only if they cannot give enough does the item itself move right.
void AGridLayout::FixLeft(AGridItem* item) {
  if (AGridItem* left = item->PrevItem) {
    if (left->End() > item->Offset) {
      PushLeft(left);
      if (left->End() > item->Offset) item->Offset = left->End();
    }
  } else if (item->Offset < -2) {
    item->Offset = -2;
  }
}

void AGridLayout::FixRight(AGridItem* item, int limit) {
  if (AGridItem* right = item->NextItem) {
    if (item->End() > right->Offset) {
      // Three attempts in order: push the right neighbours within the limit, then move this item
      // and those before it left, and last push the right neighbours past the limit.
      PushRight(right, true, limit);
      if (item->End() > right->Offset) PushLeft(item);
      if (item->End() > right->Offset) PushRight(right, false, limit);
    }
  } else if (item->End() > limit) {
    item->Offset = limit - item->Length + 2;
    FixLeft(item);
  }
}

// Fits a row around `start`, or around its first item when null, and returns the first item that
// begins at or beyond the limit. With limit 300 an item at 290 stays although it sticks out; one
// at 300 is returned for the next row.
AGridItem* AGridLayout::FitRow(AGridLine* row, AGridItem* start, int limit) {
  if (row == nullptr) return nullptr;
  if (start == nullptr) start = row->FirstItem;
  if (start == nullptr || !row->Holds(start)) return nullptr;
  FixLeft(start);
  FixRight(start, limit);
  for (AGridItem* item = row->FirstItem; item != nullptr; item = item->NextItem)
    if (item->Offset >= limit) return item;
  return nullptr;
}

AGridLine* AGridLayout::MoveToNextRow(AGridItem* first) {
  AGridLine* row = first->Row;
  for (AGridItem* item = first; item != nullptr;) {
    // The successor is read first, because RemoveItem clears the links; `row` is kept for the same
    // reason.
    AGridItem* next = item->NextItem;
    row->RemoveItem(item);
    // One past the old position lands directly after this row, in a new row unless one already
    // stands there. All moved items start at -2 and overlap until FitRow spreads them.
    item->RowPos += 1;
    item->Offset = -2;
    PlaceItem(item);
    item = next;
  }
  return first->Row;
}

// Drops empty rows and stacks the others without gaps: two rows of depth 26 go to -2 and 22,
// leaving `running` at 46. The result is 46 on a vertical edge and 48 on a horizontal one, and 0
// when there are no rows.
int AGridLayout::PackRows() {
  int running = -2;
  bool any = false;
  for (AGridLine* row = FirstRow; row != nullptr;) {
    AGridLine* next = row->NextRow;
    if (row->FirstItem == nullptr) {
      // A row whose items all moved on is no row: it would pull the rows
      // after it up by the overlap.
      if (row->PrevRow != nullptr)
        row->PrevRow->NextRow = next;
      else
        FirstRow = next;
      if (next != nullptr) next->PrevRow = row->PrevRow;
      delete row;
    } else {
      any = true;
      row->Pos = running;
      row->UpdateDepth();
      // Items must carry their row's new position, since MoveToNextRow computes the next row from
      // it.
      for (AGridItem* item = row->FirstItem; item != nullptr; item = item->NextItem) item->RowPos = running;
      running += row->Depth - 2;
    }
    row = next;
  }
  if (!any || !IsVerticalLocation(Edge)) return running + 2;
  return running;
}

std::vector<AGridMove> AGridLayout::ApplyPositions() const {
  std::vector<AGridMove> moves;
  bool vertical = IsVerticalLocation(Edge);
  for (AGridLine* row = FirstRow; row != nullptr; row = row->NextRow)
    for (AGridItem* item = row->FirstItem; item != nullptr; item = item->NextItem) {
      // Swaps the axes back for vertical edges; windows already in place yield no move.
      QPoint target = vertical ? QPoint(row->Pos, item->Offset) : QPoint(item->Offset, row->Pos);
      if (target != item->Origin) moves.push_back({item->BarWindow, target});
    }
  return moves;
}

// Fits only the row that took the dragged item and, if it overflows, the row receiving the
// overflow. Without a dragged item it just packs.
int AGridLayout::Arrange(int limit) {
  if (AGridLine* row = PlaceDragged()) {
    if (AGridItem* over = FitRow(row, DraggedItem, limit)) {
      AGridLine* next = MoveToNextRow(over);
      FitRow(next, over, limit);
    }
  }
  return PackRows();
}

int AGridLayout::FullLayout(int limit) {
  // Packing first spaces the rows out, so that overflow placed one past a row sorts between it and
  // the next. Rows created on the way are visited by the loop too, and their provisional positions
  // are settled by the final packing.
  PackRows();
  for (AGridLine* row = FirstRow; row != nullptr; row = row->NextRow) {
    AGridItem* over = FitRow(row, nullptr, limit);
    while (over != nullptr) {
      AGridLine* next = MoveToNextRow(over);
      over = FitRow(next, over, limit);
    }
  }
  return PackRows();
}

int SlipRowLimit(int edge, const QSize& windowSize) {
  // A vertical edge gives up 4 of its height, never going below 0: 300 gives 296 and 3 gives 0.
  if (IsVerticalLocation(edge)) return std::max(0, windowSize.height() - 4);
  return windowSize.width();
}

}  // namespace guikit
