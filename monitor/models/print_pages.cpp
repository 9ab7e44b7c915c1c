/*
 * Splits list rows and log lines into pages and lays out one list page as positioned texts. Pages
 * count from 1 and ranges exclude their end. The list functions give up one line per page to the
 * titles; the log functions use them all.
 */
#include "monitor/models/print_pages.h"

#include <algorithm>

namespace monitor {

// Doubling both sides keeps the rounding in whole numbers: height 100 and line height 40 give (200
// + 40) / 80 = 3. The long long factor keeps the doubling from overflowing an int.
int LinesPerPage(int pageHeight, int lineHeight) {
  if (lineHeight <= 0 || pageHeight <= 0) return 0;
  // Rounded to the nearest line, halves up.
  return static_cast<int>((2LL * pageHeight + lineHeight) / (2LL * lineHeight));
}

int ListPrintPageCount(size_t rows, int linesPerPage) {
  if (linesPerPage < 2 || rows == 0) return 1;
  const size_t perPage = static_cast<size_t>(linesPerPage - 1);
  // Rounds up: 10 rows at 4 lines per page leave 3 rows a page, and (10 + 2) / 3 = 4 pages.
  return static_cast<int>((rows + perPage - 1) / perPage);
}

LineRange ListPageRows(int page, int linesPerPage, size_t rows) {
  if (page < 1 || linesPerPage < 2) return {};
  const size_t perPage = static_cast<size_t>(linesPerPage - 1);
  const size_t first = static_cast<size_t>(page - 1) * perPage;
  if (first >= rows) return {};
  // In that example page 4 is cut to {9, 10}, while page 5 would start at 12 and has already
  // returned empty.
  return {first, std::min(rows, first + perPage)};
}

int LogPrintPageCount(size_t lines, int linesPerPage) {
  if (linesPerPage <= 0) return 1;
  return static_cast<int>(lines / static_cast<size_t>(linesPerPage)) + 1;
}

LineRange LogPageLines(int page, int linesPerPage, size_t lines) {
  if (page < 1 || linesPerPage <= 0) return {};
  const size_t first = static_cast<size_t>(page - 1) * static_cast<size_t>(linesPerPage);
  if (first >= lines) return {};
  return {first, std::min(lines, first + static_cast<size_t>(linesPerPage))};
}

std::vector<PrintText> ListPrintPage(const ListTable& table, const std::vector<ListColumn>& columns,
                                     int page, int linesPerPage, int lineHeight, int pageWidth) {
  std::vector<PrintText> out;
  const LineRange rows = ListPageRows(page, linesPerPage, table.size());
  if (rows.empty()) return out;
  // Divided before it is multiplied, so a width of 1010 gives a unit of 50, and printX 17 lands at
  // 850.
  const int unit = pageWidth / 20;
  for (const ListColumn& c : columns) out.push_back({c.printX * unit, 0, c.title, true});
  int y = lineHeight;
  for (size_t r = rows.first; r < rows.end; ++r, y += lineHeight) {
    // y advances in the loop header, so a skipped row still takes up its line.
    if (table.item(r) == nullptr) continue;
    for (size_t c = 0; c < columns.size(); ++c)
      out.push_back({columns[c].printX * unit, y, table.CellText(r, static_cast<int>(c)), false});
  }
  return out;
}

}  // namespace monitor
