/*
 * Holds a table's columns and rows as plain data and works out column widths, measuring texts
 * through the two functions handed to the constructor. AddRow appends its fields through SetCell,
 * which raises the columns' PreferredWidth; FitColumns later turns these requests and the floors
 * from FloorWidth into Width and the scroll state. Storing a cell therefore changes no Width until
 * a fit is run. A column finds its cell in a row through DataIndex, while sortColumn and
 * sortedColumn are display positions and are adjusted whenever columns are moved or removed.
 */
#include "dnstool/table_model.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"

namespace dnstool {
namespace {

// Yields one field more than there are TABs, so the result is never empty: "" gives one empty
// field and "a\t\tc" gives three. AddRow relies on this to create a row for an empty text.
std::vector<std::string> SplitTabs(const std::string& text) {
  std::vector<std::string> fields;
  size_t b = 0;
  for (;;) {
    size_t e = text.find('\t', b);
    fields.push_back(text.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return fields;
    b = e + 1;
  }
}

}  // namespace

std::string OneLineCell(std::string_view text) {
  std::string line(text.substr(0, kOneLineCellLimit));
  // Each character is replaced singly, so a CR LF pair shows as two slashes.
  for (char& c : line)
    if (c == '\r' || c == '\n' || c == '\t') c = '/';
  return line;
}

uint32_t NormaliseTableStyle(uint32_t style) {
  // Must come first: the EDIT that NEWROW brings also has to clear SPLIT and DRAGROWS in the next
  // step.
  if (style & TBLS_NEWROW) style |= TBLS_EDIT;
  if (style & TBLS_EDIT) style &= ~(TBLS_SPLIT | TBLS_DRAGROWS);
  if (style & TBLS_NUMBERS) style |= TBLS_NUMBERCOLUMN;
  return style;
}

TableModel::TableModel(uint32_t style, TableMetrics metrics) : style_(style), metrics_(std::move(metrics)) {
  compare_ = [](const std::string& a, const std::string& b) { return AsciiCompareNoCase(a, b); };
  // A starting width in the header font; the first row made by SetCell replaces it with
  // NumberWidthFor, which measures in the table's font.
  numberWidth = metrics_.headerText("88") + 6;
}

// --- Columns ---

int TableModel::TitleWidth(const std::string& title) const {
  // The headline paints a title 5 pixels in from the column's left edge and
  // stops 4 before its right edge; a little more keeps the last letter off
  // the raised frame.
  return metrics_.headerText(title) + 12;
}

int TableModel::AddColumn(const std::string& title, QWidget* editor, int width, bool fixed, int position,
                          uint16_t titleAlign, uint16_t cellAlign) {
  HeadlineItem item;
  item.Title = title;
  item.Editor = editor;
  item.Width = std::max(width < 0 ? TitleWidth(title) : width, 10);
  // Taken before the column is appended: with three columns present the new one shows cell 3,
  // wherever it is then moved.
  item.DataIndex = GetColumnCount();
  item.Fixed = fixed;
  item.TitleAlign = titleAlign;
  item.CellAlign = cellAlign;
  item.PreferredWidth = fixed ? width : metrics_.tableText(title) + 4;
  columns_.push_back(item);
  int index = GetColumnCount() - 1;
  if (position >= 0) {
    MoveColumn(index, position);
    // The new column stood last and can only move left, so it lands exactly at `position`; a
    // position beyond the end leaves it last.
    index = std::min(position, index);
  }
  return index;
}

void TableModel::RemoveColumn(int index) {
  if (index < 0 || index >= GetColumnCount()) return;
  // The rows keep their cells and the remaining columns their DataIndex, so the removed column's
  // texts stay stored but unshown.
  columns_.erase(columns_.begin() + index);
  // The sort column is a display index: it follows the columns that move up.
  for (int* c : {&sortColumn, &sortedColumn}) {
    if (*c == index) *c = -1;
    else if (*c > index) --*c;
  }
}

void TableModel::MoveColumn(int from, int to) {
  int count = GetColumnCount();
  if (from < 0 || from >= count || from == to) return;
  to = std::clamp(to, 0, count);
  // `to` names a gap counted before the column is taken out. Moving right, the removal shifts that
  // gap by one: from 0 to 4 lands at 3, and from 1 to 2 changes nothing.
  int landing = from < to ? to - 1 : to;
  if (landing == from) return;
  HeadlineItem moved = columns_[from];
  columns_.erase(columns_.begin() + from);
  columns_.insert(columns_.begin() + landing, moved);
  // The columns between the old and the new place shift by one towards the vacated place: after a
  // move from 0 to 4 a sort column at 2 is found at 1.
  for (int* c : {&sortColumn, &sortedColumn}) {
    if (*c < 0) continue;
    if (*c == from) *c = landing;
    else if (from < *c && *c <= landing) --*c;
    else if (landing <= *c && *c < from) ++*c;
  }
}

void TableModel::ResetColumns() {
  columns_.clear();
  sortColumn = -1;
  scrollOffset = 0;
  maxScroll = 0;
  overflow = false;
}

const HeadlineItem* TableModel::Column(int index) const {
  return index >= 0 && index < GetColumnCount() ? &columns_[index] : nullptr;
}

// The pointer leads into the vector; don't keep it across adding, moving or removing columns.
HeadlineItem* TableModel::Column(int index) {
  return index >= 0 && index < GetColumnCount() ? &columns_[index] : nullptr;
}

int TableModel::ColumnOfData(int dataIndex) const {
  for (int i = 0; i < GetColumnCount(); ++i)
    if (columns_[i].DataIndex == dataIndex) return i;
  return -1;
}

int TableModel::TotalWidth() const {
  int sum = 0;
  for (const HeadlineItem& c : columns_) sum += c.Width;
  return sum;
}

void TableModel::UpdateOverflow(int visible) {
  int sum = TotalWidth();
  // A table that is still scrolled counts as overflowing even when all columns would fit; unlike
  // FitColumns, this leaves scrollOffset as it is.
  overflow = visible < sum || scrollOffset != 0;
  maxScroll = overflow ? std::max(sum - visible, 0) : 0;
}

// Reads every row, and FitColumns calls it for each column, so a fit costs time in proportion to
// all cells.
int TableModel::FloorWidth(const HeadlineItem& column) const {
  int floor = TitleWidth(column.Title);
  if (column.DataIndex < 0) return floor;
  const bool wrapped = style_ & TBLS_WORDWRAP;
  for (const auto& row : rows_) {
    if (static_cast<size_t>(column.DataIndex) >= row->cells.size()) continue;
    std::string_view text = row->cells[column.DataIndex];
    if (!wrapped) {
      // Measures the text as OneLineCell shortens it, so the floor matches what is drawn; the 5 is
      // the margin LinesWidth adds too.
      floor = std::max(floor, metrics_.tableText(OneLineCell(text)) + 5);
      continue;
    }
    for (size_t b = 0; b < text.size();) {
      size_t e = text.find_first_of(" \t\r\n", b);
      if (e == std::string_view::npos) e = text.size();
      // Neighbouring separators give an empty word, which is skipped. At 7 pixels a character
      // "Mail exchange (MX)" needs 8 * 7 + 5 = 61 for "exchange", against 131 unwrapped.
      if (e > b) floor = std::max(floor, LinesWidth(text.substr(b, e - b)));
      b = e + 1;
    }
  }
  return floor;
}

void TableModel::FitColumns(int index, bool stretch, int available) {
  int count = GetColumnCount();
  // What the cells ask for is a running average of their widths, below the
  // widest cell as soon as a short one came first: the floor (the longest
  // word of a wrapped cell, the whole of a one-line one) keeps every fitted
  // column from cutting one, and what does not fit then scrolls.
  std::vector<int> floors(count);
  std::vector<int64_t> base(count);
  int64_t total = 0;
  int flexible = 0;
  for (int i = 0; i < count; ++i) {
    floors[i] = FloorWidth(columns_[i]);
    base[i] = std::max(columns_[i].PreferredWidth, floors[i]);
    total += base[i];
    if (!columns_[i].Fixed) ++flexible;
  }
  int64_t acc = 0;
  if (total > 0) {
    for (int i = 0; i < count; ++i) {
      int64_t w = base[i];
      if (!columns_[i].Fixed) {
        // Wide tables share by request: bases 100 and 200 in 600 pixels get 200 and 400. In 100
        // pixels the shares fall below the bases, which win, and acc becomes 300.
        w = std::max({available * base[i] / total, base[i], int64_t{10}});
        if (index < 0 || index == i) columns_[i].Width = static_cast<int32_t>(w);
      }
      acc += w;
    }
  }
  if (stretch && flexible > 0) {
    // A narrow table takes what is missing from the flexible columns, but
    // never so much that a title is cut: the rest scrolls.
    if (index < 0) {
      int64_t rest = available - acc;
      if (rest >= 0) {
        // The division drops the remainder, so up to flexible - 1 pixels stay unused.
        for (HeadlineItem& c : columns_)
          if (!c.Fixed) c.Width = static_cast<int32_t>(c.Width + rest / flexible);
      }
      // Shared among the columns that can still give; one that reaches its
      // floor drops out and the others give its part.
      for (int round = 0; rest < 0 && round < count; ++round) {
        int64_t givers = 0;
        for (int i = 0; i < count; ++i)
          if (!columns_[i].Fixed && columns_[i].Width > floors[i]) ++givers;
        if (givers == 0) break;
        // Rounded up so that a small shortage still moves a pixel; the cap at -rest below prevents
        // giving too much. Each round either ends the shortage or brings a column to its floor, so
        // `count` rounds suffice. With widths 100 and 200, floors 13 and 100 pixels available, the
        // first round gives 87 and 100, the second 13, leaving 13 and 87.
        const int64_t share = (-rest + givers - 1) / givers;
        for (int i = 0; i < count; ++i) {
          HeadlineItem& c = columns_[i];
          if (c.Fixed || c.Width <= floors[i]) continue;
          const int64_t give = std::min<int64_t>({share, c.Width - floors[i], -rest});
          c.Width = static_cast<int32_t>(c.Width - give);
          rest += give;
        }
      }
    } else if (index < count) {
      HeadlineItem& c = columns_[index];
      // acc counts the other columns at the widths worked out above, though those were not stored.
      // Two bases of 100 in 400 pixels make acc 400, and this column stays at 200.
      c.Width = static_cast<int32_t>(std::max<int64_t>(c.Width + available - acc, floors[index]));
    }
  }
  // What the columns now take, after any stretching.
  const int64_t taken = TotalWidth();
  overflow = available < taken || scrollOffset != 0;
  if (overflow) {
    maxScroll = static_cast<int>(std::max<int64_t>(taken - available, 0));
    scrollOffset = std::min(scrollOffset, maxScroll);
    // Asked again because the clamp may have brought scrollOffset to 0: columns of 300 in 400
    // pixels, scrolled by 50, end without overflow.
    overflow = available < taken || scrollOffset != 0;
  } else {
    maxScroll = 0;
  }
}

// --- Rows ---

const ListItem* TableModel::Row(int row) const {
  return row >= 0 && row < GetRowCount() ? rows_[row].get() : nullptr;
}

int TableModel::LinesWidth(std::string_view text) const {
  int widest = 0;
  size_t b = 0;
  // The `<=` lets an empty text, or an empty last line, be measured as a line of its own.
  while (b <= text.size()) {
    size_t e = text.find_first_of("\r\n", b);
    if (e == std::string_view::npos) e = text.size();
    widest = std::max(widest, metrics_.tableText(text.substr(b, e - b)));
    b = e + 1;
  }
  return widest + 5;
}

int TableModel::NumberWidthFor(int rows) const {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%02d", rows);
  // Measures as many X as the count has digits, at least two, so the width changes only when the
  // digit count does, as from 99 to 100 rows.
  return metrics_.tableText(std::string(std::string_view(digits).size(), 'X')) + 4;
}

bool TableModel::SetCell(const std::string& text, int row, int dataIndex) {
  bool isNew = row < 0 || row >= GetRowCount();
  if (isNew) {
    rows_.push_back(std::make_unique<ListItem>());
    row = GetRowCount() - 1;
  }
  std::vector<std::string>& cells = rows_[row]->cells;
  if (dataIndex < 0) {
    cells.push_back(text);
  } else {
    if (static_cast<size_t>(dataIndex) >= cells.size()) cells.resize(dataIndex + 1);
    cells[dataIndex] = text;
    // The column at display position dataIndex: the one that shows this cell
    // as long as no column has been moved.
    if (HeadlineItem* c = Column(dataIndex)) {
      int w = LinesWidth(text);
      if (c->Fixed) {
        c->PreferredWidth = c->Width;
      } else if (GetRowCount() < 2) {
        // An empty or very narrow first cell says little about the column, so the title's width
        // stands in for it.
        if (w < 11) w = metrics_.tableText(c->Title);
        c->PreferredWidth = w + 10;
      } else {
        int64_t n = GetRowCount(), p = c->PreferredWidth;
        // Weighs by the row count, not by the cells set. With p = 100 and four rows, w = 140 gives
        // (300 + 140) / 4 = 110, while w = 60 gives 90 and p stays 100.
        c->PreferredWidth = static_cast<int32_t>(std::max(p, ((n - 1) * p + w) / n));
      }
    }
  }
  if (isNew) numberWidth = NumberWidthFor(GetRowCount());
  return isNew;
}

int TableModel::AddRow(const std::string& text, int position) {
  std::vector<std::string> fields = SplitTabs(text);
  if (position < 0 || position > GetRowCount()) {
    int row = GetRowCount();
    // `row` equals the row count, so the first call creates the row and the later ones fill that
    // same row.
    for (size_t i = 0; i < fields.size(); ++i) SetCell(fields[i], row, static_cast<int>(i));
    return row;
  }
  auto item = std::make_unique<ListItem>();
  item->cells = std::move(fields);
  // Skips SetCell, so neither PreferredWidth nor numberWidth changes. A position equal to the row
  // count also comes here, not to the appending branch.
  rows_.insert(rows_.begin() + position, std::move(item));
  return position;
}

// Unlike SetCell, creates no row and leaves PreferredWidth alone.
void TableModel::ReplaceCell(const std::string& text, int row, int dataIndex) {
  if (row < 0 || row >= GetRowCount() || dataIndex < 0 || dataIndex >= GetColumnCount()) return;
  std::vector<std::string>& cells = rows_[row]->cells;
  if (static_cast<size_t>(dataIndex) >= cells.size()) cells.resize(dataIndex + 1);
  cells[dataIndex] = text;
}

std::optional<std::string> TableModel::GetCell(int row, int dataIndex, size_t size) const {
  const ListItem* r = Row(row);
  if (r == nullptr || dataIndex < 0 || static_cast<size_t>(dataIndex) >= r->cells.size() || size == 0)
    return std::nullopt;
  // One character of `size` is set aside for a terminator, so size 2 returns one character. Size 0
  // was refused above, as size - 1 would wrap round to the whole text.
  return r->cells[dataIndex].substr(0, size - 1);
}

std::string TableModel::GetRowText(int row, size_t size) const {
  const ListItem* r = Row(row);
  std::string text;
  if (r == nullptr) return text;
  size_t sum = 0;
  for (const std::string& cell : r->cells) {
    // Each cell counts with its TAB or the terminator. "ab" and "cd" add up to 6 and need a size
    // of 7; with 6 only "ab" is returned.
    sum += cell.size() + 1;
    if (sum >= size) break;
    text += cell;
    text += '\t';
  }
  if (!text.empty()) text.pop_back();
  return text;
}

void TableModel::DeleteRow(int row) {
  if (row < 0 || row >= GetRowCount()) return;
  rows_.erase(rows_.begin() + row);
  numberWidth = NumberWidthFor(GetRowCount());
}

void TableModel::Clear(bool withColumns) {
  rows_.clear();
  modified = false;
  // Forces the next SortRows to sort the new rows; sortColumn survives unless the columns go too.
  sortedColumn = -1;
  scrollOffset = 0;
  if (withColumns) ResetColumns();
}

int TableModel::FindText(const std::string& text, int column, int startRow) const {
  if (rows_.empty()) return -1;
  startRow = std::clamp(startRow, 0, GetRowCount() - 1);
  // An empty text matches the first row that has a cell in a searched column.
  const std::string needle = AsciiUpperCopy(text);
  bool all = column < 0 || column >= GetColumnCount();
  for (int row = startRow; row < GetRowCount(); ++row) {
    for (int c = all ? 0 : column; c < (all ? GetColumnCount() : column + 1); ++c) {
      int d = columns_[c].DataIndex;
      const std::vector<std::string>& cells = rows_[row]->cells;
      if (d < 0 || static_cast<size_t>(d) >= cells.size()) continue;
      if (AsciiUpperCopy(cells[d]).find(needle) != std::string::npos) return row;
    }
  }
  return -1;
}

void TableModel::SetRowValue(int row, int32_t value) {
  if (row >= 0 && row < GetRowCount()) rows_[row]->Value = value;
}

// A missing row answers -1, which a row may also hold as its own value.
int32_t TableModel::GetRowValue(int row) const {
  const ListItem* r = Row(row);
  return r ? r->Value : -1;
}

// --- Clipboard, menu, template ---

std::string TableModel::ClipboardText() const {
  std::string text;
  // A row whose first cell is too long for the line size still adds its CR LF, as an empty line.
  for (int row = 0; row < GetRowCount(); ++row) text += GetRowText(row, kClipboardLineSize) + "\r\n";
  return text;
}

bool TableModel::AddMenuEntry(int32_t id, const std::string& text, bool enabled) {
  if (menu_.size() >= kTableMenuEntries) return false;
  menu_.push_back(TableMenuEntry{id, text.substr(0, kTableMenuTextLimit), enabled});
  return true;
}

void TableModel::RemoveMenuEntry(int32_t id) {
  // Removes only the first match: separators share the id -1, so one call takes away one
  // separator, whereas EnableMenuEntry changes every entry with the id.
  auto it = std::find_if(menu_.begin(), menu_.end(), [id](const TableMenuEntry& e) { return e.Id == id; });
  if (it != menu_.end()) menu_.erase(it);
}

void TableModel::EnableMenuEntry(int32_t id, bool enabled) {
  for (TableMenuEntry& e : menu_)
    if (e.Id == id) e.Enabled = enabled;
}

void TableModel::SetRowTemplate(const std::string& text) { template_ = text.substr(0, kRowTemplateLimit); }

}  // namespace dnstool
