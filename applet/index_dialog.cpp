/*
 * Runs a dialog made of cards, one visible at a time under rows of tabs drawn by hand. The dialog
 * holds one tab control, which owns the cards and keeps them in the same order as the titles in
 * its model; the model decides about layout and selection, the widgets show the result. Cards are
 * added first, then Execute() sets them up, sizes the window and waits. Keys and clicks become a
 * tab index that SelectTab() turns into a visible card. OK saves the cards before closing, Cancel
 * asks first when a card has changes, and both end in Destroy(), which releases the wait.
 */
#include "applet/index_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "applet/strings.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/text.h"

namespace applet {

namespace {

QFont BoldFont(const QWidget* w) {
  QFont f = w->font();
  f.setWeight(QFont::Bold);
  return f;
}

// The focusable children of `card` in focus-chain order.
std::vector<QWidget*> TabStops(QWidget* card) {
  std::vector<QWidget*> stops;
  // The focus chain is a ring through the whole window, so the walk ends when it comes back to the
  // card, and widgets outside the card have to be passed over.
  for (QWidget* w = card->nextInFocusChain(); w != card; w = w->nextInFocusChain()) {
    if (!card->isAncestorOf(w)) continue;
    // Visibility is asked relative to the card, so the list is also right while the card itself is
    // still hidden.
    if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(card)) stops.push_back(w);
  }
  return stops;
}

// Page Up and Page Down, and Ctrl+Tab and Ctrl+Shift+Tab as elsewhere on
// the desktop, turn the pages; true with the direction in `key`.
bool PageTurn(const QKeyEvent* e, TabKey& key) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  // Ctrl+Shift+Tab may arrive as Backtab or as Tab with Shift held. Both are caught here, ahead of
  // the Page Down test, which would otherwise take the second form for Ctrl+Tab.
  if (e->key() == Qt::Key_PageUp || (ctrl && (e->key() == Qt::Key_Backtab || (e->key() == Qt::Key_Tab && shift)))) {
    key = TabKey::PageUp;
    return true;
  }
  if (e->key() == Qt::Key_PageDown || (ctrl && e->key() == Qt::Key_Tab)) {
    key = TabKey::PageDown;
    return true;
  }
  return false;
}

}  // namespace

// ---- TIndexCard ----

TIndexCard::TIndexCard(int resourceId) : resourceId_(resourceId) { guikit::SetControlId(this, resourceId); }

// Null while the card has no owner, and also once the dialog has dropped an empty tab control; the
// callers test for it.
TIndexTab* TIndexCard::tabControl() const { return owner_ ? owner_->tab() : nullptr; }

bool TIndexCard::EnableTab(int index, bool enable) {
  TIndexTab* t = tabControl();
  return t && t->EnableTab(index, enable);
}

bool TIndexCard::IsTabEnabled(int index) const {
  TIndexTab* t = tabControl();
  return t && t->IsTabEnabled(index);
}

void TIndexCard::keyPressEvent(QKeyEvent* e) {
  // Page keys that no control of the card takes turn the pages.
  TabKey key;
  if (tabControl() && PageTurn(e, key)) {
    tabControl()->Navigate(key);
    return;
  }
  QWidget::keyPressEvent(e);
}

// Makes the tab row part of the Tab circle. Tab on the card's last stop, or Shift+Tab on its
// first, moves to the tab row, from where TIndexTab::event() leads back into the card. Without
// this the focus would run along Qt's own chain and miss that order.
bool TIndexCard::focusNextPrevChild(bool next) {
  std::vector<QWidget*> stops = TabStops(this);
  QWidget* focus = QApplication::focusWidget();
  if (!stops.empty() && tabControl() && focus == (next ? stops.back() : stops.front())) {
    tabControl()->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
  }
  return QWidget::focusNextPrevChild(next);
}

// ---- TIndexTab ----

