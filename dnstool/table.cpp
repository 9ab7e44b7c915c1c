// The table's construction, its column and row operations, layout,
// scrolling, the split bar and row painting. Sorting commands, the context
// menu and the clipboard are in table_commands.cpp, editing in
// table_edit.cpp.
#include "dnstool/table.h"

#include <QApplication>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <algorithm>

#include "dnstool/table_headline.h"
#include "dnstool/table_list.h"
#include "guikit/control_id.h"

namespace dnstool {
namespace {

// Builds a grid widget from a header, two stacked row lists, a horizontal scroll bar and a split
// line, and keeps them in step with one shared table model. Row changes go to the model first and
// then to both lists, whose entries follow the model's row indices. Relayout derives the geometry
// from the header height, split height and column overflow, and closes an open row edit because
// its editors sit at fixed positions. Painting reads styles, widths and scroll offset from the
// model, so scrolling needs only a repaint. Keys and split-bar mouse input are sorted out here
// too.
int ScrollBarExtent(const QWidget* w) { return w->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, w); }

// Any value other than centre or right gives left alignment. Only the horizontal flag is set;
// PaintRow adds the vertical one.
int AlignFlags(uint16_t align) {
  return align == kAlignCenter ? Qt::AlignHCenter : align == kAlignRight ? Qt::AlignRight : Qt::AlignLeft;
}

}  // namespace

// The model measures text through the two callbacks: the first uses the table's current font, the
// second the header's font with room for bold.
TTable::TTable(QWidget* parent, int id, uint32_t style)
    : QWidget(parent),
      model_(NormaliseTableStyle(style),
             TableMetrics{[this](std::string_view s) {
                            return fontMetrics().horizontalAdvance(QString::fromLatin1(s.data(), s.size()));
                          },
                          [this](std::string_view s) { return MeasureText(s); }}) {
  guikit::SetControlId(this, id);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // Read back from the model so that the header and lists get the normalised style, not the raw
  // argument.
  uint32_t st = model_.style();
  header_ = new TTableHeadline(this, st);
  headerFont_ = font();
  header_->setFont(headerFont_);  // the header keeps its own font when the table's changes
  headerHeight_ = QFontMetrics(header_->font()).height() + 4;
  // Starts with room for two digits. Adding rows can change this width, which is why AddRow and
  // SetCell compare it before and after.
  model_.numberWidth = QFontMetrics(header_->font()).horizontalAdvance(QStringLiteral("88")) + 6;
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  guikit::SetControlId(hbar_, IDC_TBL_HSCROLL);
  hbar_->setTracking(false);  // the columns follow the thumb when it is let go
  hbar_->hide();
  connect(hbar_, &QScrollBar::valueChanged, this, [this](int v) {
    // Steps of 10 pixels; the last one ends at the last column's right edge.
    const int offset = std::min(v * 10, model_.maxScroll);
    // An unchanged offset needs no repaint, for instance when the thumb returns to 0 while the
    // columns already stand there.
    if (model_.scrollOffset == offset) return;
    model_.scrollOffset = offset;
    header_->update();
    list_->update();
    upper_->update();
  });
  upper_ = new TTableListBox(this, IDC_TBL_UPPERLIST, st);
  list_ = new TTableListBox(this, IDC_TBL_LIST, st);
  // Both lists must exist before either can be given its peer.
  list_->SetPeer(upper_);
  upper_->SetPeer(list_);
  splitLine_ = new QFrame(this);
  splitLine_->setFrameShape(QFrame::HLine);
  splitLine_->hide();
  Relayout();
}

// The placeholder is looked up before the table exists, since both use the same id, and is then
// renamed so that the id's name belongs to the table alone. The table joins the placeholder's
// parent because the copied geometry is relative to it. Without a placeholder the table becomes a
// plain child of the dialog and gets no geometry here.
TTable* TTable::FromPlaceholder(QWidget* dialog, int id, uint32_t style) {
  QWidget* placeholder = guikit::FindControl<QWidget>(dialog, id);
  QWidget* parent = placeholder ? placeholder->parentWidget() : dialog;
  auto* table = new TTable(parent, id, style);
  if (placeholder) {
    table->setGeometry(placeholder->geometry());
    placeholder->setObjectName(guikit::ControlName(id) + QStringLiteral("Placeholder"));
    placeholder->hide();
  }
  return table;
}

