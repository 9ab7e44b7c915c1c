// The rows behind one of the monitor's list views (queue and mailbox,
// mailbox statistics, dial-up connections), without any widget: each row
// has a label (its first column), an image number and the record that
// gives every other cell on demand. The view's widget model mirrors this
// table through the Observer, so the logic that fills, sorts, saves and
// prints the rows is tested here without a window.
//
// Rows are inserted at their place by label (ascending, without regard to
// case), as a list kept sorted by label does; a column sort reorders the
// rows with the view's comparator and leaves later insertions to go by label
// again.
//
// Threads: GUI thread only. Workers never touch a table; they hand their
// results to the GUI thread, which applies them here.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace monitor {

// The images of the list views' image list.
inline constexpr int kImageMessage = 0;
inline constexpr int kImageHeldMessage = 1;
inline constexpr int kImageDialUp = 2;
inline constexpr int kImageMailbox = 3;
inline constexpr int kImageMailboxFull = 4;

// The record behind a row; column 0 is the row's label, not the record's.
class ListItem {
 public:
  virtual ~ListItem() = default;
  virtual std::string CellText(int column) const = 0;
};

struct ListColumn {
  std::string title;
  int width = 0;  // pixels
  bool rightAligned = false;
  int printX = 0;  // print position in twentieths of the page width
  // The column widens to show every cell whole (a text the width above
  // would cut short, such as a size or a date in a wider font); it never
  // narrows, and leaves a width the user set alone.
  bool fitContent = false;
};

class ListTable {
 public:
  struct Row {
    std::string label;
    int image = 0;
    std::unique_ptr<ListItem> item;  // null: a row that shows no cells
  };

  // Told of every change, so a widget model can follow. Calls come in
  // pairs around the change (Before... then After...), as item models want.
  class Observer {
   public:
    virtual ~Observer() = default;
    virtual void BeforeInsert(size_t row) = 0;
    virtual void AfterInsert() = 0;
    virtual void BeforeRemove(size_t row) = 0;
    virtual void AfterRemove() = 0;
    virtual void RowChanged(size_t row) = 0;
    virtual void BeforeReorder() = 0;
    // `order[newRow]` is the old index of the row now at `newRow`.
    virtual void AfterReorder(const std::vector<size_t>& order) = 0;
  };

  void SetObserver(Observer* observer) { observer_ = observer; }

  size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  const Row& row(size_t i) const { return rows_[i]; }
  ListItem* item(size_t i) const { return rows_[i].item.get(); }

  // Inserts the row before the first row whose label sorts after `label`
  // (without regard to case); returns its index.
  size_t Insert(std::string label, int image, std::unique_ptr<ListItem> item);
  void Remove(size_t i);
  void Clear();
  void SetImage(size_t i, int image);
  void SetLabel(size_t i, std::string label);
  // Tells the observer that the record of row i was changed in place.
  void Changed(size_t i);

  // Reorders every row ascending by `compare` (negative, 0, positive; a
  // stable sort, so sorting twice by one column gives the same order).
  void Sort(const std::function<int(const ListItem*, const ListItem*)>& compare);

  // The text of a cell: the label for column 0, the record's cell text for
  // the others, empty for a row without a record.
  std::string CellText(size_t row, int column) const;

 private:
  std::vector<Row> rows_;
  Observer* observer_ = nullptr;
};

template <class T>
int CompareNumbers(T a, T b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The Save As text of a list: the column titles joined by TAB, CR LF CR LF,
// then one line per row that has a record (in the table's order): the label
// and the other cells, each after a TAB, ended by CR LF.
std::string ListSaveText(const ListTable& table, const std::vector<ListColumn>& columns);

}  // namespace monitor