TIndexTab::TIndexTab(TIndexDialog* parent, int rows, long style, int minTabWidth)
    : QWidget(parent), dialog_(parent), model_(rows, style, minTabWidth) {
  guikit::SetControlId(this, kIndexTabId);
  // The tab row must be able to hold the focus itself, or the arrow keys would not reach it.
  setFocusPolicy(Qt::StrongFocus);
  // The model measures text through these two functions. Both use the bold font because the
  // selected tab is drawn bold; measured in the normal font, a title could outgrow its tab on
  // being selected.
  model_.SetMeasure(
      [this](const std::string& title) { return QFontMetrics(BoldFont(this)).horizontalAdvance(guikit::Latin1(title)); },
      [this](const std::string& title, int width) {
        // The 12 is only the height to start from: with word wrap the returned box grows to the
        // height the lines need.
        return QFontMetrics(BoldFont(this))
            .boundingRect(QRect(0, 0, width, 12), Qt::AlignHCenter | Qt::TextWordWrap, guikit::Latin1(title))
            .height();
      });
}

TIndexTab::~TIndexTab() { DestroyCards(); }

// The cards are also Qt children of this widget. Deleting a child takes it off its parent's list,
// so Qt does not delete it a second time.
void TIndexTab::DestroyCards() {
  for (TIndexCard* c : cards_) delete c;
  cards_.clear();
}

// Title and card must be added together, since a tab's index in the model is also the card's index
// in `cards_`.
void TIndexTab::Add(const std::string& title, TIndexCard* card, bool enabled) {
  model_.Add(title, enabled);
  cards_.push_back(card);
  card->setParent(this);
  // An explicit hide keeps Qt from showing the card together with its parent; only a selected card
  // is shown.
  card->hide();
}

void TIndexTab::SetupCards() {
  QSize largest;
  for (TIndexCard* c : cards_) {
    c->MarkCreated();
    c->SetupWindow();
    c->adjustSize();
    QSize s = c->sizeHint().expandedTo(c->minimumSizeHint());
    // Width and height grow separately, so they may come from different cards: 300x100 and 200x150
    // give 300x150.
    if (s.width() > largest.width() || s.height() > largest.height()) largest = largest.expandedTo(s);
  }
  int w = 0, h = 0;
  model_.DesiredSize(largest.width(), largest.height(), w, h);
  // The 6 pixels are the margin of 3 on each side that AdjustMargin() leaves around the tab
  // control.
  desired_ = QSize(w + 6, h + 6);
  if (model_.style() & kIndexSizeToCards) {
    resize(w, h);
    dialog_->resize(desired_);
  }
  setUp_ = true;
  int first = model_.SelectFirst();
  // A negative index means that no tab could be selected; no card is shown then.
  if (first >= 0) {
    PlaceCards();
    cards_[static_cast<size_t>(first)]->show();
    SetCardFocus(true);
  }
}

void TIndexTab::SetCardData() {
  for (TIndexCard* c : cards_)
    if (c->created()) c->SetData();
}

// Stops at the first card that refuses. Cards before it have already saved and stay so; cards
// after it are not asked.
bool TIndexTab::SaveCardData() {
  for (TIndexCard* c : cards_)
    if (!c->SaveData()) return false;
  return true;
}

bool TIndexTab::SetDirty(bool dirty) {
  for (TIndexCard* c : cards_)
    if (!c->SetDirty(dirty)) return false;
  return true;
}

bool TIndexTab::IsDirty() const {
  return std::any_of(cards_.begin(), cards_.end(), [](TIndexCard* c) { return c->IsDirty(); });
}

FlagWords TIndexTab::OwnedFlags() const {
  FlagWords owned;
  for (TIndexCard* c : cards_) owned |= c->OwnedFlags();
  return owned;
}

void TIndexTab::SelectTab(int index) {
  // Read before Select(), which changes the current index. It is negative while no tab has been
  // selected yet.
  int old = model_.current();
  if (!model_.Select(index)) return;
  if (old >= 0 && old < count()) cards_[static_cast<size_t>(old)]->hide();
  cards_[static_cast<size_t>(index)]->show();
  // Return anywhere on the card presses its own OK, not a hidden card's.
  if (auto* ok = guikit::FindControl<QPushButton>(cards_[static_cast<size_t>(index)], 1)) ok->setDefault(true);
  update();
  // The focus goes to the tab row and not into the card, so that the arrow keys can go on turning
  // pages.
  setFocus(Qt::OtherFocusReason);
}

bool TIndexTab::EnableTab(int index, bool enable) {
  if (!model_.Enable(index, enable)) return false;
  update();
  return true;
}

