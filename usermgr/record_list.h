// What the record list shows, without widgets: the three column headers of
// the node whose children it lists, the texts of an item's columns, the
// order of its items and the sort by a clicked column.
//
// The list keeps its items in ascending order of their text (as they are
// inserted); a click on a column header sorts the records among them by that
// column's key. Items that are not records (domains, folders, the server's
// global folders) keep their places and their order, whatever the column:
// they have no key to compare.
//
// GUI thread only.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "usermgr/record_tree.h"

namespace usermgr {

struct ListColumn {
  int textId = 0;  // 0: an empty header
  int width = 0;
};
using ListColumns = std::array<ListColumn, 3>;

// The columns the list has before anything is shown.
ListColumns InitialListColumns();
// The columns for listing the children of `node` (server, domain or a
// record folder); false for any other node.
bool ListColumnsFor(const RecordTree& tree, const TreeNode* node, ListColumns& columns);

// The text of `column` (0 to 2) of an item; column 0 is the item's own text.
std::string ColumnText(const TreeNodeData& item, int column, const FolderTexts& texts);

// The text compared for `column` of a record item (columns beyond the third
// use the first column's key).
std::string SortKey(const TreeNodeData& item, int column);
// True when the item takes part in sorting: a record item with its record.
bool IsSortable(const TreeNodeData& item);
// The sort of a column click: records stable-sorted by SortKey without
// regard to case, every other item left at its position.
void SortListItems(std::vector<NodeDataPtr>& items, int column);

// Where an item goes when it is added to a list ordered by text: after
// every item whose text sorts before or equal to its own (without regard to
// case).
size_t InsertPosition(const std::vector<NodeDataPtr>& items, const TreeNodeData& item);

}  // namespace usermgr
