/*
 * Keeps a Qt tree widget in step with the record model, one item for each node, and turns the
 * user's moves in it into signals. The model's observer calls add, remove, relabel and reorder
 * items; items_ leads from node to item, and a pointer stored in the item leads back. While those
 * calls change the tree's structure, mutating_ silences the selection and expansion handlers. A
 * parent has to be reported before its children, or they land at the top level.
 */
#include "usermgr/tree_window.h"

#include <QTimer>
#include <vector>

#include "guikit/control_id.h"
#include "guikit/text.h"
#include "usermgr/images.h"

namespace usermgr {

using guikit::Latin1;

namespace {

constexpr int kNodeRole = Qt::UserRole + 1;


}  // namespace

TPaneTreeWindow::TPaneTreeWindow(QWidget* parent) : QTreeWidget(parent) {
  guikit::SetControlId(this, 100);
  setHeaderHidden(true);
  setColumnCount(1);
  setIconSize(QSize(kSmallImageSize, kSmallImageSize));
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem* previous) {
    if (mutating_ || current == nullptr) return;
    // Set before the signal, so a slot can already ask LeftNode() where the selection came from.
    left_ = NodeOf(previous);
    if (TreeNode* n = NodeOf(current)) emit NodeSelected(n);
  });
  connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
    if (mutating_) return;
    if (TreeNode* n = NodeOf(item)) emit NodeExpanding(n);
  });
}

TreeNode* TPaneTreeWindow::NodeOf(const QTreeWidgetItem* item) const {
  return item ? static_cast<TreeNode*>(item->data(0, kNodeRole).value<void*>()) : nullptr;
}

QTreeWidgetItem* TPaneTreeWindow::ItemOf(const TreeNode* node) const {
  auto it = items_.find(node);
  return it == items_.end() ? nullptr : it->second;
}

TreeNode* TPaneTreeWindow::SelectedNode() const { return NodeOf(currentItem()); }

void TPaneTreeWindow::SelectNode(TreeNode* node) {
  QTreeWidgetItem* item = ItemOf(node);
  if (item == nullptr) return;
  // Qt reports no change when the current item is set again, so the signal is sent by hand.
  if (item == currentItem()) {
    left_ = node;
    emit NodeSelected(node);  // chosen again: shown again
    return;
  }
  setCurrentItem(item);
}

// left_ may point to a node that has since gone. It is only looked up as a key, never
// dereferenced.
TreeNode* TPaneTreeWindow::LeftNode() const { return items_.count(left_) ? const_cast<TreeNode*>(left_) : nullptr; }

void TPaneTreeWindow::TakeBackSelection(TreeNode* node) {
  // Later: a click ends by selecting the item it moved to, after the
  // question that kept the pane was answered.
  QTreeWidgetItem* moved = currentItem();
  // The node may go before the timer fires, so it is looked up again by address. With this as
  // context, the call is dropped if the widget is destroyed first.
  QTimer::singleShot(0, this, [this, node, moved] {
    QTreeWidgetItem* item = ItemOf(node);
    if (item == nullptr || currentItem() != moved) return;
    mutating_ = true;
    setCurrentItem(item);
    mutating_ = false;
  });
}

TreeNode* TPaneTreeWindow::NodeAt(const QPoint& viewportPos) const {
  if (QTreeWidgetItem* item = itemAt(viewportPos)) return NodeOf(item);
  return SelectedNode();
}

void TPaneTreeWindow::NodeAdded(TreeNode* node) {
  auto* item = new QTreeWidgetItem;
  item->setText(0, Latin1(node->Text()));
  item->setIcon(0, RecordIcon(static_cast<int>(node->Image()), kSmallImageSize));
  item->setData(0, kNodeRole, QVariant::fromValue(static_cast<void*>(node)));
  items_[node] = item;
  mutating_ = true;
  if (QTreeWidgetItem* parent = ItemOf(node->Parent()))
    parent->addChild(item);
  else
    addTopLevelItem(item);
  mutating_ = false;
}

// Deleting an item deletes its whole subtree, so the entries of all descendants must leave items_
// too.
void TPaneTreeWindow::Forget(QTreeWidgetItem* item) {
  for (int i = 0; i < item->childCount(); ++i) Forget(item->child(i));
  items_.erase(NodeOf(item));
}

void TPaneTreeWindow::NodeRemoving(TreeNode* node) {
  QTreeWidgetItem* item = ItemOf(node);
  if (item == nullptr) return;
  mutating_ = true;
  // The selection does not wander to a neighbour of a node that goes.
  for (QTreeWidgetItem* i = currentItem(); i != nullptr; i = i->parent())
    if (i == item) {
      // The walk climbs from the current item, so a selected record deep inside a removed domain
      // is caught as well.
      setCurrentItem(nullptr);
      break;
    }
  // Before the delete, since Forget() reads the items.
  Forget(item);
  delete item;
  mutating_ = false;
}

void TPaneTreeWindow::NodeChanged(TreeNode* node) {
  if (QTreeWidgetItem* item = ItemOf(node)) {
    item->setText(0, Latin1(node->Text()));
    item->setIcon(0, RecordIcon(static_cast<int>(node->Image()), kSmallImageSize));
  }
}

void TPaneTreeWindow::ChildrenSorted(TreeNode* parent) {
  QTreeWidgetItem* item = ItemOf(parent);
  if (item == nullptr) return;
  // The items are put back in the model's order; the current item and
  // what was expanded stay as they were.
  mutating_ = true;
  QTreeWidgetItem* current = currentItem();
  std::vector<std::pair<QTreeWidgetItem*, bool>> expanded;
  // Taking an item out of the widget loses its expanded state, so it is noted first.
  for (int i = 0; i < item->childCount(); ++i) expanded.emplace_back(item->child(i), item->child(i)->isExpanded());
  QList<QTreeWidgetItem*> taken = item->takeChildren();
  QList<QTreeWidgetItem*> ordered;
  for (const auto& child : parent->Children())
    if (QTreeWidgetItem* c = ItemOf(child.get())) ordered.append(c);
  item->addChildren(ordered);
  for (const auto& [child, open] : expanded) child->setExpanded(open);
  // Taking the children can move the current item; it is restored only if it is back in this tree.
  if (current != nullptr && current->treeWidget() == this) setCurrentItem(current);
  mutating_ = false;
}

void TPaneTreeWindow::TreeCleared() {
  mutating_ = true;
  // Emptied first, so no entry points to an item that clear() deletes.
  items_.clear();
  clear();
  mutating_ = false;
}

}  // namespace usermgr
