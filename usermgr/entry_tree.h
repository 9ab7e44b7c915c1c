// TEntryTree: a flat tree of entries, each holding the TreeNodeData of what
// it shows (text, picture and record): the member and file trees of the
// mailing-list pane and the local users of the member dialog. Entries are
// kept in order of their texts without regard to case, as the record tree
// sorts its folders.
//
// GUI thread only.
#pragma once

#include <QTreeWidget>
#include <string>
#include <vector>

#include "usermgr/record_tree.h"

namespace usermgr {

class TEntryTree : public QTreeWidget {
  Q_OBJECT

 public:
  TEntryTree(int controlId, QWidget* parent = nullptr);

  // Adds an entry showing data->Name with the picture data->Image: at its
  // place in the order (after entries of an equal text), or at the end when
  // `sorted` is false (SortEntries then puts it in place).
  QTreeWidgetItem* AddEntry(NodeDataPtr data, bool sorted = true);
  void SortEntries();
  // The data of an entry of this tree; null for anything else.
  NodeDataPtr EntryData(const QTreeWidgetItem* item) const;
  // The selected entry (null when none) and its data.
  QTreeWidgetItem* SelectedEntry() const;
  NodeDataPtr SelectedData() const { return EntryData(SelectedEntry()); }
  std::vector<NodeDataPtr> Entries() const;
  std::vector<std::string> Texts() const;
};

}  // namespace usermgr
