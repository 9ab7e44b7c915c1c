// The record tree (control 100): a QTreeWidget that mirrors the RecordTree
// model, item for node. Each item carries its node; nodes never outlive
// their items or the other way round.
//
// GUI thread only.
#pragma once

#include <QTreeWidget>
#include <unordered_map>

#include "usermgr/record_tree.h"

namespace usermgr {

class TPaneTreeWindow : public QTreeWidget, public RecordTreeObserver {
  Q_OBJECT

 public:
  explicit TPaneTreeWindow(QWidget* parent = nullptr);

  TreeNode* NodeOf(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* ItemOf(const TreeNode* node) const;
  TreeNode* SelectedNode() const;
  void SelectNode(TreeNode* node);
  // Moves the selection back to `node` once the event that moved it is
  // done, without a NodeSelected: what the window shows did not change (a
  // pane that holds unsaved changes stays). Nothing when the node has gone
  // by then or the selection moved on again.
  void TakeBackSelection(TreeNode* node);
  // The node the selection left for the last NodeSelected (itself when it
  // was chosen again); null when none was selected.
  TreeNode* LeftNode() const;
  // The node under a right click (the drop-highlighted one in the past):
  // the item at `pos`, else the selected one.
  TreeNode* NodeAt(const QPoint& viewportPos) const;

  void NodeAdded(TreeNode* node) override;
  void NodeRemoving(TreeNode* node) override;
  void NodeChanged(TreeNode* node) override;
  void TreeCleared() override;
  void ChildrenSorted(TreeNode* parent) override;

 signals:
  // The selection moved to `node` by the user (or by SelectNode).
  void NodeSelected(TreeNode* node);
  void NodeExpanding(TreeNode* node);

 private:
  void Forget(QTreeWidgetItem* item);

  std::unordered_map<const TreeNode*, QTreeWidgetItem*> items_;
  const TreeNode* left_ = nullptr;
  // Set while the model changes the tree: a selection that Qt moves because
  // an item went is no choice of the user's.
  bool mutating_ = false;
};

}  // namespace usermgr
