/*
 * Keeps the rows in a vector and tells the observer of each change, so that a view mirroring the
 * table stays in step. Inserting, removing and sorting are wrapped in a call before and one after,
 * while edits in place send the single RowChanged. Clear, SetImage and SetLabel go through Remove
 * and Changed and so notify in the same way.
 */
#include "monitor/models/list_table.h"

#include <algorithm>
#include <numeric>

#include "common/ascii.h"

namespace monitor {

size_t ListTable::Insert(std::string label, int image, std::unique_ptr<ListItem> item) {
  // An equal label does not stop the scan, so a duplicate lands after the ones it meets. The scan
  // is linear because a column sort may have left the labels out of order, where a binary search
  // would not work.
  size_t at = 0;
  while (at < rows_.size() && AsciiCompareNoCase(rows_[at].label, label) <= 0) ++at;
  if (observer_) observer_->BeforeInsert(at);
  rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(at), Row{std::move(label), image, std::move(item)});
  if (observer_) observer_->AfterInsert();
  return at;
}

void ListTable::Remove(size_t i) {
  if (i >= rows_.size()) return;
  if (observer_) observer_->BeforeRemove(i);
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
  if (observer_) observer_->AfterRemove();
}

// Works from the end, so no remaining row has to move, and the observer hears one pair of calls
// per row.
void ListTable::Clear() {
  while (!rows_.empty()) Remove(rows_.size() - 1);
}

void ListTable::SetImage(size_t i, int image) {
  if (i >= rows_.size() || rows_[i].image == image) return;
  rows_[i].image = image;
  Changed(i);
}

// The row keeps its place even when the new label would sort elsewhere.
void ListTable::SetLabel(size_t i, std::string label) {
  if (i >= rows_.size() || rows_[i].label == label) return;
  rows_[i].label = std::move(label);
  Changed(i);
}

void ListTable::Changed(size_t i) {
  if (observer_ && i < rows_.size()) observer_->RowChanged(i);
}

void ListTable::Sort(const std::function<int(const ListItem*, const ListItem*)>& compare) {
  // Indexes are sorted instead of rows: the records stay put while `compare` reads them, and the
  // same list later tells the observer where each row came from.
  std::vector<size_t> order(rows_.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return compare(rows_[a].item.get(), rows_[b].item.get()) < 0;
  });
  if (observer_) observer_->BeforeReorder();
  std::vector<Row> sorted;
  sorted.reserve(rows_.size());
  for (size_t i : order) sorted.push_back(std::move(rows_[i]));
  rows_ = std::move(sorted);
  if (observer_) observer_->AfterReorder(order);
}

std::string ListTable::CellText(size_t row, int column) const {
  if (row >= rows_.size()) return {};
  if (column == 0) return rows_[row].label;
  const ListItem* item = rows_[row].item.get();
  return item != nullptr ? item->CellText(column) : std::string();
}

std::string ListSaveText(const ListTable& table, const std::vector<ListColumn>& columns) {
  std::string out;
  for (size_t c = 0; c < columns.size(); ++c) {
    if (c > 0) out += '\t';
    out += columns[c].title;
  }
  out += "\r\n\r\n";
  for (size_t r = 0; r < table.size(); ++r) {
    if (table.item(r) == nullptr) continue;
    out += table.row(r).label;
    for (size_t c = 1; c < columns.size(); ++c) {
      out += '\t';
      out += table.CellText(r, static_cast<int>(c));
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace monitor
