/*
 * Draws a list whose rows each carry a label and an on/off state, and switches the state when the
 * picture of the opposite state is clicked. The item text is the only store: SplitRow takes it
 * apart for both painting and reading, and SetPermission rewrites its tail. Painting and hit
 * testing work out the picture positions separately from kImageLeft and the picture width, so a
 * layout change must be made in paint, AllowArea and DenyArea alike.
 */
#include "guikit/perm_list.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <cstdlib>

#include "guikit/control_id.h"
#include "guikit/string_table.h"
#include "guikit/text.h"

namespace guikit {

namespace {

constexpr int kImageLeft = 3;   // space before the first picture
constexpr int kTextGap = 10;    // space between the pictures and the text

struct Row {
  QString text;
  int state = 0;
};

// Splits at the first TAB: Read, a TAB and 1 give the text Read and state 1. Without a TAB, or
// with no number after it, the state is 0.
Row SplitRow(const QString& rowText) {
  Row r;
  qsizetype tab = rowText.indexOf('\t');
  if (tab < 0) {
    r.text = rowText;
    return r;
  }
  r.text = rowText.left(tab);
  r.state = std::atoi(ToBytes(rowText.mid(tab + 1)).c_str());
  return r;
}

}  // namespace

std::vector<QPixmap> StandardPermissionImages(int size) {
  std::vector<QPixmap> images;
  for (int i = 0; i < 4; ++i) {
    QPixmap p(size, size);
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    // Indexes run in off/on pairs: 0 and 1 are the tick, 2 and 3 the cross, and the odd one of
    // each pair is coloured and drawn thicker.
    bool allow = i < 2, on = i % 2 == 1;
    QColor ink = !on ? QColor(170, 170, 170) : allow ? QColor(0, 140, 0) : QColor(200, 0, 0);
    g.setPen(QPen(ink, on ? 2.5 : 1.5));
    qreal m = size * 0.2, s = size - m;
    if (allow) {
      g.drawPolyline(QPolygonF({QPointF(m, size * 0.55), QPointF(size * 0.42, s), QPointF(s, m)}));
    } else {
      g.drawLine(QPointF(m, m), QPointF(s, s));
      g.drawLine(QPointF(s, m), QPointF(m, s));
    }
    images.push_back(p);
  }
  return images;
}

class PermListDelegate : public QStyledItemDelegate {
 public:
  explicit PermListDelegate(PermList* list) : QStyledItemDelegate(list), list_(list) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    // The first picture's height stands for all of them; 16-pixel pictures give 19-pixel rows.
    if (const auto* images = list_->images_; images && !images->empty()) s.setHeight(images->front().height() + 3);
    return s;
  }

  // Selection and focus are not shown: the pictures and the weight of the
  // text are the row's whole state.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    painter->save();
    const QPalette& pal = list_->palette();
    painter->fillRect(option.rect, pal.color(QPalette::Base));
    Row row = SplitRow(index.data(Qt::DisplayRole).toString());
    bool allowed = row.state != 0;
    int x = option.rect.left() + kImageLeft;
    if (const auto* images = list_->images_; images && images->size() >= 4) {
      const QPixmap& first = (*images)[allowed ? 1 : 0];
      int y = option.rect.top() + (option.rect.height() - first.height()) / 2;
      painter->drawPixmap(x, y, first);
      x += first.width() + 1;
      // Exactly one of the two pictures is on: an allowed row draws 1 and 2, a denied row 0 and 3.
      painter->drawPixmap(x, y, (*images)[allowed ? 2 : 3]);
      x += first.width();
    }
    x += kTextGap;
    painter->setFont(allowed ? list_->boldFont_ : list_->font());
    painter->setPen(pal.color(QPalette::ButtonText));
    // QRect::right() is the last pixel inside, hence the + 1 to reach the row's edge.
    QRect textRect(x, option.rect.top(), option.rect.right() - x + 1, option.rect.height());
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, row.text);
    painter->restore();
  }

 private:
  PermList* list_;
};

PermList::PermList(QWidget* parent, int controlId, const StringTable& strings) : QListWidget(parent), strings_(strings) {
  SetControlId(this, controlId);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setUniformItemSizes(true);
  boldFont_ = font();
  boldFont_.setBold(true);
  // setItemDelegate does not take ownership; the delegate is freed because the list is its parent.
  setItemDelegate(new PermListDelegate(this));
}

void PermList::SetImageList(const std::vector<QPixmap>* images) {
  images_ = images;
  // Rows take their height from the delegate; a re-layout asks it again.
  doItemsLayout();
  viewport()->update();
}

int PermList::AddPermission(int stringId, int state) {
  std::string label = strings_.Load(stringId, 260);
  addItem(Latin1(label + "\t" + std::to_string(state)));
  return count() - 1;
}

int PermList::GetPermission(int row) const {
  const QListWidgetItem* it = item(row);
  return it ? SplitRow(it->text()).state : 0;
}

int PermList::SetPermission(int row, int state) {
  QListWidgetItem* it = item(row);
  if (it == nullptr) return -1;
  QString text = it->text();
  qsizetype tab = text.indexOf('\t');
  // Drops the old state first, or the new one would land after a second TAB and GetPermission
  // would go on reading the old.
  if (tab >= 0) text.truncate(tab);
  it->setText(text + "\t" + QString::number(state));
  return row;
}

QRect PermList::AllowArea(int row) const {
  const QListWidgetItem* it = item(row);
  if (it == nullptr || images_ == nullptr || images_->empty()) return QRect();
  QRect r = visualItemRect(it);
  QSize s = images_->front().size();
  // One pixel of the row's top and bottom belong to no picture.
  return QRect(r.left() + kImageLeft, r.top() + 1, s.width(), r.height() - 2);
}

// With 16-pixel pictures the allow area starts 3 pixels into the row and the deny area 20, a shift
// of 17 that matches the step paint takes between them.
QRect PermList::DenyArea(int row) const {
  QRect a = AllowArea(row);
  return a.isNull() ? a : a.translated(images_->front().width() + 1, 0);
}

void PermList::mousePressEvent(QMouseEvent* e) {
  QListWidget::mousePressEvent(e);  // selects the row under the click
  if (images_ == nullptr || images_->empty() || selectedItems().isEmpty()) return;
  int row = this->row(selectedItems().front());
  QPoint p = e->position().toPoint();
  bool allowed = GetPermission(row) != 0;
  // Only the picture that is off reacts, so a click on the lit one changes nothing.
  if (!allowed && AllowArea(row).contains(p)) {
    SetPermission(row, 1);
    viewport()->update();
  } else if (allowed && DenyArea(row).contains(p)) {
    SetPermission(row, 0);
    viewport()->update();
  }
}

}  // namespace guikit