// The model and the lists still exist at this point; the base class deletes the child widgets only
// after this body has run.
TTable::~TTable() { EndRowEdit(); }

void TTable::SetStyle(uint32_t style) {
  model_.setStyle(style);
  header_->setStyle(style);
  Relayout();
  update();
}

// --- Columns ---

int TTable::AddColumn(const std::string& title, QWidget* editor, int width, bool fixed, int position,
                      uint16_t titleAlign, uint16_t cellAlign) {
  // An editor stays hidden until BeginRowEdit places it over a cell.
  if (editor) editor->hide();
  int index = model_.AddColumn(title, editor, width, fixed, position, titleAlign, cellAlign);
  Relayout();
  return index;
}

void TTable::RemoveColumn(int index) {
  // The edit has to end while the column is still in the model, or its editor's text would not be
  // written back and the editor would stay visible.
  EndRowEdit();
  model_.RemoveColumn(index);
  Relayout();
}

std::string TTable::GetColumnTitle(int index) const {
  const HeadlineItem* c = model_.Column(index);
  return c ? c->Title : std::string();
}

void TTable::SetColumnTitle(int index, const std::string& title) {
  if (HeadlineItem* c = model_.Column(index)) c->Title = title;
  header_->update();
}

int TTable::GetColumnWidth(int index) const {
  const HeadlineItem* c = model_.Column(index);
  return c ? c->Width : -1;
}

void TTable::SetColumnWidth(int index, int width) {
  if (HeadlineItem* c = model_.Column(index)) c->Width = width;
  Relayout();
}

bool TTable::IsColumnFixed(int index) const {
  const HeadlineItem* c = model_.Column(index);
  return c && c->Fixed;
}

void TTable::SetColumnFixed(int index, bool fixed) {
  if (HeadlineItem* c = model_.Column(index)) c->Fixed = fixed;
}

QWidget* TTable::GetColumnEditor(int index) const {
  const HeadlineItem* c = model_.Column(index);
  return c ? c->Editor : nullptr;
}

void TTable::SetColumnEditor(int index, QWidget* editor) {
  if (HeadlineItem* c = model_.Column(index)) c->Editor = editor;
}

// Translates a display position into the index used inside a row's cells. The two can differ, as
// columns may be inserted at any position while the cells are addressed by data index.
int TTable::GetColumnDataIndex(int index) const {
  const HeadlineItem* c = model_.Column(index);
  return c ? c->DataIndex : -1;
}

// With a width of 400, a scroll bar of 16 and a number column of 20, the columns share 364 pixels.
// The row scroll bar's space is taken off whether or not the bar is showing.
int TTable::AvailableWidth() const {
  int numbers = (model_.style() & TBLS_NUMBERCOLUMN) ? model_.numberWidth : 0;
  return width() - ScrollBarExtent(this) - numbers;
}

void TTable::FitColumns(int index, bool stretch) {
  model_.FitColumns(index, stretch, AvailableWidth());
  Refresh();
}

// Only records the wanted column; Refresh does the sorting when it differs from the column sorted
// last. An index out of range is ignored.
void TTable::SortByColumn(int index) {
  if (index < 0 || index >= GetColumnCount()) return;
  model_.sortColumn = index;
  Refresh();
}

void TTable::Refresh() {
  // Sorting moves rows while editRow_ is a plain index, so the typed text must reach its row
  // first.
  EndRowEdit();
  if (model_.sortColumn != model_.sortedColumn) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    model_.SortRows();
    QApplication::restoreOverrideCursor();
  }
  Relayout();
  header_->update();
  list_->update();
  upper_->update();
}

// --- Rows ---

int TTable::AddRow(const std::string& text, int position) {
  // Inserting shifts the rows behind the new one, and an open edit would then point at the wrong
  // row.
  EndRowEdit();
  bool append = position < 0 || position > GetRowCount();
  int before = model_.numberWidth;
  int row = model_.AddRow(text, position);
  // Both lists get their entry at the row index the model returned, which keeps all three aligned.
  list_->InsertEntry(row);
  upper_->InsertEntry(row);
  if (append && before != model_.numberWidth) header_->update();
  return row;
}

