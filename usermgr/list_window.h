// The record list (control 200): the children of the selected tree node in
// one of four views. One model serves two views: a list view for the icon,
// small-icon and list styles, and a table for the details (report) style;
// they share one selection.
//
// GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <QWidget>
#include <vector>

#include "usermgr/record_list.h"

class QListView;
class QStackedLayout;
class QTreeView;
class QItemSelectionModel;

namespace usermgr {

// The labels under large icons wrap between words; a word too long for a
// line breaks where LabelWithBreakChances (label_breaks.h) lets it, so that
// it shows whole instead of cut short.
class WrappingLabels : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit WrappingLabels(QListView* view);
  // The label of `index` as drawn under its icon, with its break chances.
  QString ShownText(const QModelIndex& index) const;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  const QListView* view_;
};

class RecordListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit RecordListModel(const FolderTexts& texts, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void Clear();
  // Adds an item in its place by text.
  void AddItem(NodeDataPtr item);
  // Removes the item (by identity); false when the list does not hold it.
  bool RemoveItem(const NodeDataPtr& item);
  void SetColumns(const ListColumns& columns);
  const ListColumns& Columns() const { return columns_; }
  void Sort(int column);
  // 0: no pictures; else their size in pixels.
  void SetImageSize(int size);
  const std::vector<NodeDataPtr>& Items() const { return items_; }
  NodeDataPtr ItemAt(int row) const;

 private:
  const FolderTexts& texts_;
  std::vector<NodeDataPtr> items_;
  ListColumns columns_;
  int imageSize_ = 0;
};

class TPaneListWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TPaneListWindow(const FolderTexts& texts, QWidget* parent = nullptr);

  RecordListModel* Model() const { return model_; }
  QListView* IconView() const { return iconView_; }
  QTreeView* ReportView() const { return reportView_; }
  // The view in front.
  QWidget* CurrentView() const;
  QItemSelectionModel* Selection() const;

  // Applies a view style (ViewStyle); any other value leaves the report
  // view without pictures.
  void SetViewStyle(int style);
  void SetColumns(const ListColumns& columns);
  // The selected items, the last selected one last.
  std::vector<NodeDataPtr> SelectedItems() const;
  // The selected items in the order of their rows.
  std::vector<NodeDataPtr> SelectedItemsInRowOrder() const;

 signals:
  void SelectionChanged();
  void ContextMenuRequested(const QPoint& globalPos);
  // A double click on an item, or Return in the view in front.
  void ItemActivated();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  RecordListModel* model_;
  QStackedLayout* stack_;
  QListView* iconView_;
  QTreeView* reportView_;
};

}  // namespace usermgr
