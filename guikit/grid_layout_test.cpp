// The edge slips' row layout on plain rectangles: thickness, rows, drops by
// thirds of the bar's depth, fitting a full row, and what a pass without a
// dropped bar leaves alone.
#include "guikit/grid_layout.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace guikit {
namespace {

// Bars are named by letters; the rectangles are in slip client coordinates.
struct Bar {
  char name;
  QRect rect;
};

struct Outcome {
  int thickness;
  std::map<char, QPoint> places;  // every bar's top-left after the pass
};

// Runs one layout as a slip would: BuildRows, then one pass, then ApplyPositions, on an object
// made for this pass alone.
Outcome RunPass(int edge, int limit, const std::vector<Bar>& bars, char dragged, bool full = false) {
  std::vector<AGridWindow> windows;
  // The address of a letter's slot serves as the bar's window handle, and the slot holds the
  // letter itself, so a move can be read back as a name. Names must be plain ASCII to stay inside
  // the 128 slots.
  static char names[128];
  for (const Bar& b : bars) {
    names[static_cast<int>(b.name)] = b.name;
    windows.push_back({&names[static_cast<int>(b.name)], b.rect});
  }
  AGridLayout layout(edge);
  layout.BuildRows(windows, dragged ? &names[static_cast<int>(dragged)] : nullptr);
  Outcome out;
  out.thickness = full ? layout.FullLayout(limit) : layout.Arrange(limit);
  // ApplyPositions reports only bars that have to move, so each bar starts with the place it came
  // in with and the moves then overwrite it.
  for (const Bar& b : bars) out.places[b.name] = b.rect.topLeft();
  for (const AGridMove& m : layout.ApplyPositions()) out.places[*static_cast<const char*>(m.window)] = m.topLeft;
  return out;
}

// With these defaults a bar at -2 ends at -2 + 100 - 2 = 96, where its right neighbour starts, and
// a row at -2 ends at -2 + 30 - 2 = 26, where the next row starts.
QRect Horizontal(int x, int y, int length = 100, int depth = 30) { return QRect(x, y, length, depth); }

struct Case {
  const char* name;
  int edge;
  int limit;
  std::vector<Bar> bars;
  char dragged;  // 0: a pass without a dropped bar (removal, size change)
  // A top or bottom slip counts its 2-pixel band, so one 30-pixel row gives 26 + 2 = 28; a left or
  // right slip gives 26, since its bands lie at the ends of the rows.
  int thickness;
  std::map<char, QPoint> places;
};

TEST(GridLayoutTest, PassesGiveTheSlipItsRowsAndThickness) {
  // Two rows as most cases start: A on top (-2 .. 26), B below (26 .. 54).
  const std::vector<Bar> twoRows = {{'A', Horizontal(-2, -2)}, {'B', Horizontal(-2, 26)}};
  // C stands at x 150, clear of A and B, which both end at 96, so only its y decides where it
  // lands.
  auto withC = [&](int y) {
    std::vector<Bar> bars = twoRows;
    bars.push_back({'C', Horizontal(150, y)});
    return bars;
  };
  // Worked drops: C at y 20 has its upper third down to 29, and B's row at 26 lies in it; at 10
  // that row lies between 19 and 29, the middle third. At 0 two thirds reach down to 19 and A's
  // row ends at 26, past that; at 7 they reach 26, and A's row does not go beyond it. In the full
  // row with limit 250, B starts at 194 and stays although it ends at 292, while C, pushed to 292,
  // starts past the limit and wraps.
  const Case cases[] = {
      {"no bars, top", LocTop, 400, {}, 0, 0, {}},
      {"no bars, left", LocLeft, 400, {}, 0, 0, {}},
      {"one 30-pixel bar, top", LocTop, 400, {{'A', Horizontal(-2, -2)}}, 'A', 28, {{'A', {-2, -2}}}},
      {"dropped into an empty top slip keeps its offset", LocTop, 400, {{'A', Horizontal(50, 12)}}, 'A', 28,
       {{'A', {50, -2}}}},
      {"one 30-pixel bar, left", LocLeft, 400, {{'A', QRect(-2, -2, 30, 100)}}, 'A', 26, {{'A', {-2, -2}}}},
      {"one 30-pixel bar, bottom", LocBottom, 400, {{'A', Horizontal(-2, -2)}}, 0, 28, {{'A', {-2, -2}}}},
      {"tops one pixel apart are two rows overlapping by 2", LocTop, 400,
       {{'A', Horizontal(-2, -2)}, {'B', Horizontal(200, -1)}}, 0, 56, {{'A', {-2, -2}}, {'B', {200, 26}}}},
      // Dropped C (depth 30: thirds at 9 and 19 pixels below its top).
      {"row below within the upper third: joins it", LocTop, 400, withC(20), 'C', 56,
       {{'A', {-2, -2}}, {'B', {-2, 26}}, {'C', {150, 26}}}},
      {"row below within the middle third: a new row above it", LocTop, 400, withC(10), 'C', 84,
       {{'A', {-2, -2}}, {'C', {150, 26}}, {'B', {-2, 54}}}},
      {"lower: joins the row above that reaches past two thirds", LocTop, 400, withC(0), 'C', 56,
       {{'A', {-2, -2}}, {'C', {150, -2}}, {'B', {-2, 26}}}},
      {"lower: a new row below the row above that ends short", LocTop, 400, withC(7), 'C', 84,
       {{'A', {-2, -2}}, {'C', {150, 26}}, {'B', {-2, 54}}}},
      {"below every row: a new last row", LocTop, 400, withC(60), 'C', 84,
       {{'A', {-2, -2}}, {'B', {-2, 26}}, {'C', {150, 54}}}},
      {"above every row: a new first row", LocTop, 400, withC(-20), 'C', 84,
       {{'C', {150, -2}}, {'A', {-2, 26}}, {'B', {-2, 54}}}},
      {"a drop pushes right neighbours toward the limit", LocTop, 400,
       {{'A', Horizontal(-2, -2)}, {'B', Horizontal(120, -2)}, {'C', Horizontal(250, -2)}, {'D', Horizontal(60, -2)}},
       'D', 28, {{'A', {-2, -2}}, {'D', {96, -2}}, {'B', {194, -2}}, {'C', {292, -2}}}},
      {"a drop pushes its left neighbour toward -2", LocTop, 400,
       {{'A', Horizontal(10, -2)}, {'B', Horizontal(300, -2)}, {'D', Horizontal(100, -2)}}, 'D', 28,
       {{'A', {2, -2}}, {'D', {100, -2}}, {'B', {300, -2}}}},
      {"a full row moves what starts past the limit to a new row", LocTop, 250,
       {{'A', Horizontal(-2, -2)}, {'B', Horizontal(96, -2)}, {'C', Horizontal(194, -2)}, {'D', Horizontal(50, -2)}},
       'D', 56, {{'A', {-2, -2}}, {'D', {96, -2}}, {'B', {194, -2}}, {'C', {-2, 26}}}},
      {"a bar longer than the slip stays at -2", LocTop, 200, {{'A', Horizontal(50, -2, 300)}}, 'A', 28,
       {{'A', {-2, -2}}}},
      {"a grown bar moves no neighbour", LocTop, 400, {{'A', Horizontal(-2, -2, 150)}, {'B', Horizontal(96, -2)}}, 0,
       28, {{'A', {-2, -2}}, {'B', {96, -2}}}},
      {"rows close up when a row went", LocTop, 400, {{'A', Horizontal(-2, -2)}, {'B', Horizontal(-2, 60)}}, 0, 56,
       {{'A', {-2, -2}}, {'B', {-2, 26}}}},
      {"a left slip lays rows along x", LocLeft, 300,
       {{'A', QRect(-2, -2, 30, 100)}, {'B', QRect(-2, 96, 30, 100)}, {'C', QRect(60, 250, 30, 100)}}, 'C', 54,
       {{'A', {-2, -2}}, {'B', {-2, 96}}, {'C', {26, 202}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = RunPass(c.edge, c.limit, c.bars, c.dragged);
    EXPECT_EQ(out.thickness, c.thickness);
    for (const auto& [name, place] : c.places) EXPECT_EQ(out.places[name], place) << name;
  }
}

TEST(GridLayoutTest, TheFullLayoutStartsEveryBarInOneRowAndWrapsTheRest) {
  // Created A, B, C; all moved to -2, -2 first, so the later-created bar
  // comes first in the row.
  std::vector<Bar> bars = {{'A', Horizontal(-2, -2)}, {'B', Horizontal(-2, -2)}, {'C', Horizontal(-2, -2)}};
  Outcome wide = RunPass(LocTop, 400, bars, 0, true);
  EXPECT_EQ(wide.thickness, 28);
  EXPECT_EQ(wide.places['C'], QPoint(-2, -2));
  EXPECT_EQ(wide.places['B'], QPoint(96, -2));
  EXPECT_EQ(wide.places['A'], QPoint(194, -2));

  // 190 lies just under A's start at 194, so A alone wraps; B starts at 96 and stays, though it
  // ends at 194.
  Outcome narrow = RunPass(LocTop, 190, bars, 0, true);
  EXPECT_EQ(narrow.thickness, 56);
  EXPECT_EQ(narrow.places['C'], QPoint(-2, -2));
  EXPECT_EQ(narrow.places['B'], QPoint(96, -2));
  EXPECT_EQ(narrow.places['A'], QPoint(-2, 26));

  // In a slip narrower than one bar each bar gets a row of its own.
  Outcome column = RunPass(LocTop, 90, bars, 0, true);
  EXPECT_EQ(column.thickness, 84);
  // The order is C, A, B and not C, B, A: wrapping does not keep the order of the single wide row.
  EXPECT_EQ(column.places['C'], QPoint(-2, -2));
  EXPECT_EQ(column.places['A'], QPoint(-2, 26));
  EXPECT_EQ(column.places['B'], QPoint(-2, 54));
}

TEST(GridLayoutTest, RowLimitOfASlip) {
  EXPECT_EQ(SlipRowLimit(LocTop, QSize(640, 28)), 640);
  EXPECT_EQ(SlipRowLimit(LocBottom, QSize(640, 0)), 640);
  EXPECT_EQ(SlipRowLimit(LocLeft, QSize(26, 300)), 296);
  EXPECT_EQ(SlipRowLimit(LocRight, QSize(26, 3)), 0);
}

}  // namespace
}  // namespace guikit
