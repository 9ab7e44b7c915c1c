/*
 * Shows a folder's records as icons, a small-icon list or a details table. One RecordListModel
 * holds the items and feeds both an icon view and a report view, which lie in a stack and share
 * one selection, so changing the style keeps what is selected. The model tells the views of every
 * insertion, removal and sort, and moves their indexes along with the items. WrappingLabels adds
 * places to break long labels where the icon view wraps its text. Clicks, Return and selection
 * changes leave the window as signals, and the selected items are read back as record pointers.
 */
#include "usermgr/list_window.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QListView>
#include <QStyledItemDelegate>
#include <QStackedLayout>
#include <QStyle>
#include <QTreeView>
#include <algorithm>
#include <unordered_map>

#include "guikit/control_id.h"
#include "guikit/text.h"
#include "usermgr/commands.h"
#include "usermgr/images.h"
#include "usermgr/label_breaks.h"
#include "usermgr/session.h"

namespace usermgr {

using guikit::Latin1;

WrappingLabels::WrappingLabels(QListView* view) : QStyledItemDelegate(view), view_(view) {}

void WrappingLabels::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // Views that do not wrap keep the plain text; the break chances are of use only where a label
  // may take several lines.
  if (!(option->features & QStyleOptionViewItem::WrapText)) return;
  const QWidget* w = option->widget ? option->widget : view_;
  // The style leaves this margin on both sides of an item's text, so the breaks must be worked out
  // for the narrower line. A frame margin of 2 gives 2 * (2 + 1) = 6, and a 120 pixel cell then
  // has 114 for text.
  const int margin = 2 * (w->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, w) + 1);
  const int line = (view_->gridSize().isValid() ? view_->gridSize().width() : option->rect.width()) - margin;
  const QFontMetrics& fm = option->fontMetrics;
  option->text = LabelWithBreakChances(option->text, line, [&fm](const QString& s) { return fm.horizontalAdvance(s); });
}

QString WrappingLabels::ShownText(const QModelIndex& index) const {
  QStyleOptionViewItem option;
  option.initFrom(view_);
  option.widget = view_;
  // Set by hand because no view prepares this option, and without it initStyleOption would return
  // before adding any breaks.
  option.features |= QStyleOptionViewItem::WrapText;
  option.rect = QRect(QPoint(0, 0), view_->gridSize());
  initStyleOption(&option, index);
  return option.text;
}

RecordListModel::RecordListModel(const FolderTexts& texts, QObject* parent)
    : QAbstractTableModel(parent), texts_(texts), columns_(InitialListColumns()) {}

int RecordListModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is an item, and items have no children. The tree view asks
  // this for its rows as well.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int RecordListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 3; }

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  NodeDataPtr item = ItemAt(index.row());
  if (!item) return {};
  if (role == Qt::DisplayRole) return Latin1(ColumnText(*item, index.column(), texts_));
  // The size stays 0 until a view style is applied, and until then no picture is given. Only the
  // first column carries one.
  if (role == Qt::DecorationRole && index.column() == 0 && imageSize_ > 0)
    return RecordIcon(static_cast<int>(item->Image), imageSize_);
  return {};
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 2) return {};
  int id = columns_[static_cast<size_t>(section)].textId;
  return id ? texts_.Get(id).empty() ? QString() : Latin1(texts_.Get(id)) : QString();
}

void RecordListModel::Clear() {
  beginResetModel();
  items_.clear();
  endResetModel();
}

void RecordListModel::AddItem(NodeDataPtr item) {
  if (!item) return;
  // The row must be known before beginInsertRows, which announces it to the views while the list
  // is still unchanged.
  int row = static_cast<int>(InsertPosition(items_, *item));
  beginInsertRows(QModelIndex(), row, row);
  items_.insert(items_.begin() + row, std::move(item));
  endInsertRows();
}

bool RecordListModel::RemoveItem(const NodeDataPtr& item) {
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i] == item) {
      int row = static_cast<int>(i);
      beginRemoveRows(QModelIndex(), row, row);
      items_.erase(items_.begin() + row);
      endRemoveRows();
      return true;
    }
  return false;
}

void RecordListModel::SetColumns(const ListColumns& columns) {
  columns_ = columns;
  emit headerDataChanged(Qt::Horizontal, 0, 2);
}