bool TTable::SetCell(const std::string& text, int row, int dataIndex) {
  int before = model_.numberWidth;
  bool made = model_.SetCell(text, row, dataIndex);
  // True means the model had to create a row, and the lists receive the matching entry at the end.
  if (made) {
    list_->InsertEntry(GetRowCount() - 1);
    upper_->InsertEntry(GetRowCount() - 1);
    if (before != model_.numberWidth) header_->update();
  }
  list_->update();
  upper_->update();
  return made;
}

void TTable::ReplaceCell(const std::string& text, int row, int dataIndex) {
  // Closing the edit first keeps its later write-back from overwriting the new text. With no edit
  // open editRow_ is -1, so a row of -1 also matches, but EndRowEdit then merely resets its
  // fields.
  if (row == editRow_) EndRowEdit();
  model_.ReplaceCell(text, row, dataIndex);
  list_->update();
  upper_->update();
}

std::optional<std::string> TTable::GetCell(int row, int dataIndex, size_t size) {
  // Writes pending editor text back first, so the caller gets what is on screen.
  if (row == editRow_) EndRowEdit();
  return model_.GetCell(row, dataIndex, size);
}

std::string TTable::GetRowText(int row, size_t size) {
  if (row == editRow_) EndRowEdit();
  return model_.GetRowText(row, size);
}

int TTable::AddTemplateRow(int position) {
  bool append = position < 0 || position > GetRowCount();
  // Appending leaves the existing indices alone, so the edit may stay open; BeginRowEdit and
  // TabStep rely on this. An insertion further up shifts rows and has to end it.
  if (!append) EndRowEdit();
  int row = model_.AddRow(model_.RowTemplate(), position);
  list_->InsertEntry(row);
  upper_->InsertEntry(row);
  header_->update();
  return row;
}

void TTable::DeleteRow(int row) {
  if (row < 0 || row >= GetRowCount()) return;
  // Must come before the model drops the row, while editRow_ still names the row that the editors
  // belong to.
  if (row == editRow_) EndRowEdit();
  model_.DeleteRow(row);
  list_->RemoveEntry(row);
  upper_->RemoveEntry(row);
  header_->update();
  update();
}

void TTable::Clear(bool withColumns) {
  // Comes first because hiding the editors and writing the row back need the columns and rows that
  // are about to go.
  EndRowEdit();
  model_.Clear(withColumns);
  list_->ClearEntries();
  upper_->ClearEntries();
  splitHeight_ = 0;
  splitDrag_ = false;
  editRow_ = -1;
  editColumn_ = 0;
  // An empty range forces the thumb to 0, and the bar's valueChanged handler then returns the
  // columns to the left edge.
  hbar_->setRange(0, 0);
  hbar_->setValue(0);
  hbar_->hide();
  Relayout();
  header_->update();
}

int TTable::FindText(const std::string& text, int column, int startRow) {
  // The edited row matters only if it lies at or after the start. With row 5 in edit, a search
  // from row 3 writes it back first, while one from row 8 leaves the edit open.
  if (editRow_ >= 0 && editRow_ >= std::max(startRow, 0)) EndRowEdit();
  return model_.FindText(text, column, startRow);
}

// --- Selection and view ---

int TTable::GetSelCount() const { return list_->SelCount(); }

bool TTable::IsRowSelected(int row) const { return list_->IsSelected(row); }

void TTable::SelectRow(int row, bool on) {
  if (model_.style() & TBLS_SPLIT) upper_->SetSelected(row, on);
  list_->SetSelected(row, on);
  // The main list has the last word: its whole selection is copied, so the panes agree even if
  // they differed before.
  upper_->SetSelection(list_->Selection());
}

// The range is inclusive and clipped to existing rows. With 10 rows, -3 to 100 covers rows 0 to 9;
// a first row beyond the last one does nothing.
void TTable::SelectRows(bool on, int first, int last) {
  for (int row = std::max(first, 0); row <= last && row < GetRowCount(); ++row) SelectRow(row, on);
}

void TTable::SetTopRow(int row) {
  list_->SetTopIndex(row);
  upper_->SetTopIndex(row);
}

int TTable::GetTopRow() const { return list_->TopIndex(); }

