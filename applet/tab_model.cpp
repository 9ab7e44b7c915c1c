/*
 * Turns a list of tabs into rows, widths, rectangles and key targets, using plain arithmetic and
 * no drawing. Rows are derived from the tab count, so each added tab can move earlier ones to
 * another row. Only Select and SelectFirst update the front row, which is why tabs are added first
 * and SelectFirst is called after them. Shared widths also need the client width, and title-based
 * widths the measuring functions, before rectangles are asked for.
 */
#include "applet/tab_model.h"

#include <algorithm>

namespace applet {

// At least one row, because the row count is a divisor in tabsPerRow and drawnRow.
TabModel::TabModel(int rows, long style, int minTabWidth)
    : rows_(std::max(rows, 1)), style_(style), minTabWidth_(minTabWidth) {
  tabs_.reserve(11);
}

void TabModel::Add(const std::string& title, bool enabled) { tabs_.push_back({title, enabled}); }

int TabModel::tabsPerRow() const { return std::max(1, (count() + rows_ - 1) / rows_); }

// Adding rows_ before the second modulo keeps the result non-negative: with two rows and front row
// 1, row 0 gives -1, then 1.
int TabModel::drawnRow(int logical) const { return ((logical - front_) % rows_ + rows_) % rows_; }

bool TabModel::Select(int i) {
  if (i < 0 || i >= count() || i == current_ || !tabs_[i].enabled) return false;
  current_ = i;
  front_ = logicalRow(i);
  return true;
}

bool TabModel::Enable(int i, bool enable) {
  if (i < 0 || i >= count() || tabs_[i].enabled == enable) return false;
  tabs_[i].enabled = enable;
  return true;
}

int TabModel::SelectFirst() {
  for (int i = 0; i < count(); ++i) {
    if (!tabs_[i].enabled) continue;
    current_ = i;
    front_ = logicalRow(i);
    return i;
  }
  return -1;
}

int TabModel::TabWidth(int i) const {
  if (style_ & kIndexFixedWidth) return minTabWidth_;
  const int p = tabsPerRow();
  if (style_ & kIndexShareRow) {
    const int d = clientWidth_ - rows_ * 8 + 8;
    // The last column takes what the division leaves, less one pixel: d = 492 with four columns
    // gives 123, 123, 123 and 122.
    if (column(i) == p - 1) return d - (p - 1) * (d / p) - 1;
    return d / p;
  }
  const std::string& text = tabs_[i].title;
  int width;
  if ((style_ & kIndexTallTabs) && wrapped_) {
    width = minTabWidth_;
    // Bounded: a title that never fits gets a wide tab, not an endless loop.
    while (wrapped_(text, width) >= 36 && width < 4096) width += 8;
    width += 12;
  } else {
    width = (measure_ ? measure_(text) : 0) + 12;
  }
  return std::max(width, minTabWidth_);
}

bool TabModel::GetTabRect(int i, TabRect& out) const {
  if (i < 0 || i >= count()) return false;
  const int p = tabsPerRow();
  const int row = logicalRow(i);
  const int drawn = drawnRow(row);
  int left = 8 * drawn;
  for (int j = row * p; j < i; ++j) left += TabWidth(j);
  out.left = left;
  out.right = left + TabWidth(i) - 1;
  out.top = (rows_ - 1 - drawn) * tabHeight();
  out.bottom = out.top + tabHeight();
  return true;
}

int TabModel::MouseTab(int x, int y) const {
  for (int i = 0; i < count(); ++i) {
    TabRect r;
    GetTabRect(i, r);
    // Neighbouring rows share a pixel line, since bottom is inclusive; there the lower index wins.
    if (r.Contains(x, y)) return tabs_[i].enabled ? i : -1;
  }
  return -1;
}

int TabModel::Navigate(TabKey key) const {
  const int n = count();
  if (n == 0) return -1;
  const int p = tabsPerRow();
  const int col = column(current_);
  const int row = logicalRow(current_);
  int target = -1;
  switch (key) {
    case TabKey::Left:
      target = row * p + (col == 0 ? p - 1 : col - 1);
      break;
    case TabKey::Right:
      target = row * p + (col == p - 1 ? 0 : col + 1);
      break;
    case TabKey::Up:
      target = (row == rows_ - 1 ? 0 : row + 1) * p + col;
      break;
    case TabKey::Down:
      target = (row == 0 ? rows_ - 1 : row - 1) * p + col;
      break;
    case TabKey::PageUp:
      target = current_ == 0 ? n - 1 : current_ - 1;
      break;
    case TabKey::PageDown:
      target = current_ == n - 1 ? 0 : current_ + 1;
      break;
  }
  // A disabled target is not skipped to the next tab; the key simply leads nowhere.
  if (target < 0 || target >= n || !tabs_[target].enabled) return -1;
  return target;
}

void TabModel::DesiredSize(int cardWidth, int cardHeight, int& width, int& height) const {
  cardWidth = std::max(cardWidth, tabsPerRow() * minTabWidth_);
  width = cardWidth + rows_ * 8 - 2;
  height = cardHeight + rows_ * tabHeight() + 6;
}

}  // namespace applet
