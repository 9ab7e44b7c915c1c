// How the monitor's views fill printed pages, without a printer: the lines
// a page holds, the page range a view reports, and what a list view draws
// on page N. The view's paint code only draws what these give it.
//
// A list page carries the header line (the column titles, bold) and at
// most L - 1 rows under it: page N holds rows (N-1)(L-1) to N(L-1)-1, so
// the pages together show every row once, and a list of R rows reports
// ceil(R / (L-1)) pages. A log page holds L lines: page N holds lines
// (N-1)L to NL-1, and a log reports lines / L + 1 pages (a text whose line
// count is a multiple of L ends with an empty page, as it always has).
//
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "monitor/models/list_table.h"

namespace monitor {

// Lines per page: the page height divided by the line height, rounded to
// the nearest whole line; 0 for a line height of 0 or less.
int LinesPerPage(int pageHeight, int lineHeight);

struct LineRange {
  size_t first = 0;
  size_t end = 0;  // one past the last
  bool empty() const { return first >= end; }
};

// The list view's page range: ceil(rows / (L-1)), at least 1. A page too
// small for a header and a row (L < 2) reports one page, printed empty.
int ListPrintPageCount(size_t rows, int linesPerPage);
// The rows page `page` (1-based) shows.
LineRange ListPageRows(int page, int linesPerPage, size_t rows);

// The log view's page range: lines / L + 1 (1 when L is 0).
int LogPrintPageCount(size_t lines, int linesPerPage);
// The lines page `page` (1-based) shows; lines past the end are not drawn.
LineRange LogPageLines(int page, int linesPerPage, size_t lines);

// One text a page draws at (x, y), in the page's units.
struct PrintText {
  int x = 0;
  int y = 0;
  std::string text;
  bool bold = false;
};

// What a list view draws on page `page`: nothing for an empty list, a page
// out of range or L < 2; else the column titles in bold at y 0, each at its
// column's print position (printX twentieths of `pageWidth`), and under it
// the page's rows, row i of the page at y = i * lineHeight with its label
// and cells at the columns' positions. A row without a record prints an
// empty line.
std::vector<PrintText> ListPrintPage(const ListTable& table, const std::vector<ListColumn>& columns,
                                     int page, int linesPerPage, int lineHeight, int pageWidth);

}  // namespace monitor
