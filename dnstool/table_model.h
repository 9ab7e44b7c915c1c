// The table control's data, without a window: its columns (titles, widths,
// the width each column's contents ask for, alignment, the cell each column
// shows), its rows of text cells, the running average that widens a column
// as cells are set, fitting the columns to a width, moving them, sorting the
// rows (a bubble sort for short ranges, a quicksort otherwise), searching,
// the text a copy puts on the clipboard, and the caller's context-menu
// entries. The widget TTable (table.h) paints and edits it.
//
// Columns are kept in display order; each shows the cell of its DataIndex in
// every row, so moving a column moves no cell. Rows are kept in display
// order; sorting reorders them. Indices outside their range are ignored by
// setters and answered with -1, a null editor or an empty text by getters.
//
// Texts are measured through TableMetrics, so the model needs no font: the
// widget gives it its fonts' widths, tests a fixed-width measure.
//
// Not thread-safe: one (GUI) thread owns a model.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace dnstool {

// Style bits of a table (see TTable).
inline constexpr uint32_t TBLS_NUMBERCOLUMN = 0x0001;
inline constexpr uint32_t TBLS_NUMBERS = 0x0002;
inline constexpr uint32_t TBLS_SPLIT = 0x0004;
inline constexpr uint32_t TBLS_WORDWRAP = 0x0008;
inline constexpr uint32_t TBLS_GRIDLINES = 0x0010;
inline constexpr uint32_t TBLS_SIZECOLUMNS = 0x0020;
inline constexpr uint32_t TBLS_MOVECOLUMNS = 0x0040;
inline constexpr uint32_t TBLS_SORTHEADER = 0x0080;
inline constexpr uint32_t TBLS_SELECT = 0x0100;
inline constexpr uint32_t TBLS_EDIT = 0x0200;
inline constexpr uint32_t TBLS_EDITONFOCUS = 0x0400;
inline constexpr uint32_t TBLS_OPTIMALWIDTH = 0x0800;
inline constexpr uint32_t TBLS_DRAGROWS = 0x1000;
inline constexpr uint32_t TBLS_CONTEXTMENU = 0x2000;
inline constexpr uint32_t TBLS_NEWROW = 0x4000;

// NEWROW brings EDIT; EDIT excludes SPLIT and DRAGROWS; NUMBERS brings
// NUMBERCOLUMN.
uint32_t NormaliseTableStyle(uint32_t style);

// Horizontal alignment of titles and cells.
inline constexpr uint16_t kAlignLeft = 0;
inline constexpr uint16_t kAlignCenter = 1;
inline constexpr uint16_t kAlignRight = 2;

struct HeadlineItem {
  std::string Title;
  QWidget* Editor = nullptr;  // the caller's, never owned
  int32_t Width = 0;
  int32_t PreferredWidth = 0;
  uint16_t CellAlign = kAlignLeft;
  uint16_t TitleAlign = kAlignLeft;
  int32_t DataIndex = 0;
  bool Fixed = false;
  bool operator==(const HeadlineItem&) const = default;
};

struct ListItem {
  std::vector<std::string> cells;  // by data index; missing cells show empty
  int32_t Value = 0;               // the caller's
};

struct TableMenuEntry {
  int32_t Id = 0;  // -1: a separator
  std::string Text;
  bool Enabled = true;
};

inline constexpr size_t kTableMenuEntries = 9;
inline constexpr size_t kTableMenuTextLimit = 127;
inline constexpr size_t kRowTemplateLimit = 255;
inline constexpr size_t kClipboardLineSize = 1024;

// A cell drawn on one line (a table without word wrap): line breaks and
// TABs show as "/", at most 1,023 characters.
inline constexpr size_t kOneLineCellLimit = 1023;
std::string OneLineCell(std::string_view text);

struct TableMetrics {
  // Single-line widths in pixels: in the table's font, and in the header's
  // default font.
  std::function<int(std::string_view)> tableText;
  std::function<int(std::string_view)> headerText;
};

// Case-insensitive order of two sort keys (<0, 0, >0).
using SortCompare = std::function<int(const std::string&, const std::string&)>;

class TableModel {
 public:
  TableModel(uint32_t style, TableMetrics metrics);

  uint32_t style() const { return style_; }
  void setStyle(uint32_t style) { style_ = style; }

  // --- Columns (display order) ---
  // Appends a column (a negative width: the title's width in the header font
  // plus 6; at least 10), moved to `position` when that is 0 or more.
  // Returns its display index.
  int AddColumn(const std::string& title, QWidget* editor, int width, bool fixed, int position,
                uint16_t titleAlign, uint16_t cellAlign);
  void RemoveColumn(int index);
  // Moves column `from` to stand before the column now at `to` (at the end
  // for to >= count). The sort column follows its column.
  void MoveColumn(int from, int to);
  // No columns, no sort column, no scrolling.
  void ResetColumns();
  int GetColumnCount() const { return static_cast<int>(columns_.size()); }
  const HeadlineItem* Column(int index) const;
  HeadlineItem* Column(int index);
  const std::vector<HeadlineItem>& Columns() const { return columns_; }
  // The display index of the column that shows data index `dataIndex`; -1.
  int ColumnOfData(int dataIndex) const;

