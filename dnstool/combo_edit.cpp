/*
 * Builds an input control from a field or a label, an optional button and a pop-up list, and keeps
 * them in step. The button's mouse handlers set Pressed and Direction and then call the owner's
 * ButtonCommand, which reads them back to emit a signal, step a number or toggle the list. Typing
 * in a field takes another path: textChanged emits changed and then lets Complete extend the text.
 * For the drop-down kinds Pressed also stands for the open list, so ShowList and the event filter
 * both maintain it.
 */
#include "dnstool/combo_edit.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include "common/ascii.h"
#include "guikit/control_id.h"

namespace dnstool {
namespace {

// Shared by every combo edit of the process.
int& TypedLength() {
  static int length = 0;
  return length;
}
struct LastLetter {
  int key = 0;
  int index = -1;
};
LastLetter& Letter() {
  static LastLetter last;
  return last;
}

constexpr int kFirstRepeatMs = 244;
constexpr int kRepeatMs = 30;
constexpr size_t kTextLimit = 255;

// The other kinds get a label instead, so exactly one of edit_ and static_ is set after
// construction.
bool HasField(int kind) { return kind == CE_PLAIN || kind == CE_DROPDOWN || kind == CE_ELLIPSIS || kind == CE_SPIN; }

}  // namespace

// --- Button ---

TCEButton::TCEButton(TComboEdit* owner, int kind) : QWidget(owner), owner_(owner), kind_(kind), repeat_(new QTimer(this)) {
  guikit::SetControlId(this, 200);
  // The timer starts with the long first delay and drops to the short one here, so a held button
  // steps at about 244, 274 and 304 ms.
  connect(repeat_, &QTimer::timeout, this, [this] {
    repeat_->setInterval(kRepeatMs);
    Step();
  });
}

void TCEButton::Step() {
  ++steps_;
  owner_->ButtonCommand();
}

void TCEButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (IsSpin() || IsEllipsis()) {
    Pressed = true;
    UpperHalf = event->position().y() < height() / 2;
    Direction = UpperHalf ? 1 : -1;
    steps_ = 0;
    // The press holds the mouse (Qt's implicit grab): the release ends the
    // repetition wherever it happens.
    if (IsSpin()) {
      repeat_->start(kFirstRepeatMs);
    }
  } else {
    // Toggled before the command, because ButtonCommand passes the new value on to ShowList.
    Pressed = !Pressed;
    owner_->ButtonCommand();
  }
  update();
}

void TCEButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  repeat_->stop();
  if (IsSpin()) {
    // A short click makes its one step.
    if (Pressed && steps_ == 0) Step();
    // Cleared only after the last step, since ButtonCommand ignores a spin button that is not
    // pressed; Direction is likewise reset further down.
    Pressed = false;
  } else if (IsEllipsis()) {
    Pressed = false;
    // Dragging off the button before the release cancels the command.
    if (rect().contains(event->position().toPoint())) owner_->ButtonCommand();
  }
  Direction = 0;
  update();
}

void TCEButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QPalette& pal = palette();
  p.setPen(Qt::black);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
  auto face = [&](QRect r, bool sunken) {
    p.fillRect(r, pal.button());
    if (sunken) {
      p.setPen(pal.color(QPalette::Dark));
      p.drawLine(r.topLeft(), r.topRight());
      p.drawLine(r.topLeft(), r.bottomLeft());
    } else {
      p.setPen(Qt::white);
      p.drawLine(r.topLeft(), r.topRight());
      p.drawLine(r.topLeft(), r.bottomLeft());
      p.setPen(pal.color(QPalette::Dark));
      p.drawLine(r.bottomLeft(), r.bottomRight());
      p.drawLine(r.topRight(), r.bottomRight());
    }
  };
  QRect in = rect().adjusted(1, 1, -2, -2);
  p.setBrush(Qt::black);
  if (IsSpin()) {
    QRect up(in.left(), in.top(), in.width(), in.height() / 2);
    // The lower half takes the remainder, so an odd height leaves no gap: 21 pixels split into 10
    // and 11.
    QRect down(in.left(), up.bottom() + 1, in.width(), in.bottom() - up.bottom());
    bool upDown = Pressed && UpperHalf, downDown = Pressed && !UpperHalf;
    face(up, upDown);
    face(down, downDown);
    p.setPen(Qt::black);
    auto triangle = [&](QRect r, bool pointsUp, bool shifted) {
      int a = std::max(2, std::min(r.width(), r.height()) / 3);
      QPoint c = r.center() + (shifted ? QPoint(1, 1) : QPoint());
      QPolygon t = pointsUp ? QPolygon({c + QPoint(-a, a / 2), c + QPoint(a, a / 2), c + QPoint(0, -a / 2)})
                            : QPolygon({c + QPoint(-a, -a / 2), c + QPoint(a, -a / 2), c + QPoint(0, a / 2)});
      p.drawPolygon(t);
    };
    triangle(up, true, upDown);
    triangle(down, false, downDown);
  } else {
    face(in, Pressed);
    p.setPen(Qt::black);
    QPoint c = in.center();
    if (IsEllipsis()) {
      for (int x : {in.left() + 2, c.x(), in.right() - 2}) p.drawPoint(x, c.y());
    } else {
      QPolygon arrow({c + QPoint(-4, -2), c + QPoint(4, -2), c + QPoint(0, 2)});
      p.drawPolygon(arrow);
    }
  }
}

