// The tab strip as numbers: rows and columns, the row drawn in front,
// widths, the rectangles that drawing and clicking share, and where each
// key leads.
#include "applet/tab_model.h"

#include <gtest/gtest.h>

namespace applet {
namespace {

// The dialog's strip: ten tabs, two rows, style 0x312, 96-pixel minimum.
TabModel TenTabs(int clientWidth = 600) {
  TabModel m(2, 0x312, 96);
  for (int i = 0; i < 10; ++i) m.Add("Tab " + std::to_string(i), true);
  m.SetClientWidth(clientWidth);
  m.SelectFirst();
  return m;
}

TEST(TabModel, TenTabsInTwoRowsOfFive) {
  TabModel m = TenTabs();
  EXPECT_EQ(m.tabsPerRow(), 5);
  EXPECT_EQ(m.tabHeight(), 22);
  EXPECT_EQ(m.bandHeight(), 47);
  struct Row {
    int tab, logical, column;
  };
  for (Row r : {Row{0, 0, 0}, Row{4, 0, 4}, Row{5, 1, 0}, Row{9, 1, 4}}) {
    SCOPED_TRACE(r.tab);
    EXPECT_EQ(m.logicalRow(r.tab), r.logical);
    EXPECT_EQ(m.column(r.tab), r.column);
  }
  // The current tab's row is drawn in front (drawn row 0, the lower one);
  // choosing a tab of the other row swaps them.
  EXPECT_EQ(m.drawnRow(0), 0);
  EXPECT_EQ(m.drawnRow(1), 1);
  ASSERT_TRUE(m.Select(7));
  EXPECT_EQ(m.frontRow(), 1);
  EXPECT_EQ(m.drawnRow(1), 0);
  EXPECT_EQ(m.drawnRow(0), 1);
  TabRect r;
  ASSERT_TRUE(m.GetTabRect(7, r));
  EXPECT_EQ(r.top, 22);  // the bottom row of the band, next to the card
  ASSERT_TRUE(m.GetTabRect(2, r));
  EXPECT_EQ(r.top, 0);
}

TEST(TabModel, SharedRowWidthsAndRectangles) {
  // d = 600 - 16 + 8 = 592; four columns of 118, the last 592 - 4 * 118 - 1.
  TabModel m = TenTabs(600);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(m.TabWidth(i), 118) << i;
  EXPECT_EQ(m.TabWidth(4), 119);
  struct Row {
    int tab;
    TabRect rect;
  };
  // Front row (logical 0) at drawn row 0: no shift, lower half of the band;
  // the row behind is 8 pixels to the right and one tab height higher.
  for (Row r : {Row{0, {0, 22, 117, 44}}, Row{1, {118, 22, 235, 44}}, Row{4, {472, 22, 590, 44}},
                Row{5, {8, 0, 125, 22}}, Row{9, {480, 0, 598, 22}}}) {
    SCOPED_TRACE(r.tab);
    TabRect got;
    ASSERT_TRUE(m.GetTabRect(r.tab, got));
    EXPECT_EQ(got, r.rect);
  }
  TabRect none;
  EXPECT_FALSE(m.GetTabRect(10, none));
  EXPECT_FALSE(m.GetTabRect(-1, none));
}

TEST(TabModel, OtherWidthStyles) {
  TabModel fixed(2, 0x040, 80);
  fixed.Add("A very long title indeed", true);
  EXPECT_EQ(fixed.TabWidth(0), 80);

  TabModel natural(1, 0, 50);
  natural.SetMeasure([](const std::string& t) { return static_cast<int>(t.size()) * 7; });
  natural.Add("ab", true);           // 14 + 12 < 50: the minimum
  natural.Add("abcdefghij", true);   // 70 + 12
  EXPECT_EQ(natural.TabWidth(0), 50);
  EXPECT_EQ(natural.TabWidth(1), 82);

  // Tall tabs grow in steps of 8 until the wrapped title is below 36 pixels.
  TabModel tall(1, 0x004, 40);
  tall.SetMeasure(nullptr, [](const std::string&, int width) { return width < 64 ? 48 : 32; });
  tall.Add("Wrapped title", true);
  EXPECT_EQ(tall.tabHeight(), 32);
  EXPECT_EQ(tall.TabWidth(0), 64 + 12);
}

TEST(TabModel, MouseHitsUseTheDrawnRectangles) {
  TabModel m = TenTabs(600);
  ASSERT_TRUE(m.Enable(3, false));
  struct Row {
    int x, y, tab;
  };
  for (Row r : {Row{0, 22, 0}, Row{117, 44, 0}, Row{118, 30, 1}, Row{300, 30, 2}, Row{400, 30, -1} /* disabled 3 */,
                Row{10, 5, 5}, Row{4, 5, -1} /* left of the shifted back row */, Row{599, 5, -1},
                Row{50, 60, -1} /* the card */}) {
    SCOPED_TRACE(std::to_string(r.x) + "," + std::to_string(r.y));
    EXPECT_EQ(m.MouseTab(r.x, r.y), r.tab);
  }
}

TEST(TabModel, KeysWrapWithinRowsAndAcrossTabs) {
  struct Row {
    int from;
    TabKey key;
    int to;
  };
  for (Row r : {Row{9, TabKey::PageDown, 0}, Row{0, TabKey::PageUp, 9}, Row{3, TabKey::PageDown, 4},
                Row{0, TabKey::Left, 4}, Row{4, TabKey::Right, 0}, Row{6, TabKey::Left, 5}, Row{5, TabKey::Left, 9},
                Row{7, TabKey::Up, 2}, Row{2, TabKey::Up, 7}, Row{2, TabKey::Down, 7}, Row{7, TabKey::Down, 2}}) {
    TabModel m = TenTabs();
    m.Select(r.from);
    EXPECT_EQ(m.Navigate(r.key), r.to) << r.from << " key " << static_cast<int>(r.key);
  }
}

TEST(TabModel, TargetsPastTheLastTabOrDisabledAreIgnored) {
  // Seven tabs in two rows: four per row, the last row one short.
  TabModel m(2, 0x312, 96);
  for (int i = 0; i < 7; ++i) m.Add("T", true);
  m.SetClientWidth(500);
  m.SelectFirst();
  m.Select(3);
  EXPECT_EQ(m.Navigate(TabKey::Up), -1);  // would be tab 7
  m.Select(4);
  EXPECT_EQ(m.Navigate(TabKey::Left), -1);  // column 3 of row 1 is tab 7
  m.Enable(5, false);
  EXPECT_EQ(m.Navigate(TabKey::Right), -1);
  EXPECT_FALSE(m.Select(5));
  EXPECT_FALSE(m.Select(4));  // already current
  EXPECT_FALSE(m.Select(-1));
  EXPECT_EQ(m.current(), 4);
}

TEST(TabModel, SelectFirstSkipsDisabledTabs) {
  TabModel m(2, 0x312, 96);
  m.Add("a", false);
  m.Add("b", true);
  m.Add("c", true);
  EXPECT_EQ(m.SelectFirst(), 1);
  TabModel none(2, 0, 96);
  none.Add("a", false);
  EXPECT_EQ(none.SelectFirst(), -1);
}

TEST(TabModel, DesiredSizeHoldsTheLargestCardBelowTheRows) {
  TabModel m = TenTabs();
  int w = 0, h = 0;
  m.DesiredSize(600, 300, w, h);
  EXPECT_EQ(w, 600 + 16 - 2);
  EXPECT_EQ(h, 300 + 44 + 6);
  // A card narrower than five minimum-width tabs is widened to them.
  m.DesiredSize(200, 300, w, h);
  EXPECT_EQ(w, 5 * 96 + 16 - 2);
}

}  // namespace
}  // namespace applet