void TIndexTab::SetCardFocus(bool first) {
  if (count() == 0) return;
  TIndexCard* c = cards_[static_cast<size_t>(model_.current())];
  std::vector<QWidget*> stops = TabStops(c);
  if (stops.empty()) return;
  // The first card is opened by SetupCards() without SelectTab(), so its OK button has to be made
  // the default here.
  if (auto* ok = guikit::FindControl<QPushButton>(c, 1)) ok->setDefault(true);
  (first ? stops.front() : stops.back())->setFocus(first ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

void TIndexTab::Navigate(TabKey key) { SelectTab(model_.Navigate(key)); }

bool TIndexTab::event(QEvent* e) {
  // Tab and Shift+Tab on the tab row go into the card, not along the
  // dialog's focus chain (Ctrl+Tab turns the page, below).
  if (e->type() == QEvent::KeyPress) {
    auto* k = static_cast<QKeyEvent*>(e);
    // This has to happen in event(), because QWidget::event() uses Tab to move the focus before
    // keyPressEvent() would see it.
    if ((k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) && !(k->modifiers() & Qt::ControlModifier)) {
      SetCardFocus(k->key() == Qt::Key_Tab && !(k->modifiers() & Qt::ShiftModifier));
      return true;
    }
  }
  // The dotted frame on the selected tab depends on the focus, so the row is redrawn; the event
  // still goes on to QWidget.
  if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut) update();
  return QWidget::event(e);
}

void TIndexTab::keyPressEvent(QKeyEvent* e) {
  TabKey turn;
  if (PageTurn(e, turn)) {
    Navigate(turn);
    return;
  }
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // The current card's OK, as from any control of the card.
      if (model_.current() >= 0 && model_.current() < count()) {
        auto* ok = guikit::FindControl<QPushButton>(cards_[static_cast<size_t>(model_.current())], 1);
        if (ok != nullptr && ok->isEnabled()) ok->click();
      }
      break;
    case Qt::Key_Left:
      Navigate(TabKey::Left);
      break;
    case Qt::Key_Right:
      Navigate(TabKey::Right);
      break;
    case Qt::Key_Up:
      Navigate(TabKey::Up);
      break;
    case Qt::Key_Down:
      Navigate(TabKey::Down);
      break;
    default:
      // QWidget leaves such keys unaccepted, so they travel on to the dialog.
      QWidget::keyPressEvent(e);
  }
}

void TIndexTab::mousePressEvent(QMouseEvent* e) {
  QPoint at = e->position().toPoint();
  SelectTab(model_.MouseTab(at.x(), at.y()));
}

void TIndexTab::resizeEvent(QResizeEvent*) {
  model_.SetClientWidth(width());
  PlaceCards();
  update();
}

void TIndexTab::PlaceCards() {
  // The width is set here as well as in resizeEvent(), because SetupCards() places the cards
  // without waiting for a resize.
  model_.SetClientWidth(width());
  const int rows = model_.rows();
  const int th = model_.tabHeight();
  // The card lies inside the drawn frame, below the tab rows and short of the strip for the cards
  // behind. With 2 rows of 20 pixels in a 400x300 control it gets x 3, y 43, width 400 - 16 + 2 -
  // 6 = 380 and height 300 - 40 - 6 = 254.
  for (TIndexCard* c : cards_)
    c->setGeometry(3, rows * th + 3, width() - rows * 8 + 2 - 6, height() - rows * th - 6);
}

