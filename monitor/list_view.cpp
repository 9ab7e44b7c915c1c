/*
 * Connects a table of rows to a Qt list and adds sorting, saving, printing and context menus for
 * the views built on it. The table reports its changes through observer calls, which the model
 * turns into Qt's insert, remove, data and layout signals. The list widens columns on some of
 * these signals and sends clicks back as signals of its own. The base view answers them by sorting
 * the table or calling virtual handlers that a derived view may fill.
 */
#include "monitor/list_view.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <algorithm>

#include "guikit/control_id.h"
#include "guikit/text.h"
#include "monitor/list_images.h"
#include "monitor/models/print_pages.h"
#include "monitor/save_file.h"
#include "platform/files.h"

namespace monitor {
namespace {

std::function<void(QMenu&)> menuHook;

}  // namespace

void SetContextMenuHook(std::function<void(QMenu&)> hook) { menuHook = std::move(hook); }

ListTableModel::ListTableModel(ListTable& table, std::vector<ListColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), table_(table), columns_(std::move(columns)) {
  for (int i = 0; i < kListImageCount; ++i) images_.push_back(ListImage(i));
  table_.SetObserver(this);
}

ListTableModel::~ListTableModel() { table_.SetObserver(nullptr); }

int ListTableModel::rowCount(const QModelIndex& parent) const {
  // The list is flat: a valid parent is a row, and rows have no children. Without this the tree
  // view would find the whole table again under each row.
  return parent.isValid() ? 0 : static_cast<int>(table_.size());
}

int ListTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant ListTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<size_t>(index.row()) >= table_.size()) return {};
  const size_t row = static_cast<size_t>(index.row());
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return guikit::Latin1(table_.CellText(row, column));
    case Qt::DecorationRole: {
      const int image = table_.row(row).image;
      // The icon belongs to the first column, and an image number outside the loaded set leaves
      // the row without one.
      if (column == 0 && image >= 0 && image < static_cast<int>(images_.size())) return images_[image];
      return {};
    }
    case Qt::TextAlignmentRole:
      if (static_cast<size_t>(column) < columns_.size() && columns_[column].rightAligned)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant ListTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || static_cast<size_t>(section) >= columns_.size()) return {};
  if (role == Qt::DisplayRole) return guikit::Latin1(columns_[section].title);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue((columns_[section].rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
  return {};
}

// Qt needs this call before the row is really there and AfterInsert once it is; the removal pair
// works alike. Each pair covers one row, hence the same first and last.
void ListTableModel::BeforeInsert(size_t row) {
  beginInsertRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
}
void ListTableModel::AfterInsert() { endInsertRows(); }
void ListTableModel::BeforeRemove(size_t row) {
  beginRemoveRows(QModelIndex(), static_cast<int>(row), static_cast<int>(row));
}
void ListTableModel::AfterRemove() { endRemoveRows(); }
void ListTableModel::RowChanged(size_t row) {
  emit dataChanged(index(static_cast<int>(row), 0), index(static_cast<int>(row), columnCount() - 1));
}

void ListTableModel::BeforeReorder() {
  // The signal goes out first because receivers may create persistent indexes while handling it;
  // taken earlier, the list would miss those.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  reordered_ = persistentIndexList();
}

// Entry i of `order` is the old row now at place i, and the loop inverts this. With {2, 0, 1}, old
// row 2 maps to 0, 0 to 1 and 1 to 2, so a selection on row 2 moves to row 0. The entries must be
// a permutation of the rows, since they are used as places unchecked.
void ListTableModel::AfterReorder(const std::vector<size_t>& order) {
  std::vector<int> newRow(order.size());
  for (size_t i = 0; i < order.size(); ++i) newRow[order[i]] = static_cast<int>(i);
  QModelIndexList to;
  for (const QModelIndex& old : reordered_) {
    const size_t r = static_cast<size_t>(old.row());
    to.append(r < newRow.size() ? index(newRow[r], old.column()) : QModelIndex());
  }
  // Both lists must match entry by entry; a row without a new place gets an invalid index, which
  // keeps the lengths equal.
  changePersistentIndexList(reordered_, to);
  reordered_.clear();
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

TListWindow::TListWindow(ListTable& table, const std::vector<ListColumn>& columns, QWidget* parent)
    : QTreeView(parent), model_(new ListTableModel(table, columns, this)) {
  guikit::SetControlId(this, kListControlId);
  setModel(model_);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setUniformRowHeights(true);
  setAllColumnsShowFocus(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setIconSize(QSize(20, 16));
  header()->setSectionsClickable(true);
  header()->setSectionsMovable(false);
  header()->setStretchLastSection(false);
  // Runs after setModel, as the header has no sections before, and ahead of the sectionResized
  // connection, so that these first widths do not count as set by the user.
  for (size_t c = 0; c < columns.size(); ++c) {
    header()->resizeSection(static_cast<int>(c), columns[c].width);
    fit_.push_back(columns[c].fitContent);
  }
  userSized_.assign(columns.size(), false);
  connect(header(), &QHeaderView::sectionClicked, this, &TListWindow::ColumnClicked);
  connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int) {
    if (!fitting_ && column >= 0 && static_cast<size_t>(column) < userSized_.size()) userSized_[column] = true;
  });
  connect(model_, &QAbstractItemModel::rowsInserted, this,
          [this](const QModelIndex&, int first, int last) { FitColumns(first, last); });
  connect(model_, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex& from, const QModelIndex& to) { FitColumns(from.row(), to.row()); });
}

