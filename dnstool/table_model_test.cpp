// The table's model through tables of cases: rows and cells, the widths
// that cells and titles ask for, fitting and moving columns, both sorts,
// searching, the clipboard text and the context-menu entries. Texts are
// measured in a fixed-width "font": 7 pixels a character in the table's
// font, 6 in the header's.
#include "dnstool/table_model.h"

#include <gtest/gtest.h>

#include <random>

#include "common/ascii.h"

namespace dnstool {
namespace {

TableMetrics FixedMetrics() {
  return TableMetrics{[](std::string_view s) { return static_cast<int>(s.size()) * 7; },
                      [](std::string_view s) { return static_cast<int>(s.size()) * 6; }};
}

std::vector<std::string> Cells(const TableModel& m, int row) { return m.Row(row)->cells; }

std::vector<std::string> Titles(const TableModel& m) {
  std::vector<std::string> t;
  for (const HeadlineItem& c : m.Columns()) t.push_back(c.Title);
  return t;
}

TEST(TableModel, StyleNormalisation) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {TBLS_NEWROW, TBLS_NEWROW | TBLS_EDIT},
      {TBLS_EDIT | TBLS_SPLIT | TBLS_DRAGROWS | TBLS_GRIDLINES, TBLS_EDIT | TBLS_GRIDLINES},
      {TBLS_NEWROW | TBLS_SPLIT, TBLS_NEWROW | TBLS_EDIT},
      {TBLS_NUMBERS, TBLS_NUMBERS | TBLS_NUMBERCOLUMN},
      {TBLS_SPLIT | TBLS_DRAGROWS, TBLS_SPLIT | TBLS_DRAGROWS},
      {0x9FB, 0x9FB},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(NormaliseTableStyle(in), out) << std::hex << in;
}

TEST(TableModel, AddRowAndItsCells) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, int>> adds;  // text, position
    std::vector<std::vector<std::string>> rows;
  };
  const Case cases[] = {
      {"no TAB: one cell", {{"alpha", -1}}, {{"alpha"}}},
      {"empty text: one empty cell", {{"", -1}}, {{""}}},
      {"fields in order", {{"a\tb\t\tc", -1}}, {{"a", "b", "", "c"}}},
      {"beyond the rows appends", {{"1", -1}, {"2", 7}}, {{"1"}, {"2"}}},
      {"at a position inserts", {{"1", -1}, {"2", -1}, {"x\ty", 1}}, {{"1"}, {"x", "y"}, {"2"}}},
      {"at the row count inserts at the end", {{"1", -1}, {"2", 1}}, {{"1"}, {"2"}}},
      {"at 0 of an empty table", {{"z", 0}}, {{"z"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableModel m(0, FixedMetrics());
    for (const auto& [text, pos] : c.adds) m.AddRow(text, pos);
    ASSERT_EQ(m.GetRowCount(), static_cast<int>(c.rows.size()));
    for (size_t r = 0; r < c.rows.size(); ++r) EXPECT_EQ(Cells(m, static_cast<int>(r)), c.rows[r]);
  }
}

TEST(TableModel, SetCellStoresAndCreates) {
  TableModel m(0, FixedMetrics());
  EXPECT_TRUE(m.SetCell("a", -1, 2));  // a new row, cells 0 and 1 empty
  EXPECT_EQ(Cells(m, 0), (std::vector<std::string>{"", "", "a"}));
  EXPECT_FALSE(m.SetCell("b", 0, 0));
  EXPECT_FALSE(m.SetCell("c", 0, -1));  // appended
  EXPECT_EQ(Cells(m, 0), (std::vector<std::string>{"b", "", "a", "c"}));
  EXPECT_TRUE(m.SetCell("d", 5, 0));  // outside the rows: a new row at the end
  EXPECT_EQ(m.GetRowCount(), 2);
  EXPECT_EQ(Cells(m, 1), (std::vector<std::string>{"d"}));

  m.ReplaceCell("x", 1, 3);  // no column 3: ignored
  EXPECT_EQ(Cells(m, 1), (std::vector<std::string>{"d"}));
  m.AddColumn("A", nullptr, -1, false, -1, 0, 0);
  m.AddColumn("B", nullptr, -1, false, -1, 0, 0);
  m.ReplaceCell("y", 1, 1);
  m.ReplaceCell("z", 9, 0);  // no row 9: ignored
  EXPECT_EQ(Cells(m, 1), (std::vector<std::string>{"d", "y"}));
}

TEST(TableModel, ColumnWidthsFromTitlesAndCells) {
  TableModel m(0, FixedMetrics());
  // Width -1, not fixed: the title in the header font + 12 (the headline's
  // insets and a little air), at least 10; the preferred width is the title
  // in the table font + 4.
  m.AddColumn("Domain", nullptr, -1, false, -1, 0, 0);
  EXPECT_EQ(m.Column(0)->Width, 6 * 6 + 12);
  EXPECT_EQ(m.Column(0)->PreferredWidth, 6 * 7 + 4);
  m.AddColumn("", nullptr, -1, false, -1, 0, 0);
  EXPECT_EQ(m.Column(1)->Width, 12);  // an empty title: the insets alone
  m.AddColumn("Fix", nullptr, 55, true, -1, 0, 0);
  EXPECT_EQ(m.Column(2)->Width, 55);
  EXPECT_EQ(m.Column(2)->PreferredWidth, 55);

  // The first row: the cell's widest line + 5 + 10; a narrow cell (under 11)
  // takes the title's width instead.
  m.SetCell("abcdefghij\nab", -1, 0);
  EXPECT_EQ(m.Column(0)->PreferredWidth, 10 * 7 + 5 + 10);
  m.SetCell("", 0, 1);
  EXPECT_EQ(m.Column(1)->PreferredWidth, 0 + 10);
  m.SetCell("whatever", 0, 2);
  EXPECT_EQ(m.Column(2)->PreferredWidth, 55);  // fixed: its width

  // Later rows: a running average that never shrinks.
  struct Step {
    int cellWidth;  // in characters * 7 + 5 = w
    int preferred;
  };
  TableModel avg(0, TableMetrics{[](std::string_view s) { return static_cast<int>(s.size()); },
                                 [](std::string_view s) { return static_cast<int>(s.size()); }});
  avg.AddColumn("T", nullptr, -1, false, -1, 0, 0);
  for (int r = 0; r < 3; ++r) avg.AddRow("x", -1);
  avg.Column(0)->PreferredWidth = 100;
  avg.AddRow("", -1);  // the fourth row; its cell is set below
  avg.Column(0)->PreferredWidth = 100;
  avg.SetCell(std::string(55, 'w'), 3, 0);  // w = 60
  EXPECT_EQ(avg.Column(0)->PreferredWidth, 100);
  avg.SetCell(std::string(135, 'w'), 3, 0);  // w = 140: (3 * 100 + 140) / 4
  EXPECT_EQ(avg.Column(0)->PreferredWidth, 110);
}

TEST(TableModel, LineNumberWidthFollowsTheRowCount) {
  TableModel m(TBLS_NUMBERS, FixedMetrics());
  EXPECT_EQ(m.numberWidth, 2 * 6 + 6);  // "88" in the header font + 6
  for (int i = 0; i < 99; ++i) m.AddRow("r", -1);
  EXPECT_EQ(m.numberWidth, 2 * 7 + 4);
  m.AddRow("r", 99);  // inserted at a position: not touched
  EXPECT_EQ(m.numberWidth, 2 * 7 + 4);
  m.AddRow("r", -1);  // the 101st appended row
  EXPECT_EQ(m.numberWidth, 3 * 7 + 4);
  m.DeleteRow(0);
  m.DeleteRow(0);
  EXPECT_EQ(m.GetRowCount(), 99);
  EXPECT_EQ(m.numberWidth, 2 * 7 + 4);
}

TEST(TableModel, GetRowTextAndGetCellLimits) {
  TableModel m(0, FixedMetrics());
  m.AddRow("ab\tcd", -1);
  m.AddRow("", -1);
  struct Case {
    int row;
    size_t size;
    const char* text;
  };
  const Case cases[] = {
      {0, 1024, "ab\tcd"}, {0, 7, "ab\tcd"}, {0, 6, "ab"}, {0, 5, "ab"}, {0, 4, "ab"},
      {0, 3, ""},          {1, 100, ""},     {5, 100, ""}, {-1, 100, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(m.GetRowText(c.row, c.size), c.text) << c.row << "/" << c.size;

  EXPECT_EQ(m.GetCell(0, 1, 100), "cd");
  EXPECT_EQ(m.GetCell(0, 1, 2), "c");  // size - 1 characters
  EXPECT_EQ(m.GetCell(0, 2, 100), std::nullopt);
  EXPECT_EQ(m.GetCell(3, 0, 100), std::nullopt);
}

TEST(TableModel, MoveColumn) {
  struct Case {
    int from, to;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {2, 0, {"c", "a", "b", "d", "e"}},  // third onto the first: first
      {0, 4, {"b", "c", "d", "a", "e"}},  // first onto the fifth: fourth
      {0, 5, {"b", "c", "d", "e", "a"}},  // beyond the last: last
      {1, 99, {"a", "c", "d", "e", "b"}},
      {1, 2, {"a", "b", "c", "d", "e"}},  // onto its right neighbour: stays
      {3, 3, {"a", "b", "c", "d", "e"}},
      {7, 0, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) {
    TableModel m(0, FixedMetrics());
    for (const char* t : {"a", "b", "c", "d", "e"}) m.AddColumn(t, nullptr, -1, false, -1, 0, 0);
    m.AddRow("0\t1\t2\t3\t4", -1);
    m.sortColumn = 2;  // "c"
    m.MoveColumn(c.from, c.to);
    EXPECT_EQ(Titles(m), c.order) << c.from << "->" << c.to;
    EXPECT_EQ(m.Column(m.sortColumn)->Title, "c");
    EXPECT_EQ(m.GetRowText(0, 100), "0\t1\t2\t3\t4");  // no cell moved
  }
  // AddColumn with a position.
  TableModel m(0, FixedMetrics());
  for (const char* t : {"a", "b", "c"}) m.AddColumn(t, nullptr, -1, false, -1, 0, 0);
  EXPECT_EQ(m.AddColumn("new", nullptr, -1, false, 1, 0, 0), 1);
  EXPECT_EQ(Titles(m), (std::vector<std::string>{"a", "new", "b", "c"}));
  EXPECT_EQ(m.Column(1)->DataIndex, 3);
}

TEST(TableModel, RemovedColumnsLeaveTheirDataIndex) {
  TableModel m(0, FixedMetrics());
  for (const char* t : {"a", "b", "c"}) m.AddColumn(t, nullptr, -1, false, -1, 0, 0);
  m.sortColumn = 2;
  m.RemoveColumn(1);
  EXPECT_EQ(m.sortColumn, 1);  // "c" moved up
  EXPECT_EQ(m.AddColumn("d", nullptr, -1, false, -1, 0, 0), 2);
  EXPECT_EQ(m.Column(2)->DataIndex, 2);  // the number of columns: the same as "c"
  EXPECT_EQ(m.Column(1)->DataIndex, 2);
  m.RemoveColumn(1);
  EXPECT_EQ(m.sortColumn, -1);
}

// A narrow word-wrapped table takes what is missing from the columns whose
// cells can wrap: a host name has no blank to wrap at and stays whole, and
// what does not fit then scrolls. Without word wrap a cell stays whole.
TEST(TableModel, FittingNeverCutsAWordOfAWrappedCell) {
  struct Case {
    uint32_t style;
    int available;
    std::vector<int> widths;
    bool overflow;
  };
  const Case cases[] = {
      {TBLS_WORDWRAP, 180, {84, 96}, false},  // "exchange" needs 61, "mx1.zone.test" 96
      {TBLS_WORDWRAP, 100, {61, 96}, true},
      {0, 180, {131, 96}, true},  // one line each: "Mail exchange (MX)" needs 131
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    SCOPED_TRACE(c.available);
    TableModel m(c.style, FixedMetrics());
    m.AddColumn("Type", nullptr, -1, false, -1, 0, 0);
    m.AddColumn("Record", nullptr, -1, false, -1, 0, 0);
    m.AddRow("Mail exchange (MX)\tmx1.zone.test", -1);
    m.FitColumns(-1, true, c.available);
    EXPECT_EQ((std::vector<int>{m.Column(0)->Width, m.Column(1)->Width}), c.widths);
    EXPECT_EQ(m.overflow, c.overflow);
  }
}

// A column's request is a running average of its cells: a long name after
// a short one asks for less than it needs. Fitting still gives every column
// its longest name whole, at any width, with or without stretching.
TEST(TableModel, FittingWidensAColumnToItsLongestName) {
  const char* rows[] = {"zone.test\tmx1.zone.test",
                        "mail.backup-exchangers.zone.test\tmx2.backup.far-away-exchanger.zone.test",
                        "www.zone.test\tmx2.backup.zone.test"};
  const int longest[] = {32 * 7 + 5, 39 * 7 + 5};
  for (uint32_t style : {uint32_t{TBLS_WORDWRAP}, uint32_t{0}}) {
    for (int available : {150, 400, 900}) {
      for (bool stretch : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "style " << style << ", width " << available << ", stretch " << stretch);
        TableModel m(style, FixedMetrics());
        m.AddColumn("Domain", nullptr, -1, false, -1, 0, 0);
        m.AddColumn("Record", nullptr, -1, false, -1, 0, 0);
        for (const char* row : rows) m.AddRow(row, -1);
        ASSERT_LT(m.Column(1)->PreferredWidth, longest[1]);  // the average the fault started from
        m.FitColumns(-1, stretch, available);
        EXPECT_GE(m.Column(0)->Width, longest[0]);
        EXPECT_GE(m.Column(1)->Width, longest[1]);
        EXPECT_EQ(m.overflow, m.TotalWidth() > available);
        // Fitting one column (a double click on its border) widens it too.
        m.Column(1)->Width = 20;
        m.FitColumns(1, stretch, available);
        EXPECT_GE(m.Column(1)->Width, longest[1]);
      }
    }
  }
}

TEST(TableModel, FitColumns) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, bool>> columns;  // preferred width, fixed
    int index;
    bool stretch;
    int available;
    std::vector<int> widths;
  };
  const Case cases[] = {
      {"shares by base, nothing left", {{100, false}, {200, false}}, -1, true, 600, {200, 400}},
      {"too narrow: shares what is missing, titles stay whole", {{100, false}, {200, false}}, -1, true, 100, {13, 87}},
      {"no stretch keeps the base", {{100, false}, {200, false}}, -1, false, 100, {100, 200}},
      {"rest to the flexible ones", {{100, false}, {50, true}, {100, false}}, -1, true, 501, {225, 50, 225}},
      {"one column only", {{100, false}, {200, false}, {100, false}}, 2, false, 800, {11, 11, 200}},
      {"one column takes the rest", {{100, false}, {100, false}}, 1, true, 400, {11, 200}},
      {"at least its title", {{1, false}}, -1, false, 5, {13}},
      {"too narrow: the wide ones give, titles stay whole", {{20, false}, {300, false}}, -1, true, 200, {13, 187}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableModel m(0, TableMetrics{[](std::string_view) { return 0; }, [](std::string_view) { return 1; }});
    for (const auto& [pref, fixed] : c.columns) {
      int i = m.AddColumn("t", nullptr, fixed ? pref : 11, fixed, -1, 0, 0);
      m.Column(i)->PreferredWidth = pref;
    }
    m.FitColumns(c.index, c.stretch, c.available);
    std::vector<int> widths;
    for (const HeadlineItem& h : m.Columns()) widths.push_back(h.Width);
    EXPECT_EQ(widths, c.widths);
  }
  // Overflow and the scroll range.
  TableModel m(0, TableMetrics{[](std::string_view) { return 0; }, [](std::string_view) { return 1; }});
  m.AddColumn("t", nullptr, 300, true, -1, 0, 0);
  m.scrollOffset = 500;
  m.FitColumns(-1, false, 200);
  EXPECT_TRUE(m.overflow);
  EXPECT_EQ(m.maxScroll, 100);
  EXPECT_EQ(m.scrollOffset, 100);
  m.UpdateOverflow(400);
  EXPECT_TRUE(m.overflow);  // still scrolled
  m.scrollOffset = 0;
  m.UpdateOverflow(400);
  EXPECT_FALSE(m.overflow);
  EXPECT_EQ(m.maxScroll, 0);
}

std::vector<std::string> Keys(const TableModel& m) {
  std::vector<std::string> k;
  for (int r = 0; r < m.GetRowCount(); ++r) k.push_back(m.Row(r)->cells.size() > 1 ? m.Row(r)->cells[1] : "");
  return k;
}

TEST(TableModel, SortingByAColumn) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    bool descending;
    std::vector<std::string> sorted;
  };
  const Case cases[] = {
      {"ascending, case ignored", {"b", "A", "d"}, false, {"A", "b", "d"}},
      {"descending", {"b", "A", "d"}, true, {"d", "b", "A"}},
      {"missing cells sort as empty", {"b", "", "a"}, false, {"", "a", "b"}},
      {"seven rows: the quicksort", {"g", "c", "a", "f", "b", "e", "d"}, false, {"a", "b", "c", "d", "e", "f", "g"}},
      {"seven rows descending", {"g", "c", "a", "f", "b", "e", "d"}, true, {"g", "f", "e", "d", "c", "b", "a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableModel m(0, FixedMetrics());
    m.AddColumn("n", nullptr, -1, false, -1, 0, 0);
    m.AddColumn("k", nullptr, -1, false, -1, 0, 0);
    for (size_t i = 0; i < c.keys.size(); ++i) m.AddRow(std::to_string(i) + (c.keys[i].empty() ? "" : "\t" + c.keys[i]), -1);
    m.sortColumn = 1;
    m.descending = c.descending;
    EXPECT_TRUE(m.SortRows());
    EXPECT_EQ(Keys(m), c.sorted);
    EXPECT_FALSE(m.SortRows());  // sorted by it already
  }
}

TEST(TableModel, BubbleSortAndQuicksortAgree) {
  std::mt19937 random(7);
  for (int n : {0, 1, 2, 6, 7, 8, 13, 50, 500}) {
    for (bool desc : {false, true}) {
      for (int alphabet : {2, 26}) {
        TableModel a(0, FixedMetrics()), b(0, FixedMetrics());
        for (int i = 0; i < n; ++i) {
          std::string key(1 + random() % 3, 'a');
          for (char& ch : key) ch = static_cast<char>((random() % 2 ? 'a' : 'A') + random() % alphabet);
          a.AddRow("x\t" + key, -1);
          b.AddRow("x\t" + key, -1);
        }
        a.BubbleSort(0, n - 1, 1, desc);
        b.QuickSort(0, n - 1, 1, desc);
        std::vector<std::string> ka = Keys(a), kb = Keys(b);
        ASSERT_EQ(ka.size(), kb.size());
        for (size_t i = 0; i < ka.size(); ++i)  // equal keys may differ in case only
          EXPECT_EQ(AsciiLowerCopy(ka[i]), AsciiLowerCopy(kb[i])) << n << " " << desc << " " << i;
      }
    }
  }
  // Sorted rows (the pivot always the smallest) sort without a call per row.
  TableModel big(0, FixedMetrics());
  big.AddColumn("n", nullptr, -1, false, -1, 0, 0);
  big.AddColumn("k", nullptr, -1, false, -1, 0, 0);
  for (int i = 0; i < 50000; ++i) big.AddRow("x\t" + std::to_string(1000000 + i), -1);
  big.sortColumn = 1;
  big.descending = true;
  EXPECT_TRUE(big.SortRows());
  EXPECT_EQ(big.Row(0)->cells[1], "1049999");
}

TEST(TableModel, FindClearAndValues) {
  TableModel m(0, FixedMetrics());
  for (const char* t : {"a", "b"}) m.AddColumn(t, nullptr, -1, false, -1, 0, 0);
  m.AddRow("alpha\tone", -1);
  m.AddRow("beta\tTWO", -1);
  m.AddRow("gamma\ttwo-three", -1);
  struct Case {
    const char* text;
    int column;
    int start;
    int row;
  };
  const Case cases[] = {
      {"two", -1, 0, 1}, {"two", 1, 2, 2}, {"two", 0, 0, -1}, {"ALPHA", 7, 0, 0},
      {"a", 0, -5, 0},   {"a", 0, 99, 2},  {"zzz", -1, 0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(m.FindText(c.text, c.column, c.start), c.row) << c.text;

  m.SetRowValue(1, 42);
  EXPECT_EQ(m.GetRowValue(1), 42);
  EXPECT_EQ(m.GetRowValue(0), 0);
  EXPECT_EQ(m.GetRowValue(9), -1);

  m.sortColumn = 1;
  EXPECT_TRUE(m.SortRows());
  m.modified = true;
  m.Clear(false);
  EXPECT_EQ(m.GetRowCount(), 0);
  EXPECT_FALSE(m.modified);
  EXPECT_EQ(m.FindText("a", -1, 0), -1);
  EXPECT_EQ(m.GetColumnCount(), 2);
  EXPECT_EQ(m.sortColumn, 1);  // kept: the next rows sort by it again
  m.AddRow("x\tb", -1);
  m.AddRow("y\ta", -1);
  EXPECT_TRUE(m.SortRows());
  EXPECT_EQ(m.Row(0)->cells[1], "a");
  m.Clear(true);
  EXPECT_EQ(m.GetColumnCount(), 0);
  EXPECT_EQ(m.sortColumn, -1);
}

TEST(TableModel, ClipboardTextAndMenuEntries) {
  TableModel m(0, FixedMetrics());
  EXPECT_EQ(m.ClipboardText(), "");
  m.AddRow("a\tb", -1);
  m.AddRow("c\td", -1);
  EXPECT_EQ(m.ClipboardText(), "a\tb\r\nc\td\r\n");
  m.AddRow(std::string(1100, 'x') + "\ty", -1);  // a line longer than 1,023: its whole cells only
  EXPECT_EQ(m.ClipboardText(), "a\tb\r\nc\td\r\n\r\n");

  for (int i = 0; i < 9; ++i) EXPECT_TRUE(m.AddMenuEntry(100 + i, "entry " + std::to_string(i), true));
  EXPECT_FALSE(m.AddMenuEntry(200, "tenth", true));
  m.RemoveMenuEntry(999);
  EXPECT_EQ(m.MenuEntries().size(), 9u);
  m.RemoveMenuEntry(103);
  ASSERT_EQ(m.MenuEntries().size(), 8u);
  EXPECT_EQ(m.MenuEntries()[3].Id, 104);
  m.EnableMenuEntry(104, false);
  EXPECT_FALSE(m.MenuEntries()[3].Enabled);
  EXPECT_TRUE(m.AddMenuEntry(-1, std::string(200, 's'), true));
  EXPECT_EQ(m.MenuEntries().back().Text.size(), 127u);
  m.SetRowTemplate(std::string(300, 't'));
  EXPECT_EQ(m.RowTemplate().size(), 255u);
}

}  // namespace
}  // namespace dnstool