void RecordListModel::Sort(int column) {
  // Has to come before the items move: on this signal the views and the selection model save their
  // positions as persistent indexes, which are remapped below.
  emit layoutAboutToBeChanged();
  // The persistent indexes still carry the old row numbers, so the old order is needed to tell
  // which item each one meant.
  std::vector<NodeDataPtr> before = items_;
  SortListItems(items_, column);
  // Keep the selection and the current item on their items.
  std::unordered_map<const TreeNodeData*, int> rowOf;
  for (size_t i = 0; i < items_.size(); ++i) rowOf[items_[i].get()] = static_cast<int>(i);
  QModelIndexList from = persistentIndexList(), to;
  for (const QModelIndex& f : from) {
    NodeDataPtr item = before[static_cast<size_t>(f.row())];
    // If A, B, C become C, A, B, an index on row 0 meant A and now goes to row 1. The column stays
    // the same.
    to << index(rowOf[item.get()], f.column());
  }
  changePersistentIndexList(from, to);
  emit layoutChanged();
}

void RecordListModel::SetImageSize(int size) {
  imageSize_ = size;
  // Only column 0 shows pictures, so only its cells are redrawn. An empty list has no first or
  // last cell to name.
  if (!items_.empty()) emit dataChanged(index(0, 0), index(static_cast<int>(items_.size()) - 1, 0));
}

// Null for a row outside the list; data and the selection readers depend on this instead of
// checking the row themselves.
NodeDataPtr RecordListModel::ItemAt(int row) const {
  if (row < 0 || row >= static_cast<int>(items_.size())) return nullptr;
  return items_[static_cast<size_t>(row)];
}

TPaneListWindow::TPaneListWindow(const FolderTexts& texts, QWidget* parent) : QWidget(parent) {
  guikit::SetControlId(this, 200);
  model_ = new RecordListModel(texts, this);
  iconView_ = new QListView;
  iconView_->setObjectName("iconView");
  // The view does not take ownership of a delegate set on it; the delegate is deleted with the
  // view because its constructor makes the view its parent.
  iconView_->setItemDelegate(new WrappingLabels(iconView_));
  reportView_ = new QTreeView;
  reportView_->setObjectName("reportView");
  for (QAbstractItemView* v : {static_cast<QAbstractItemView*>(iconView_), static_cast<QAbstractItemView*>(reportView_)}) {
    v->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // A click in the icon views picks the item's whole row, as the details
    // view does: the commands read the selected rows.
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(v, &QWidget::customContextMenuRequested, this,
            [this, v](const QPoint& p) { emit ContextMenuRequested(v->viewport()->mapToGlobal(p)); });
    connect(v, &QAbstractItemView::doubleClicked, this, [this] { emit ItemActivated(); });
    v->installEventFilter(this);
  }
  iconView_->setModel(model_);
  reportView_->setModel(model_);
  // Must follow both setModel calls: setModel gives a view a new selection model, and a shared one
  // has to belong to the same model.
  reportView_->setSelectionModel(iconView_->selectionModel());  // one selection for both views
  reportView_->setRootIsDecorated(false);
  reportView_->setUniformRowHeights(true);
  reportView_->setAllColumnsShowFocus(true);
  reportView_->header()->setSectionsClickable(true);
  reportView_->header()->setStretchLastSection(false);
  connect(reportView_->header(), &QHeaderView::sectionClicked, this, [this](int column) { model_->Sort(column); });
  // Connected once, on the shared selection, so a change made in either view is reported a single
  // time.
  connect(iconView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { emit SelectionChanged(); });

  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(iconView_);
  stack_->addWidget(reportView_);
  SetColumns(model_->Columns());
  // As created: the report view, without pictures until a style is applied.
  stack_->setCurrentWidget(reportView_);
}

