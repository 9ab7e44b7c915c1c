// The tab strip of the configuration dialog as a plain model: which tab is
// where (rows, columns, the row drawn in front), how wide each tab is, the
// rectangle it is drawn and hit in, and where each navigation key leads.
// The tab control (index_dialog.h) paints and hit-tests with these numbers
// only, so drawing and clicking can never disagree.
//
// Tabs are numbered 0 .. n-1 in the order they were added. With p tabs per
// row (n / rows, rounded up) tab i sits in logical row i / p, column i % p.
// Logical row g is drawn at drawn row (g - front row) mod rows: drawn row 0
// is next to the card, each row behind it one tab height higher and 8
// pixels further right.
//
// Not thread-safe; the GUI thread owns it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace applet {

// Style bits shared by the dialog and its tab control.
inline constexpr long kIndexResizeTabs = 0x001;   // re-place the tabs when the dialog is resized
inline constexpr long kIndexSizeToCards = 0x002;  // size control and dialog to the largest card
inline constexpr long kIndexTallTabs = 0x004;     // 32-pixel tabs with wrapped titles
inline constexpr long kIndexShareRow = 0x010;     // the tabs of a row share its width equally
inline constexpr long kIndexFixedWidth = 0x040;   // every tab exactly the minimum width
inline constexpr long kIndexRunInLoop = 0x100;    // modeless, in a message loop of its own
inline constexpr long kIndexCentred = 0x200;      // centred on the screen after set-up

struct TabRect {
  int left = 0, top = 0, right = 0, bottom = 0;  // right and bottom inclusive
  bool Contains(int x, int y) const { return x >= left && x <= right && y >= top && y <= bottom; }
  int width() const { return right - left + 1; }
  bool operator==(const TabRect&) const = default;
};

enum class TabKey { Left, Right, Up, Down, PageUp, PageDown };

class TabModel {
 public:
  // Width of a title in the bold font (pixels), and the height the title
  // takes word-wrapped into a given width (tall tabs only).
  using MeasureWidth = std::function<int(const std::string& title)>;
  using MeasureWrapped = std::function<int(const std::string& title, int width)>;

  TabModel(int rows, long style, int minTabWidth);

  void Add(const std::string& title, bool enabled);
  int count() const { return static_cast<int>(tabs_.size()); }
  int rows() const { return rows_; }
  long style() const { return style_; }
  int tabHeight() const { return (style_ & kIndexTallTabs) ? 32 : 22; }
  int minTabWidth() const { return minTabWidth_; }
  const std::string& title(int i) const { return tabs_[i].title; }

  int tabsPerRow() const;
  int logicalRow(int i) const { return i / tabsPerRow(); }
  int column(int i) const { return i % tabsPerRow(); }
  int frontRow() const { return front_; }
  int drawnRow(int logical) const;
  // The band of tabs above the card: rows x tab height + 3 pixels.
  int bandHeight() const { return rows_ * tabHeight() + 3; }

  int current() const { return current_; }
  bool IsEnabled(int i) const { return i >= 0 && i < count() && tabs_[i].enabled; }
  // False (nothing changes) for -1, a missing or disabled tab, or the
  // current one; else it becomes current and its row the front row.
  bool Select(int i);
  // False when the state did not change.
  bool Enable(int i, bool enable);
  // The first enabled tab becomes current (set-up); -1 when there is none.
  int SelectFirst();

  // Geometry within a control `clientWidth` pixels wide.
  void SetClientWidth(int width) { clientWidth_ = width; }
  void SetMeasure(MeasureWidth width, MeasureWrapped wrapped = nullptr) {
    measure_ = std::move(width);
    wrapped_ = std::move(wrapped);
  }
  int TabWidth(int i) const;
  // False for a missing tab.
  bool GetTabRect(int i, TabRect& out) const;
  // The tab under the point, or -1 (none, or a disabled one).
  int MouseTab(int x, int y) const;
  // Where a key leads from the current tab; -1 when nowhere (a position
  // past the last tab, a disabled tab).
  int Navigate(TabKey key) const;

  // The size the control needs for a card area of `cardWidth` x
  // `cardHeight` (the largest card): the card area widened to p x the
  // minimum tab width when narrower, plus the rows and the frame.
  void DesiredSize(int cardWidth, int cardHeight, int& width, int& height) const;

 private:
  struct Tab {
    std::string title;
    bool enabled = false;
  };
  int rows_;
  long style_;
  int minTabWidth_;
  std::vector<Tab> tabs_;
  int current_ = 0;
  int front_ = 0;
  int clientWidth_ = 0;
  MeasureWidth measure_;
  MeasureWrapped wrapped_;
};

}  // namespace applet