  // Fits the widths to `available` pixels (all columns for index -1, else
  // that one): each flexible column gets its share of the width by what its
  // contents ask for, never less; with `stretch` what is left (or missing)
  // is shared out, but no column gets narrower than its FloorWidth (the
  // rest scrolls). Fixed columns keep their width.
  void FitColumns(int index, bool stretch, int available);
  // The narrowest a fitted column gets: its whole title and the longest
  // text of its cells that cannot break: in a word-wrapped table the
  // longest word (a wrapped cell breaks only between words and would cut a
  // longer one, a host name), otherwise the whole cell as drawn on one line.
  int FloorWidth(const HeadlineItem& column) const;
  // The sum of the column widths.
  int TotalWidth() const;
  // The width a column needs to show its whole title in the headline.
  int TitleWidth(const std::string& title) const;
  // Overflow and the maximum scroll offset for `visible` pixels of columns.
  void UpdateOverflow(int visible);

  // Header state.
  int sortColumn = -1;      // display index the header sorts by
  bool descending = false;
  int scrollOffset = 0;     // pixels scrolled to the left
  int maxScroll = 0;
  bool overflow = false;
  int numberWidth = 0;      // of the line-number column

  // --- Rows ---
  int GetRowCount() const { return static_cast<int>(rows_.size()); }
  const ListItem* Row(int row) const;
  // Appends the TAB-separated fields as a new row (position < 0 or beyond
  // the rows), adapting the widths through SetCell; or inserts them at
  // `position` as they are. Returns the row's index.
  int AddRow(const std::string& text, int position);
  // Stores `text` as cell `dataIndex` (negative: appended) of `row`; a row
  // outside the rows makes a new one at the end. The column at display
  // position dataIndex widens: a running average of the cells' widths that
  // never shrinks. Returns true when a new row was made.
  bool SetCell(const std::string& text, int row, int dataIndex);
  // Stores `text` as a cell of an existing row (data index below the
  // column count).
  void ReplaceCell(const std::string& text, int row, int dataIndex);
  // The cell as a buffer of `size` characters holds it; nullopt when the row
  // or the cell does not exist.
  std::optional<std::string> GetCell(int row, int dataIndex, size_t size) const;
  // The row's cells in data-index order joined by TAB, as many whole cells
  // as a buffer of `size` characters holds.
  std::string GetRowText(int row, size_t size) const;
  void DeleteRow(int row);
  // Every row; with `withColumns` every column too.
  void Clear(bool withColumns);
  // The first row from `startRow` on whose cell in `column` (all columns
  // when outside them) holds `text`, ASCII case ignored; -1.
  int FindText(const std::string& text, int column, int startRow) const;
  void SetRowValue(int row, int32_t value);
  int32_t GetRowValue(int row) const;

  // --- Sorting ---
  // Sorts by the header's sort column unless the rows are sorted by it
  // already; true when it sorted.
  bool SortRows();
  int sortedColumn = -1;
  void SetCompare(SortCompare compare) { compare_ = std::move(compare); }
  // The two sorts over rows lo..hi by the cell at data index `dataIndex`.
  void BubbleSort(int lo, int hi, int dataIndex, bool descending);
  void QuickSort(int lo, int hi, int dataIndex, bool descending);

  // --- Clipboard, menu, template ---
  // Every row's text ended by CR LF.
  std::string ClipboardText() const;
  bool AddMenuEntry(int32_t id, const std::string& text, bool enabled);
  void RemoveMenuEntry(int32_t id);
  void EnableMenuEntry(int32_t id, bool enabled);
  const std::vector<TableMenuEntry>& MenuEntries() const { return menu_; }
  void SetRowTemplate(const std::string& text);
  const std::string& RowTemplate() const { return template_; }

  bool modified = false;

  // The line-number column's width for `rows` rows.
  int NumberWidthFor(int rows) const;
  // The widest line of `text` (lines end at CR or LF) plus 5.
  int LinesWidth(std::string_view text) const;

 private:
  const std::string& Key(int row, int dataIndex) const;
  bool After(int row, const std::string& key, int dataIndex, bool descending) const;

  uint32_t style_;
  TableMetrics metrics_;
  SortCompare compare_;
  std::vector<HeadlineItem> columns_;
  std::vector<std::unique_ptr<ListItem>> rows_;
  std::vector<TableMenuEntry> menu_;
  std::string template_;
};

}  // namespace dnstool
