/*
 * Keeps a one-level list in a tree widget, each item holding a pointer to the data it shows. One
 * comparison, on the data's name, serves both the binary search of a sorted add and the full sort,
 * so the two agree on the order. Data is read back through the item.
 */
#include "usermgr/entry_tree.h"

#include "common/ascii.h"
#include "guikit/control_id.h"
#include "guikit/text.h"
#include "usermgr/images.h"

namespace usermgr {

namespace {

class EntryItem : public QTreeWidgetItem {
 public:
  // The body reads data_ because the parameter has been moved from by then; the pointer must not
  // be null.
  explicit EntryItem(NodeDataPtr data) : QTreeWidgetItem(UserType), data_(std::move(data)) {
    setText(0, guikit::Latin1(data_->Name));
    setIcon(0, RecordIcon(static_cast<int>(data_->Image), kSmallImageSize));
  }
  const NodeDataPtr& Data() const { return data_; }
  // Qt's own sort compares letter case; the entries' order does not.
  bool operator<(const QTreeWidgetItem& other) const override {
    // The cast gives null for an item of another class, and this entry then does not count as
    // coming before it.
    const auto* o = dynamic_cast<const EntryItem*>(&other);
    return o != nullptr && AsciiCompareNoCase(data_->Name, o->data_->Name) < 0;
  }

 private:
  NodeDataPtr data_;
};

}  // namespace

TEntryTree::TEntryTree(int controlId, QWidget* parent) : QTreeWidget(parent) {
  guikit::SetControlId(this, controlId);
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(false);
  setIconSize(QSize(kSmallImageSize, kSmallImageSize));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
}

QTreeWidgetItem* TEntryTree::AddEntry(NodeDataPtr data, bool sorted) {
  if (data == nullptr) return nullptr;
  auto* item = new EntryItem(std::move(data));
  int row = topLevelItemCount();
  if (sorted) {
    // The first entry whose text comes after the new one's.
    int lo = 0, hi = row;
    // The search needs the present entries in order, so after unsorted adds SortEntries must run
    // first. Adding BOB to Ann, bob, Carl: mid 1 is not after BOB, so lo becomes 2; mid 2 is, so
    // hi becomes 2, the row.
    while (lo < hi) {
      int mid = (lo + hi) / 2;
      if (*item < *topLevelItem(mid))
        hi = mid;
      else
        lo = mid + 1;
    }
    row = lo;
  }
  insertTopLevelItem(row, item);
  return item;
}

void TEntryTree::SortEntries() { sortItems(0, Qt::AscendingOrder); }

NodeDataPtr TEntryTree::EntryData(const QTreeWidgetItem* item) const {
  // The item is dereferenced to learn its tree, so it must be null or still alive.
  const auto* e = item && item->treeWidget() == this ? dynamic_cast<const EntryItem*>(item) : nullptr;
  return e ? e->Data() : nullptr;
}

QTreeWidgetItem* TEntryTree::SelectedEntry() const {
  QList<QTreeWidgetItem*> selected = selectedItems();
  return selected.isEmpty() ? nullptr : selected.front();
}

std::vector<NodeDataPtr> TEntryTree::Entries() const {
  std::vector<NodeDataPtr> out;
  for (int i = 0; i < topLevelItemCount(); ++i) out.push_back(EntryData(topLevelItem(i)));
  return out;
}

std::vector<std::string> TEntryTree::Texts() const {
  std::vector<std::string> out;
  for (int i = 0; i < topLevelItemCount(); ++i) out.push_back(guikit::ToBytes(topLevelItem(i)->text(0)));
  return out;
}

}  // namespace usermgr