// Covers the table and its own parts. Focus inside a column's editor gives false.
bool TTable::HasFocus() const {
  QWidget* f = QApplication::focusWidget();
  return f && (f == this || f == header_ || f == list_ || f == upper_ || f == hbar_);
}

void TTable::ListNotify(int listId, int code) { emit rowListNotify(listId, code); }

void TTable::SyncSelection(TTableListBox* from) {
  TTableListBox* other = from == list_ ? upper_ : list_;
  other->SetSelection(from->Selection());
}

void TTable::DropRows(const TableDropInfo& info) { emit rowsDropped(info); }

// --- Layout ---

int TTable::MeasureText(std::string_view s) const {
  // The sort column's title is bold: room for that.
  QFont bold = headerFont_;
  bold.setBold(true);
  const QString text = QString::fromLatin1(s.data(), s.size());
  // Takes the larger of the two because a bold face need not be wider in every font.
  return std::max(QFontMetrics(headerFont_).horizontalAdvance(text), QFontMetrics(bold).horizontalAdvance(text));
}

void TTable::UpdateScrollBar() {
  if (model_.overflow) {
    // Rounds up so that the last few pixels stay reachable. A maxScroll of 47 gives 5 steps, and
    // step 5 is cut from 50 to 47 in the valueChanged handler; rounding down would stop at 40.
    hbar_->setRange(0, (model_.maxScroll + 9) / 10);
    hbar_->show();
  } else {
    hbar_->hide();
  }
}

void TTable::Relayout() {
  // Of the children placed here list_ is created last, so this one test covers the others while
  // the constructor is still running.
  if (!list_) return;
  EndRowEdit();
  int w = width(), b = height();
  int H = headerHeight_;
  // Must precede the geometry, since the overflow flag decides whether the bottom strip goes to
  // the scroll bar.
  model_.UpdateOverflow(AvailableWidth());  // the rows' scroll bar covers the right edge
  int cyH = ScrollBarExtent(this);
  hbar_->hide();
  if (model_.overflow) {
    b -= cyH;
    UpdateScrollBar();
  }
  header_->setGeometry(0, 0, w, H);
  hbar_->setGeometry(0, b, std::max(0, w - ScrollBarExtent(this)), cyH);
  // Example: height 300 less a 16 pixel bar leaves b at 284. With a header of 20 and a split of
  // 100, this list starts at 120 and is 164 high, while the upper one starts at 20 and is 99 high,
  // leaving a pixel between them.
  list_->setGeometry(0, H + splitHeight_, w, std::max(0, b - H - splitHeight_));
  upper_->setGeometry(0, H, w, std::max(0, splitHeight_ - 1));
  upper_->setVisible(splitHeight_ > 1);
  // The scroll ranges depend on the heights just set.
  list_->UpdateScrollRange();
  upper_->UpdateScrollRange();
  header_->update();
  list_->update();
  upper_->update();
}

void TTable::resizeEvent(QResizeEvent*) { Relayout(); }

void TTable::changeEvent(QEvent* event) {
  // Row heights come from the table's font, so the scroll ranges have to be worked out again. The
  // header keeps its font and height.
  if (event->type() == QEvent::FontChange) {
    EndRowEdit();
    Relayout();
  }
  QWidget::changeEvent(event);
}

// --- Split bar ---

void TTable::SetSplitHeight(int height) {
  splitHeight_ = std::max(0, height);
  Relayout();
}

// With a header of 20 and a split of 100, B is 120 and the band covers y from 119 to 125.
bool TTable::InSplitBand(int y) const {
  int B = headerHeight_ + splitHeight_;
  return (model_.style() & TBLS_SPLIT) && B - 2 < y && y < B + 6;
}

void TTable::SplitPress(QPoint p) {
  if (!InSplitBand(p.y())) return;
  splitDrag_ = true;
  setCursor(Qt::SplitVCursor);
  // The grab keeps moves and the release coming to the table while the pointer is over the lists
  // or outside.
  grabMouse();
  splitLine_->setGeometry(0, headerHeight_ + 2 + splitHeight_, width(), 1);
  splitLine_->show();
  splitLine_->raise();
}