// --- Control ---

TComboEdit::TComboEdit(QWidget* parent, int id, int rows, int textLimit, int kind)
    : QWidget(parent), kind_(kind), rows_(rows) {
  guikit::SetControlId(this, id);
  setFocusPolicy(Qt::StrongFocus);
  if (HasField(kind)) {
    edit_ = guikit::SetControlId(new QLineEdit(this), 100);
    edit_->setFrame(false);
    edit_->setMaxLength(std::max(0, textLimit - 1));
    edit_->installEventFilter(this);
    setFocusProxy(edit_);
    // Quiet writes emit changed too; sync_ holds back completion only. Typing b that completes to
    // beta therefore emits changed twice, first with b in the field and then with beta.
    connect(edit_, &QLineEdit::textChanged, this, [this] {
      emit changed();
      if (sync_) Complete();
    });
  } else {
    static_ = guikit::SetControlId(new QLabel(this), 150);
  }
  if (kind != CE_PLAIN) button_ = new TCEButton(this, kind);
  popup_ = new QWidget(this, Qt::Popup);
  popup_->setAttribute(Qt::WA_NoMouseReplay);  // a press on the button while open only closes
  popup_->installEventFilter(this);
  auto* box = new QVBoxLayout(popup_);
  box->setContentsMargins(0, 0, 0, 0);
  list_ = guikit::SetControlId(new QListWidget(popup_), 300);
  box->addWidget(list_);
  connect(list_, &QListWidget::itemClicked, this, &TComboEdit::ListChosen);
  connect(list_, &QListWidget::itemActivated, this, &TComboEdit::ListChosen);
  popup_->hide();
  Layout();
}

// The pop-up is a child and is deleted by the base destructor, after the TComboEdit part is gone;
// its events must no longer be filtered here by then.
TComboEdit::~TComboEdit() { popup_->removeEventFilter(this); }

// With a font height of 16 in a 200 by 24 control, S is 18: the text is 182 wide and starts at y
// 3, the button is 18 wide at x 182, and five rows make the pop-up 85 high.
void TComboEdit::Layout() {
  int W = width(), H = height();
  int T = fontMetrics().height();
  int S = std::min(T + 2, H);
  QWidget* text = edit_ ? static_cast<QWidget*>(edit_) : static_;
  text->setGeometry(0, (H - S) / 2, kind_ == CE_PLAIN ? W : W - S, S);
  if (button_) button_->setGeometry(W - S, 0, S, H);
  popup_->resize(W, rows_ * (T + 1));
}

void TComboEdit::resizeEvent(QResizeEvent*) { Layout(); }

void TComboEdit::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // The pop-up is a window of its own and does not inherit this font, so the list is given it
    // directly.
    list_->setFont(font());
    Layout();
  }
  QWidget::changeEvent(event);
}

void TComboEdit::Clear() {
  WriteQuietly(QString());
}

void TComboEdit::GetEditSel(int& start, int& end) const {
  start = end = 0;
  if (!edit_) return;
  if (edit_->hasSelectedText()) {
    start = edit_->selectionStart();
    end = start + static_cast<int>(edit_->selectedText().size());
  } else {
    start = end = edit_->cursorPosition();
  }
}

int TComboEdit::SetEditSel(int start, int end) {
  if (!edit_) return -1;
  // Qt takes a start and a length, not an end: 2 and 5 select three characters.
  edit_->setSelection(start, end - start);
  return 1;
}

std::string TComboEdit::GetText() const {
  QString t = edit_ ? edit_->text() : static_->text();
  return t.toLatin1().toStdString();
}

void TComboEdit::SetText(const std::string& text) {
  QString t = QString::fromLatin1(text);
  if (edit_) {
    // Not a quiet write: Complete runs and records the new length, so the next typed character
    // counts as one added.
    edit_->setText(t);
    edit_->end(false);
  }
  if (static_) static_->setText(t);
}