bool TPaneListWindow::eventFilter(QObject* watched, QEvent* event) {
  // Return opens what a double click opens, in every view. The views' own
  // answer to it (their activated signal) also comes with a single click
  // on some desktops, so it is not used.
  if (event->type() == QEvent::KeyPress && (watched == iconView_ || watched == reportView_)) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      emit ItemActivated();
      // True ends the key press here, so the view does not act on it as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

QWidget* TPaneListWindow::CurrentView() const { return stack_->currentWidget(); }

QItemSelectionModel* TPaneListWindow::Selection() const { return iconView_->selectionModel(); }

void TPaneListWindow::SetViewStyle(int style) {
  // A list view keeps its flow, wrapping and spacing from one mode to the
  // next once they were set: each view sets them all, so that its layout
  // is its own whichever view came before it.
  switch (style) {
    case ViewLargeIcons:
      iconView_->setViewMode(QListView::IconMode);
      iconView_->setFlow(QListView::LeftToRight);
      iconView_->setWrapping(true);
      iconView_->setSpacing(0);
      iconView_->setIconSize(QSize(kLargeImageSize, kLargeImageSize));
      // Room for three lines of label under the icon, each of about 18
      // characters (an address wraps after its "@" and dots).
      iconView_->setGridSize(QSize(std::max(120, 18 * iconView_->fontMetrics().averageCharWidth()),
                                   kLargeImageSize + 8 + 3 * iconView_->fontMetrics().lineSpacing()));
      // Switches on the wrapping that WrappingLabels looks for; the other icon styles switch it
      // off again.
      iconView_->setWordWrap(true);
      model_->SetImageSize(kLargeImageSize);
      stack_->setCurrentWidget(iconView_);
      break;
    case ViewSmallIcons:
    case ViewList:
      iconView_->setViewMode(QListView::ListMode);
      // Small icons in rows, the list in columns.
      iconView_->setFlow(style == ViewSmallIcons ? QListView::LeftToRight : QListView::TopToBottom);
      iconView_->setWrapping(true);
      // An invalid size removes the large icons' grid, so items are laid out by their own size.
      iconView_->setGridSize(QSize());
      iconView_->setSpacing(2);
      iconView_->setWordWrap(false);
      iconView_->setIconSize(QSize(kSmallImageSize, kSmallImageSize));
      model_->SetImageSize(kSmallImageSize);
      stack_->setCurrentWidget(iconView_);
      break;
    case ViewDetails:
      reportView_->setIconSize(QSize(kSmallImageSize, kSmallImageSize));
      // Both views draw from the one model, so each style has to set the picture size again,
      // whichever view it shows.
      model_->SetImageSize(kSmallImageSize);
      stack_->setCurrentWidget(reportView_);
      break;
    default: break;  // left as it is
  }
  // QListView keeps its layout mode; a re-layout shows the new arrangement.
  iconView_->setResizeMode(QListView::Adjust);
  iconView_->doItemsLayout();
}

void TPaneListWindow::SetColumns(const ListColumns& columns) {
  model_->SetColumns(columns);
  // The model keeps the heading texts, but widths belong to the view's header, so they are applied
  // here as well.
  for (int i = 0; i < 3; ++i) reportView_->setColumnWidth(i, columns[static_cast<size_t>(i)].width);
}

namespace {

// The rows with a selected item, each once, in the order of the selection:
// a row counts however many of its cells are selected.
QModelIndexList SelectedRowsOf(const QItemSelectionModel* selection) {
  QModelIndexList rows;
  for (const QModelIndex& i : selection->selectedIndexes()) {
    // Cells of one row all map to its first cell, so comparing indexes is enough to find repeats.
    const QModelIndex first = i.siblingAtColumn(0);
    if (!rows.contains(first)) rows << first;
  }
  return rows;
}

}  // namespace

// Puts the current item last, the others staying in selection order: rows 1, 3 and 5 with row 3
// current give 1, 5, 3. A current item that is not selected is left out, and without a selection
// the result is empty.
std::vector<NodeDataPtr> TPaneListWindow::SelectedItems() const {
  std::vector<NodeDataPtr> out;
  QModelIndex current = Selection()->currentIndex();
  NodeDataPtr last;
  for (const QModelIndex& i : SelectedRowsOf(Selection())) {
    if (current.isValid() && i.row() == current.row()) {
      last = model_->ItemAt(i.row());
      continue;
    }
    if (NodeDataPtr p = model_->ItemAt(i.row())) out.push_back(p);
  }
  if (last) out.push_back(last);
  return out;
}

std::vector<NodeDataPtr> TPaneListWindow::SelectedItemsInRowOrder() const {
  QModelIndexList rows = SelectedRowsOf(Selection());
  // The selection's own order depends on how it was made, so the rows are sorted: 5, 1, 3 becomes
  // 1, 3, 5, and the current item gets no special place.
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<NodeDataPtr> out;
  for (const QModelIndex& i : rows)
    if (NodeDataPtr p = model_->ItemAt(i.row())) out.push_back(p);
  return out;
}

}  // namespace usermgr
