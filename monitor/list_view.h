// What the monitor's three list views (queue and mailbox, mailbox
// statistics, dial-up connections) have in common: the list control (id
// 1000, report view, several rows selectable), its images, the table of rows
// behind it (monitor/models/list_table.h) with the cells given on demand,
// sorting by a click on a column header with the view's comparator, Save As
// of the rows as text, and printing page by page.
//
// ListTableModel shows a ListTable in a Qt item view and follows every
// change of it, so selections survive a refresh. TMonitorListView is the
// base of the three views; each gives its columns, its comparator and its
// refresh.
//
// GUI thread only.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QModelIndexList>
#include <QTreeView>
#include <functional>

class QAction;
class QMenu;
#include <string>
#include <vector>

#include "monitor/mdi_child.h"
#include "monitor/models/list_table.h"
#include "monitor/printing.h"
#include "monitor/view_worker.h"

namespace monitor {

inline constexpr int kListControlId = 1000;

class ListTableModel : public QAbstractTableModel, public ListTable::Observer {
  Q_OBJECT

 public:
  ListTableModel(ListTable& table, std::vector<ListColumn> columns, QObject* parent = nullptr);
  ~ListTableModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  void BeforeInsert(size_t row) override;
  void AfterInsert() override;
  void BeforeRemove(size_t row) override;
  void AfterRemove() override;
  void RowChanged(size_t row) override;
  void BeforeReorder() override;
  void AfterReorder(const std::vector<size_t>& order) override;

 private:
  ListTable& table_;
  std::vector<ListColumn> columns_;
  std::vector<QIcon> images_;
  QModelIndexList reordered_;  // persistent indexes while rows are reordered
};

// The list control: a report view of the table's rows. Columns marked
// fitContent widen as rows come and change, so their cells show whole.
class TListWindow : public QTreeView {
  Q_OBJECT

 public:
  TListWindow(ListTable& table, const std::vector<ListColumn>& columns, QWidget* parent = nullptr);

  ListTableModel* Model() const { return model_; }
  // The selected rows in row order.
  std::vector<size_t> SelectedRows() const;
  void SelectRows(const std::vector<size_t>& rows);

 signals:
  void ColumnClicked(int column);
  // A right click on the list (global position).
  void ContextMenuAt(const QPoint& global);
  // A double click on a row.
  void RowDoubleClicked();

 protected:
  void contextMenuEvent(QContextMenuEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  // Widens the fitting columns to the cells of rows first..last.
  void FitColumns(int first, int last);

  ListTableModel* model_;
  std::vector<bool> fit_;        // by column: widens to its cells
  std::vector<bool> userSized_;  // by column: the user has set its width
  bool fitting_ = false;         // a width set here, not by the user
};

// For tests: gets each context menu instead of running it (null: run it).
void SetContextMenuHook(std::function<void(QMenu&)> hook);

class TMonitorListView : public TMonitorMDIChild, public PrintableView {
  Q_OBJECT

 public:
  TMonitorListView(TMonitorMDIClient* client, const std::string& title, std::vector<ListColumn> columns);
  ~TMonitorListView() override;

  ListTable& Table() { return table_; }
  const ListTable& Table() const { return table_; }
  TListWindow* List() const { return list_; }
  const std::vector<ListColumn>& Columns() const { return columns_; }

  // Sorts every row ascending by the view's comparator for `column`.
  void SortByColumn(int column);

  bool CanSaveAs() const override { return true; }
  // The file dialog, then SaveTo; a file that cannot be written ends the
  // command without a message.
  bool SaveAs() override;
  bool SaveTo(const std::string& path) const;

  // One printed page: the header line and the page's rows.
  void PaintPage(QPainter& dc, const QRect& page, guikit::APrintSetup& setup) override;
  std::string PrintTitle() const override { return Title().substr(0, 254); }

 protected:
  // The view's comparator for `column` (negative, 0, positive).
  virtual int Compare(int column, const ListItem* a, const ListItem* b) const = 0;
  // The context menu and the double click; nothing unless a view has them.
  virtual void ShowContextMenu(const QPoint&) {}
  virtual void RowDoubleClicked() {}
  // A context-menu item for command `id`: enabled as CommandEnable says,
  // and running EvCommand.
  QAction* AddCommand(QMenu& menu, int id, const char* text);
  // Runs the context menu at `global` (or hands it to the test hook).
  void ShowMenu(QMenu& menu, const QPoint& global);

  // A pass on `worker`, unless one runs: `scan` on the worker's thread
  // (asking `stop` between its blocks), then `apply` of its result on the
  // GUI thread, which repaints the list when it says something changed.
  template <class Scan>
  void StartPass(ViewWorker& worker, std::function<Scan(const std::function<bool()>& stop)> scan,
                 std::function<bool(Scan&)> apply) {
    worker.Start([this, scan = std::move(scan), apply = std::move(apply)](const PassToken& token) {
      auto result = std::make_shared<Scan>(scan([&token] {
        token.BetweenBlocks();
        return token.Stopped();
      }));
      token.Post([this, apply, result] {
        if (apply(*result)) List()->viewport()->update();
      });
    });
  }

  void showEvent(QShowEvent* e) override;

 private:
  ListTable table_;
  std::vector<ListColumn> columns_;
  TListWindow* list_;
  bool setUp_ = false;
};

}  // namespace monitor
