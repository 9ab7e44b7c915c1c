/*
 * Checks the page arithmetic that list and log printing share: how many lines fit a page, how many
 * pages result, and which rows or lines a given page holds. The page-count functions are tested
 * against the range functions, so a total and the ranges it promises cannot drift apart. The last
 * test feeds a real mailbox table through the drawing step and reads back texts and positions.
 */
#include "monitor/models/print_pages.h"

#include <gtest/gtest.h>

#include "monitor/models/queue_model.h"

namespace monitor {
namespace {

TEST(PrintPagesTest, LinesPerPageRoundToTheNearestLine) {
  EXPECT_EQ(LinesPerPage(600, 10), 60);
  EXPECT_EQ(LinesPerPage(604, 10), 60);
  // 605 / 10 is 60.5, and the half rounds up to 61.
  EXPECT_EQ(LinesPerPage(605, 10), 61);
  EXPECT_EQ(LinesPerPage(4, 10), 0);
  EXPECT_EQ(LinesPerPage(600, 0), 0);
}

// Every row is printed once over the pages the list reports, L - 1 rows a
// page under the header line.
TEST(PrintPagesTest, ListPagesShowEveryRowOnce) {
  // With 60 lines a page holds 59 rows, so 118 rows fill two pages exactly and row 119 opens a
  // third.
  struct Case {
    size_t rows;
    int lines;
    int pages;
  } cases[] = {{130, 60, 3}, {118, 60, 2}, {119, 60, 3}, {59, 60, 1}, {0, 60, 1}, {5, 2, 5}, {5, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, " << c.lines << " lines");
    EXPECT_EQ(ListPrintPageCount(c.rows, c.lines), c.pages);
    std::vector<int> printed(c.rows, 0);
    // Runs one page past the last to prove that its range is empty.
    for (int p = 1; p <= c.pages + 1; ++p) {
      const LineRange r = ListPageRows(p, c.lines, c.rows);
      if (p > c.pages) {
        EXPECT_TRUE(r.empty());
      }
      EXPECT_LE(r.end - r.first, static_cast<size_t>(std::max(0, c.lines - 1)));
      for (size_t i = r.first; i < r.end; ++i) ++printed[i];
    }
    // One line a page leaves room for the header only, so no row can be printed.
    if (c.lines >= 2) {
      for (size_t i = 0; i < c.rows; ++i) EXPECT_EQ(printed[i], 1) << "row " << i;
    }
  }
}

TEST(PrintPagesTest, LogPagesHoldLLinesAndAMultipleOfLEndsWithAnEmptyPage) {
  EXPECT_EQ(LogPrintPageCount(130, 60), 3);
  EXPECT_EQ(LogPrintPageCount(120, 60), 3);
  const LineRange third = LogPageLines(3, 60, 130);
  EXPECT_EQ(third.first, 120u);
  EXPECT_EQ(third.end, 130u);
  EXPECT_TRUE(LogPageLines(3, 60, 120).empty());
  EXPECT_EQ(LogPageLines(2, 60, 120).end, 120u);
}

TEST(PrintPagesTest, AListPageDrawsTheBoldHeaderAndItsRowsAtTheColumnPositions) {
  ListTable t;
  const std::vector<ListColumn> columns = MailboxColumns(false);
  EXPECT_TRUE(ListPrintPage(t, columns, 1, 60, 10, 2000).empty());  // not even the header

  for (int i = 0; i < 3; ++i) {
    auto m = std::make_unique<MessageItem>();
    m->From = "from" + std::to_string(i);
    t.Insert("id" + std::to_string(i), 0, std::move(m));
  }
  // Three lines a page: the header and two rows.
  const std::vector<PrintText> page2 = ListPrintPage(t, columns, 2, 3, 10, 2000);
  // Five header texts and the five cells of the one row left for page 2.
  ASSERT_EQ(page2.size(), 10u);
  EXPECT_TRUE(page2[0].bold);
  EXPECT_EQ(page2[1].text, "From");
  EXPECT_EQ(page2[1].x, 300);  // 3 twentieths of 2000
  EXPECT_EQ(page2[1].y, 0);
  EXPECT_FALSE(page2[5].bold);
  EXPECT_EQ(page2[5].text, "id2");
  EXPECT_EQ(page2[5].y, 10);
  EXPECT_EQ(page2[6].text, "from2");
  EXPECT_TRUE(ListPrintPage(t, columns, 3, 3, 10, 2000).empty());
}

}  // namespace
}  // namespace monitor