// Without a drag only the cursor changes. During one only the line moves, and the panes are laid
// out on release. The inner max keeps the upper bound from falling below the lower one in a very
// short table, which std::clamp requires.
void TTable::SplitMove(QPoint p) {
  if (!splitDrag_) {
    if (model_.style() & TBLS_SPLIT) setCursor(InSplitBand(p.y()) ? Qt::SplitVCursor : Qt::ArrowCursor);
    return;
  }
  // The drag stays below the header and inside the table.
  int y = std::clamp(p.y(), headerHeight_ + 2, std::max(headerHeight_ + 2, height() - 1));
  splitLine_->setGeometry(0, y, width(), 1);
}

void TTable::SplitRelease(QPoint) {
  if (!splitDrag_) return;
  // Takes off the same offset that SplitPress added, so a press without a move keeps the height: a
  // line at 122 under a header of 20 gives 100. A line dragged up to the header gives 0, which
  // closes the upper pane.
  int height = splitLine_->y() - (headerHeight_ + 2);
  splitDrag_ = false;
  splitLine_->hide();
  releaseMouse();
  setCursor(Qt::ArrowCursor);
  SetSplitHeight(height);
}

void TTable::mousePressEvent(QMouseEvent* event) {
  QPoint p = event->position().toPoint();
  if (event->button() == Qt::RightButton) {
    OpenContextMenu(p);
  } else if (event->button() == Qt::LeftButton) {
    // The band is tested before editing because it overlaps the top of the lower pane, where a
    // press would otherwise start an edit.
    if (InSplitBand(p.y()))
      SplitPress(p);
    else if (model_.style() & TBLS_EDIT)
      BeginRowEdit(p, true);
  }
}

void TTable::mouseMoveEvent(QMouseEvent* event) { SplitMove(event->position().toPoint()); }

void TTable::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) SplitRelease(event->position().toPoint());
}

// --- Painting ---

int TTable::RowHeight(int row) const {
  QFontMetrics fm(font());
  int h = fm.height() + 4;
  const ListItem* item = model_.Row(row);
  if (!(model_.style() & TBLS_WORDWRAP) || item == nullptr) return h;
  for (const HeadlineItem& c : model_.Columns()) {
    if (c.DataIndex < 0 || static_cast<size_t>(c.DataIndex) >= item->cells.size()) continue;
    const std::string& text = item->cells[c.DataIndex];
    if (text.empty()) continue;
    // Measures one pixel narrower than the area PaintRow draws in, so the painted text does not
    // need more lines than were measured. The huge height leaves the text unlimited downwards.
    QRect r = fm.boundingRect(QRect(0, 0, std::max(1, c.Width - 4), 1 << 20), Qt::TextWordWrap,
                              QString::fromLatin1(text));
    // With a font height of 16 the base is 20. Two wrapped lines of 32 raise it to 34, and the 2
    // extra pixels match the top offset PaintRow uses for wrapped text.
    if (r.height() > h) h = r.height() + 2;
  }
  return h;
}