// Keeps Complete from running on the control's own writes. Otherwise completing b to beta would
// record length 4 instead of 1, and the next typed letter would no longer look like one character
// added.
void TComboEdit::WriteQuietly(const QString& text) {
  sync_ = false;
  if (edit_) edit_->setText(text);
  if (static_) static_->setText(text);
  sync_ = true;
}

int TComboEdit::SetSelString(const std::string& prefix, int start) {
  for (int i = start + 1; i < list_->count(); ++i) {
    std::string entry = list_->item(i)->text().toLatin1().toStdString();
    if (AsciiStartsWithNoCase(entry, prefix)) {
      list_->setCurrentRow(i);
      WriteQuietly(QString::fromLatin1(entry));
      return i;
    }
  }
  return -1;
}

// With alpha and beta listed, b goes from length 0 to 1 and becomes beta with eta selected. Typing
// e replaces the selection, giving be, length 2, and completes again. Backspace then removes the
// selected ta; the length is still 2, so nothing is added back and the user can delete.
void TComboEdit::Complete() {
  std::string text = edit_->text().toLatin1().left(kTextLimit).toStdString();
  int length = static_cast<int>(text.size());
  int& remembered = TypedLength();
  bool oneAdded = length == remembered + 1;
  // Stored before the test, so deletions and pastes also move the base for the next comparison.
  remembered = length;
  if (!oneAdded) return;
  for (int i = 0; i < list_->count(); ++i) {
    QString entry = list_->item(i)->text();
    if (AsciiStartsWithNoCase(entry.toLatin1().toStdString(), text)) {
      WriteQuietly(entry);
      edit_->setSelection(length, static_cast<int>(entry.size()) - length);
      return;
    }
  }
}

void TComboEdit::ShowList(bool show) {
  if (button_) {
    // Set before the pop-up hides, so the Hide branch of eventFilter finds nothing left to do when
    // the list is closed from here.
    button_->Pressed = show;
    button_->update();
  }
  if (show) {
    popup_->move(mapToGlobal(QPoint(0, height())));
    popup_->show();
    list_->setFocus();
  } else {
    popup_->hide();
  }
}

void TComboEdit::ButtonCommand() {
  if (!button_) return;
  if (button_->IsEllipsis()) {
    emit ellipsis();
  } else if (button_->IsSpin()) {
    if (!button_->Pressed) return;
    bool ok = false;
    long n = QString::fromLatin1(GetText()).trimmed().toLong(&ok);
    // Empty text, text that is no number and a value too large for long all count as 0, so a
    // downward step from many gives -1.
    if (!ok) n = 0;
    n += button_->Direction > 0 ? SpinStep : -SpinStep;
    WriteQuietly(QString::number(n));
    if (edit_) emit changed();
  } else {
    ShowList(button_->Pressed);
  }
}

void TComboEdit::ListChosen() {
  QListWidgetItem* item = list_->currentItem();
  if (item) {
    QString text = item->text().left(static_cast<int>(kTextLimit));
    // The field is written only for the drop-down kind; with an ellipsis or spin field a chosen
    // entry changes no text. The list closes in every case, even without a current item.
    if (kind_ == CE_DROPDOWN && edit_)
      WriteQuietly(text);
    else if (static_)
      static_->setText(text);
  }
  ShowList(false);
}

void TComboEdit::keyPressEvent(QKeyEvent* event) {
  int key = event->key();
  if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Up || key == Qt::Key_Down) {
    emit keyForwarded(key);
    return;
  }
  if (static_ && !event->text().isEmpty() && event->text().at(0).isPrint()) {
    // First-letter selection: the same key again finds the next entry.
    LastLetter& last = Letter();
    int start = key == last.key ? last.index : -1;
    std::string letter(1, event->text().at(0).toLatin1());
    // The search does not wrap, but a miss stores -1 and so restarts from the top. With Berlin,
    // Bonn and Paris, repeated b gives Berlin, Bonn, no change, then Berlin again.
    last.index = SetSelString(letter, start);
    last.key = key;
    return;
  }
  QWidget::keyPressEvent(event);
}

void TComboEdit::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  if (edit_) edit_->setFocus();
}

bool TComboEdit::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    int k = key->key();
    if (k == Qt::Key_Tab || k == Qt::Key_Backtab || k == Qt::Key_Up || k == Qt::Key_Down) {
      emit keyForwarded(k);
      // Consumed here, before the field sees it; otherwise Tab would move the focus as well.
      return true;
    }
  }
  // Spin buttons are left out because their Pressed belongs to the held mouse, not to the list.
  if (watched == popup_ && event->type() == QEvent::Hide && button_ && button_->Pressed && !button_->IsSpin()) {
    button_->Pressed = false;  // closed by a click outside
    button_->update();
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace dnstool