void TListWindow::FitColumns(int first, int last) {
  for (size_t c = 0; c < fit_.size(); ++c) {
    if (!fit_[c] || userSized_[c]) continue;
    const int column = static_cast<int>(c);
    // Starting from the present width means a column can grow but not shrink: at 60 pixels with
    // cells wanting 55 and 72 it becomes 72.
    int wanted = header()->sectionSize(column);
    for (int row = first; row <= last; ++row)
      wanted = std::max(wanted, sizeHintForIndex(model_->index(row, column)).width());
    if (wanted == header()->sectionSize(column)) continue;
    // The header reports the resize during the call; the flag keeps the handler from taking it for
    // the user's and ending the fitting of this column.
    fitting_ = true;
    header()->resizeSection(column, wanted);
    fitting_ = false;
  }
}

std::vector<size_t> TListWindow::SelectedRows() const {
  std::vector<size_t> rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(static_cast<size_t>(i.row()));
  // The selection model promises no order, so callers that rely on row order need the sort.
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Replaces the old selection; an empty vector clears it.
void TListWindow::SelectRows(const std::vector<size_t>& rows) {
  QItemSelection selection;
  for (size_t r : rows) {
    const QModelIndex i = model_->index(static_cast<int>(r), 0);
    selection.select(i, model_->index(static_cast<int>(r), model_->columnCount() - 1));
  }
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TListWindow::contextMenuEvent(QContextMenuEvent* e) {
  emit ContextMenuAt(e->globalPos());
  // Accepted so that the event does not travel on to the parent widget.
  e->accept();
}

void TListWindow::mouseDoubleClickEvent(QMouseEvent* e) {
  QTreeView::mouseDoubleClickEvent(e);
  // A double click on the empty area below the rows is left out, because no index is found there.
  if (indexAt(e->position().toPoint()).isValid()) emit RowDoubleClicked();
}

TMonitorListView::TMonitorListView(TMonitorMDIClient* client, const std::string& title, std::vector<ListColumn> columns)
    : TMonitorMDIChild(client, title, nullptr), columns_(std::move(columns)) {
  // The list is made here and not passed to the base, since the table and columns it needs are
  // constructed only after the base.
  list_ = new TListWindow(table_, columns_);
  list_->setWindowTitle(windowTitle());
  setWidget(list_);
  connect(list_, &TListWindow::ColumnClicked, this, &TMonitorListView::SortByColumn);
  connect(list_, &TListWindow::ContextMenuAt, this, [this](const QPoint& at) { ShowContextMenu(at); });
  connect(list_, &TListWindow::RowDoubleClicked, this, [this] { RowDoubleClicked(); });
}

TMonitorListView::~TMonitorListView() = default;

void TMonitorListView::showEvent(QShowEvent* e) {
  TMonitorMDIChild::showEvent(e);
  if (setUp_) return;
  // Set before the refresh, so that a show event arriving during it does not start a second one.
  // Showing the window again later does not refresh.
  setUp_ = true;
  Refresh();
}

void TMonitorListView::SortByColumn(int column) {
  table_.Sort([this, column](const ListItem* a, const ListItem* b) { return Compare(column, a, b); });
}

// False stands for a cancelled dialog as well as for a failed write.
bool TMonitorListView::SaveAs() {
  std::string path;
  if (!ChooseSaveFile(this, path)) return false;
  return SaveTo(path);
}

bool TMonitorListView::SaveTo(const std::string& path) const {
  return platform::WriteFileAtomic(path, ListSaveText(table_, columns_), 0644);
}

// Also reports the page range through `setup` while painting, and takes page 1 when FromPage is
// not positive. An empty rectangle, or one with no room for a line, leaves `setup` untouched.
void TMonitorListView::PaintPage(QPainter& dc, const QRect& page, guikit::APrintSetup& setup) {
  if (page.isEmpty()) return;
  const QFont normal = dc.font();
  QFont bold = normal;
  bold.setWeight(QFont::Bold);
  dc.save();
  dc.setFont(normal);
  int lineHeight = dc.fontMetrics().height() + dc.fontMetrics().leading();
  // Keeps the division into lines from working with a zero or negative height.
  if (lineHeight <= 0) lineHeight = 10;
  const int lines = LinesPerPage(page.height(), lineHeight);
  if (lines > 0) {
    setup.MinPage = 1;
    setup.MaxPage = ListPrintPageCount(table_.size(), lines);
    const int pageNumber = setup.FromPage > 0 ? setup.FromPage : 1;
    for (const PrintText& t : ListPrintPage(table_, columns_, pageNumber, lines, lineHeight, page.width())) {
      dc.setFont(t.bold ? bold : normal);
      // drawText wants the baseline, while the item gives the top of its line: top 100, y 24 and
      // ascent 12 put the baseline at 136. The font is chosen first because the ascent depends on
      // it.
      dc.drawText(QPoint(page.left() + t.x, page.top() + t.y + dc.fontMetrics().ascent()),
                  guikit::Latin1(t.text));
    }
  }
  dc.restore();
}

QAction* TMonitorListView::AddCommand(QMenu& menu, int id, const char* text) {
  QAction* a = menu.addAction(QString::fromLatin1(text));
  a->setData(id);
  const CommandState state = CommandEnable(id);
  // A command whose state is not known stays enabled; only a known and disabled one is grayed.
  a->setEnabled(!state.known || state.enabled);
  connect(a, &QAction::triggered, this, [this, id] { EvCommand(id); });
  return a;
}

}  // namespace monitor

namespace monitor {

void TMonitorListView::ShowMenu(QMenu& menu, const QPoint& global) {
  if (menuHook) {
    menuHook(menu);
    return;
  }
  // Returns after the menu has closed, so a menu on the caller's stack lives long enough.
  menu.exec(global);
}

}  // namespace monitor