void TTable::PaintRow(QPainter& p, const QRect& rect, int row, bool selected) {
  const uint32_t st = model_.style();
  const QPalette& pal = palette();
  const bool edit = st & TBLS_EDIT;
  // In edit mode a selected row keeps its normal colours and is shown by the marker in the number
  // column.
  const bool inverted = selected && !edit;
  const ListItem* item = model_.Row(row);
  int top = rect.top(), bottom = rect.bottom();
  p.setFont(font());
  int x = rect.left() + ((st & TBLS_NUMBERCOLUMN) ? model_.numberWidth : 0) - model_.scrollOffset;
  QColor back = inverted ? pal.color(QPalette::Highlight) : pal.color(QPalette::Base);
  QColor text = inverted ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::Text);
  // Also clears the strip to the right of the last column, which the loop does not reach.
  p.fillRect(QRect(QPoint(x, top), QPoint(rect.right(), bottom)), pal.base());
  const QColor grid(128, 128, 128);
  for (const HeadlineItem& c : model_.Columns()) {
    int right = x + c.Width;
    QRect cell(QPoint(x, top), QPoint(right, bottom));
    p.fillRect(cell, back);
    if (st & TBLS_GRIDLINES) {
      p.setPen(grid);
      // Drawn one pixel above the row, where the bottom line of an adjoining row lies, so
      // neighbours share one line.
      p.drawLine(x, top - 1, right, top - 1);
      p.drawLine(x, top - 1, x, bottom);
      p.drawLine(x, bottom, right, bottom);
    }
    // A row may hold fewer cells than there are columns; the missing ones stay blank.
    if (item != nullptr && c.DataIndex >= 0 && static_cast<size_t>(c.DataIndex) < item->cells.size()) {
      const std::string& value = item->cells[c.DataIndex];
      p.setPen(text);
      p.save();
      p.setClipRect(cell);
      if (st & TBLS_WORDWRAP)
        p.drawText(QRect(QPoint(x + 3, top + 2), QPoint(right - 1, bottom)), AlignFlags(c.CellAlign) | Qt::TextWordWrap,
                   QString::fromLatin1(value));
      else
        p.drawText(QRect(QPoint(x + 3, top), QPoint(right - 1, bottom)),
                   AlignFlags(c.CellAlign) | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromLatin1(OneLineCell(value)));
      p.restore();
    }
    x = right;
  }
  if (st & TBLS_GRIDLINES) {
    p.setPen(grid);
    p.drawLine(x, top - 1, x, bottom);
  }
  rowEnd_ = x;
  // Painted after the cells so that it covers those scrolled to the left beneath it.
  if (st & TBLS_NUMBERCOLUMN) {
    int L = rect.left(), T = top, W = model_.numberWidth, E = bottom;
    p.fillRect(QRect(L, T, W + 1, rect.height()), pal.button());
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(L + 1, E, L + 1, T);
    p.drawLine(L + 1, T, L + W, T);
    p.setPen(pal.color(QPalette::Dark));
    p.drawLine(L + W, T, L + W, E);
    p.drawLine(L + W, E, L, E);
    if (edit && selected) {
      // The edit marker: a black triangle pointing right.
      int a = QFontMetrics(font()).height() / 2 - 1;
      int y0 = (T + E) / 2 - a;
      int x0 = L + (W + 1) / 2 - a / 2 + 1;
      QPolygon marker({QPoint(x0, y0), QPoint(x0 + a, y0 + a), QPoint(x0, y0 + 2 * a)});
      p.setPen(Qt::black);
      p.setBrush(Qt::black);
      p.drawPolygon(marker);
      p.setBrush(Qt::NoBrush);
    } else if ((st & TBLS_NUMBERS) && item != nullptr) {
      p.setPen(pal.color(QPalette::ButtonText));
      // The column's starting width was measured in the header's font, so the numbers are drawn in
      // it.
      p.setFont(header_->font());
      p.drawText(QRect(QPoint(L + 1, T), QPoint(L + W, E)), Qt::AlignCenter | Qt::TextSingleLine,
                 QString::number(row + 1));
    }
  }
}

// --- Keys ---

bool TTable::event(QEvent* event) {
  // QWidget::event would use Tab to move the focus before keyPressEvent sees it, so edit mode
  // takes it here. Shift+Tab arrives as Backtab.
  if (event->type() == QEvent::KeyPress && (model_.style() & TBLS_EDIT)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
      HandleKey(key);
      return true;
    }
  }
  return QWidget::event(event);
}

void TTable::keyPressEvent(QKeyEvent* event) { HandleKey(event); }

void TTable::HandleKey(QKeyEvent* event) {
  int key = event->key();
  // Checked before edit mode, so these keys reach the owner even during an edit, which stays open.
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
    emit keyForwarded(key);
    return;
  }
  if (event->matches(QKeySequence::Copy)) {
    Command(CM_EDITCOPY);
    return;
  }
  if (model_.style() & TBLS_EDIT) {
    bool shift = event->modifiers() & Qt::ShiftModifier;
    if (key == Qt::Key_Backtab) key = Qt::Key_Tab, shift = true;
    KeyInEditMode(key, shift);
    return;
  }
  // The list hands back what it does not take (ignored keys go to the
  // parent): once is enough.
  if (forwardingKey_) {
    // Ignoring the event lets it travel on to the table's own parent.
    event->ignore();
    return;
  }
  forwardingKey_ = true;
  QApplication::sendEvent(list_, event);
  forwardingKey_ = false;
}

}  // namespace dnstool