void TIndexTab::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  const QColor face = pal.color(QPalette::Button), light = pal.color(QPalette::Light),
               shadow = pal.color(QPalette::Dark);
  const int rows = model_.rows();
  const int th = model_.tabHeight();
  const int top = rows * th;  // the card's top edge
  const int right = width() - 1 - (rows - 1) * 8;
  const int bottom = height() - 1;
  p.fillRect(rect(), face);

  // The card stack: the front card whole, each one behind by its bottom and
  // right edges, 8 pixels further right and higher.
  for (int k = rows - 1; k >= 1; --k) {
    p.setPen(Qt::black);
    p.drawLine(right + 8 * k, top - 8 * k + 8, right + 8 * k, bottom - 8 * k);
    p.drawLine(8 * k, bottom - 8 * k, right + 8 * k, bottom - 8 * k);
  }
  // Painted after the cards behind, so that the front card covers the parts of their lines that
  // would show through.
  p.fillRect(QRect(QPoint(0, top), QPoint(right, bottom)), face);
  p.setPen(Qt::black);
  p.drawLine(0, top, 0, bottom);
  p.drawLine(0, bottom, right, bottom);
  p.drawLine(right, top, right, bottom);
  p.setPen(light);
  p.drawLine(1, top + 1, 1, bottom - 1);
  p.setPen(shadow);
  p.drawLine(1, bottom - 1, right - 1, bottom - 1);
  p.drawLine(right - 1, top + 1, right - 1, bottom - 1);

  // Rows from the back to the front; the card's top edge under the front
  // row except beneath the selected tab.
  const int per = model_.tabsPerRow();
  for (int drawn = rows - 1; drawn >= 0; --drawn) {
    // Drawn row 0 is the front one. With 3 rows and front row 1, the drawn rows 0, 1, 2 show the
    // logical rows 1, 2, 0.
    const int logical = (drawn + model_.frontRow()) % rows;
    const int y = (rows - 1 - drawn) * th;
    int x = drawn * 8;
    for (int col = 0; col < per; ++col) {
      int i = logical * per + col;
      if (i >= count()) break;
      DrawTab(p, i);
      TabRect r;
      model_.GetTabRect(i, r);
      // `x` follows the last tab drawn, so the edge lines below cover only the rest of the row. A
      // row without tabs keeps its own left end.
      x = r.right + 1;
    }
    const int rowRight = width() - 1 - (rows - 1 - drawn) * 8;
    p.setPen(Qt::black);
    p.drawLine(x, y + th, rowRight, y + th);
    p.drawLine(rowRight, y + 2, rowRight, y + th);
    p.setPen(light);
    p.drawLine(x, y + th + 1, rowRight - 1, y + th + 1);
    p.setPen(shadow);
    p.drawLine(rowRight - 1, y + 2, rowRight - 1, y + th - 1);
  }
}

void TIndexTab::DrawTab(QPainter& p, int index) {
  TabRect r;
  model_.GetTabRect(index, r);
  const bool selected = model_.current() == index;
  const bool behind = model_.drawnRow(model_.logicalRow(index)) != 0;
  const QPalette& pal = palette();
  // The selected tab stands 2 pixels higher than its neighbours.
  const int top = selected ? r.top - 2 : r.top;
  const int bottom = r.bottom + (behind ? 2 : 0);
  // For the selected tab the fill reaches 2 pixels further down, and no bottom line is drawn, so
  // tab and card look like one surface.
  p.fillRect(QRect(QPoint(r.left, top), QPoint(r.right, r.bottom + (selected ? 2 : 0))), pal.color(QPalette::Button));
  p.setPen(Qt::black);
  p.drawLine(r.left, top + 1, r.left, bottom);
  p.drawLine(r.left + 1, top, r.right - 1, top);
  p.drawLine(r.right, top + 1, r.right, bottom);
  p.setPen(pal.color(QPalette::Light));
  p.drawLine(r.left + 1, top + 1, r.left + 1, bottom);
  p.drawLine(r.left + 1, top + 1, r.right - 1, top + 1);
  p.setPen(pal.color(QPalette::Dark));
  p.drawLine(r.right - 1, top + 2, r.right - 1, bottom);
  if (!selected && !behind) {
    // The card's top edge runs under a tab that is not selected.
    p.setPen(Qt::black);
    p.drawLine(r.left, r.bottom, r.right, r.bottom);
    p.setPen(pal.color(QPalette::Light));
    p.drawLine(r.left, r.bottom + 1, r.right, r.bottom + 1);
  }
  QRect text(QPoint(r.left + 6, top + 6), QPoint(r.right - 4, r.bottom));
  p.setFont(selected ? BoldFont(this) : font());
  p.setPen(model_.IsEnabled(index) ? pal.color(QPalette::ButtonText)
                                   : pal.color(QPalette::Disabled, QPalette::ButtonText));
  int flags = Qt::AlignCenter;
  if (model_.style() & kIndexTallTabs) flags |= Qt::TextWordWrap;
  p.drawText(text.adjusted(0, -4, 0, 0), flags, guikit::Latin1(model_.title(index)));
  if (selected && hasFocus()) {
    QPen dots(pal.color(QPalette::ButtonText), 1, Qt::DotLine);
    p.setPen(dots);
    p.drawRect(text.adjusted(-2, -4, 0, -3));
  }
}

// ---- TIndexDialog ----

