// Sorting the table's rows by one column. Short ranges (fewer than seven
// rows) go to a bubble sort, which never exchanges equal keys; longer ones
// to a quicksort. Its pivot is the range's middle row, moved to the front
// first: a first-row pivot makes already sorted rows (the common case of a
// second click) quadratic. Rows move as pointers, never their cells.
#include <algorithm>

#include "dnstool/table_model.h"

namespace dnstool {
namespace {

const std::string kEmpty;

}  // namespace

const std::string& TableModel::Key(int row, int dataIndex) const {
  const std::vector<std::string>& cells = rows_[row]->cells;
  return dataIndex >= 0 && static_cast<size_t>(dataIndex) < cells.size() ? cells[dataIndex] : kEmpty;
}

bool TableModel::SortRows() {
  int s = sortColumn;
  if (s < 0 || s == sortedColumn || s >= GetColumnCount()) return false;
  sortedColumn = s;
  int last = GetRowCount() - 1;
  int dataIndex = columns_[s].DataIndex;
  if (last < 6)
    BubbleSort(0, last, dataIndex, descending);
  else
    QuickSort(0, last, dataIndex, descending);
  return true;
}

void TableModel::BubbleSort(int lo, int hi, int dataIndex, bool desc) {
  if (lo < 0 || hi >= GetRowCount()) return;
  auto after = [&](const std::string& a, const std::string& b) {
    int c = compare_(a, b);
    return desc ? c < 0 : c > 0;
  };
  for (bool exchanged = true; exchanged;) {
    exchanged = false;
    for (int i = lo; i < hi; ++i) {
      if (after(Key(i, dataIndex), Key(i + 1, dataIndex))) {
        std::swap(rows_[i], rows_[i + 1]);
        exchanged = true;
      }
    }
  }
}

void TableModel::QuickSort(int lo, int hi, int dataIndex, bool desc) {
  if (lo < 0 || hi >= GetRowCount()) return;
  auto after = [&](const std::string& a, const std::string& b) {
    int c = compare_(a, b);
    return desc ? c < 0 : c > 0;
  };
  // The smaller part is sorted by a call of its own, the larger one by the
  // next round of this loop: already sorted rows (the first row always the
  // smallest) would otherwise nest one call per row.
  while (lo < hi) {
    std::swap(rows_[lo], rows_[lo + (hi - lo) / 2]);
    std::unique_ptr<ListItem> pivotRow = std::move(rows_[lo]);
    const std::string pivot =
        dataIndex >= 0 && static_cast<size_t>(dataIndex) < pivotRow->cells.size() ? pivotRow->cells[dataIndex] : kEmpty;
    int i = lo, j = hi;
    while (i < j) {
      while (i < j && after(Key(j, dataIndex), pivot)) --j;
      if (i < j) rows_[i++] = std::move(rows_[j]);
      while (i < j && !after(Key(i, dataIndex), pivot)) ++i;
      if (i < j) rows_[j--] = std::move(rows_[i]);
    }
    rows_[i] = std::move(pivotRow);
    auto sortPart = [&](int a, int b) {
      if (b - a + 1 < 7)
        BubbleSort(a, b, dataIndex, desc);
      else
        QuickSort(a, b, dataIndex, desc);
    };
    if (i - lo < hi - j) {
      sortPart(lo, i - 1);
      lo = j + 1;
    } else {
      sortPart(j + 1, hi);
      hi = i - 1;
    }
    if (hi - lo + 1 < 7) {
      BubbleSort(lo, hi, dataIndex, desc);
      return;
    }
  }
}

}  // namespace dnstool