TIndexDialog::TIndexDialog(QWidget* parent, int resourceId, int rows, long style, int minTabWidth)
    : QDialog(parent), resourceId_(resourceId), style_(style), tab_(new TIndexTab(this, rows, style, minTabWidth)) {
  guikit::SetControlId(this, resourceId);
}

TIndexDialog::~TIndexDialog() = default;

void TIndexDialog::Add(const std::string& title, TIndexCard* card, bool enabled) {
  card->SetOwner(this);
  tab_->Add(title, card, enabled);
}

bool TIndexDialog::SaveData() {
  if (tab_) tab_->SaveCardData();
  return true;
}

void TIndexDialog::SetData() {
  if (tab_) tab_->SetCardData();
}

bool TIndexDialog::SetDirty(bool dirty) {
  if (tab_) tab_->SetDirty(dirty);
  return true;
}

// SetupCards() has to come first, since centring needs the final size. On a 1920x1080 screen a
// 600x400 dialog goes to 660, 340.
void TIndexDialog::SetupWindow() {
  tab_->SetupCards();
  if (style_ & kIndexCentred) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect area = screen->geometry();
      move((area.width() - width()) / 2, (area.height() - height()) / 2);
    }
  }
  // A dialog without cards drops its tab control. From here on `tab_` may be null, which the
  // saving, closing and resizing code tests for.
  if (tab_->count() == 0) {
    delete tab_;
    tab_ = nullptr;
    return;
  }
  AdjustMargin();
  // Without kIndexResizeTabs the tab control keeps its size whatever the
  // dialog's, so the dialog keeps its own: made smaller (by the user or a
  // desktop fitting it to its screen) it would cut the card's frame and the
  // buttons on it at its bottom edge.
  if (!(style_ & kIndexResizeTabs)) setFixedSize(size());
}

void TIndexDialog::AdjustMargin() { tab_->setGeometry(rect().adjusted(3, 3, -3, -3)); }

void TIndexDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (tab_ && (style_ & kIndexResizeTabs)) AdjustMargin();
}

int TIndexDialog::Execute() {
  SetupWindow();
  // Stays 0 when the dialog ends in some way other than Destroy(), which alone sets 1 for OK or 2
  // for Cancel.
  result_ = 0;
  if (style_ & kIndexRunInLoop) {
    QEventLoop loop;
    // Destroy() ends the wait through this pointer. The loop is a local object, so the pointer is
    // cleared as soon as exec() returns.
    loop_ = &loop;
    running_ = true;
    show();
    raise();
    activateWindow();
    loop.exec();
    loop_ = nullptr;
  } else {
    // Must be set before exec(), which returns only at the end: Destroy() and closeEvent() do
    // nothing while it is false.
    running_ = true;
    exec();
  }
  running_ = false;
  return result_;
}

void TIndexDialog::Destroy(int result) {
  // Only the first call counts. CmCancel() relies on this: after Destroy(1) it runs on into
  // Destroy(2), which must not replace the result.
  if (!running_) return;
  result_ = result;
  // Cleared before hide() and EvDestroy(), so that a call back into Destroy() from either returns
  // at once.
  running_ = false;
  hide();
  EvDestroy();
  // Ends whichever wait Execute() started: its own event loop, or QDialog::exec() through done().
  if (loop_) loop_->exit(result);
  else done(result);
}

void TIndexDialog::CmOk() {
  // A card that refuses to save keeps the dialog open, and CanClose() is not asked until all cards
  // have saved.
  if (tab_ && !tab_->SaveCardData()) return;
  if (CanClose()) Destroy(1);
}

void TIndexDialog::CmCancel() {
  if (tab_ && tab_->IsDirty()) {
    int answer = guikit::ShowMessageBox(this, Text(StrSaveChanges), Text(StrSaveCaption),
                                        guikit::MB_YESNO | guikit::MB_ICONQUESTION);
    if (answer == guikit::IDYES) {
      tab_->SaveCardData();
      if (CanClose()) Destroy(1);
    }
  }
  Destroy(2);
}

void TIndexDialog::closeEvent(QCloseEvent* e) {
  // The close box is Cancel; the dialog hides itself when it ends.
  e->ignore();
  // Once the dialog has ended, a late close request must not bring up the question about changes
  // again.
  if (running_) CmCancel();
}

}  // namespace applet
