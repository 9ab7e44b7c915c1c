/*
 * Turns a HelpPage into a scrolling window and runs that window as a blocking call. The
 * constructor makes one wrapped label per HelpLine inside a scroll area, and the key handler moves
 * that area's vertical bar. ShowHelpWindow keeps the window on its own stack and runs a local
 * event loop until a close event arrives. AddHelpKey gets there from a shortcut and builds the
 * page anew at each press.
 */
#include "clienttools/help/help_window.h"

#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QVBoxLayout>

namespace clienttools {

HelpWindow::HelpWindow(const HelpPage& page, QWidget* parent) : QWidget(parent) {
  setWindowTitle(QString::fromLatin1(page.title.c_str()));
  // ShowHelpWindow owns its window on the stack, so Qt must not delete it when it closes.
  setAttribute(Qt::WA_DeleteOnClose, false);
  resize(page.width, page.height);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  area_ = new QScrollArea(this);
  // The sheet follows the viewport's width; with the horizontal bar off, this is what makes the
  // labels wrap.
  area_->setWidgetResizable(true);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* sheet = new QWidget;
  QPalette pal = sheet->palette();
  pal.setColor(QPalette::Window, QColor(255, 255, 170));
  pal.setColor(QPalette::WindowText, Qt::black);
  sheet->setPalette(pal);
  sheet->setAutoFillBackground(true);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(4, 4, 2, 4);
  column->setSpacing(4);
  for (const HelpLine& line : page.lines) {
    auto* label = new QLabel(QString::fromLatin1(line.text.c_str()), sheet);
    label->setWordWrap(true);
    // Without this, QLabel guesses the format and could take text that looks like markup as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    if (line.kind == HelpLine::Title) {
      font.setPixelSize(24);
      font.setWeight(QFont::ExtraBold);
    } else if (line.kind == HelpLine::Section) {
      font.setWeight(QFont::Bold);
      column->addSpacing(14);
    }
    label->setFont(font);
    label->setContentsMargins(line.indent, 0, 0, 0);
    column->addWidget(label);
  }
  // The stretch takes up spare height, so a short page stays at the top.
  column->addStretch(1);
  area_->setWidget(sheet);
  outer->addWidget(area_);
  CenterOnLargeScreen(this);
}

void HelpWindow::keyPressEvent(QKeyEvent* event) {
  QScrollBar* bar = area_->verticalScrollBar();
  switch (event->key()) {
    case Qt::Key_Up: bar->setValue(bar->value() - 10); break;
    case Qt::Key_Down: bar->setValue(bar->value() + 10); break;
    case Qt::Key_PageUp: bar->setValue(bar->value() - bar->pageStep()); break;
    case Qt::Key_PageDown: bar->setValue(bar->value() + bar->pageStep()); break;
    case Qt::Key_Home: bar->setValue(bar->minimum()); break;
    case Qt::Key_End: bar->setValue(bar->maximum()); break;
    default: QWidget::keyPressEvent(event); return;
  }
}

void ShowHelpWindow(const HelpPage& page) {
  HelpWindow window(page);
  QEventLoop loop;
  window.setAttribute(Qt::WA_QuitOnClose, false);
  QObject::connect(&window, &QObject::destroyed, &loop, &QEventLoop::quit);
  struct CloseWatcher : QObject {
    QEventLoop* loop;
    bool eventFilter(QObject*, QEvent* e) override {
      // Closing only hides this window, so `destroyed` would come too late to end the loop; the
      // close event ends it. Returning false lets the close go on.
      if (e->type() == QEvent::Close) loop->quit();
      return false;
    }
  } watcher;
  watcher.loop = &loop;
  window.installEventFilter(&watcher);
  window.show();
  loop.exec();
}

void AddHelpKey(QWidget* window, HelpPage (*page)()) {
  auto* key = new QShortcut(QKeySequence(Qt::Key_F1), window);
  key->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(key, &QShortcut::activated, window, [page] { ShowHelpWindow(page()); });
}

void CenterWindow(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return;
  QRect area = screen->availableGeometry();
  QRect frame = window->frameGeometry();
  // On an available area of 1920 x 1040 at 0,0 the centre is 959,519, so a 600 x 500 window moves
  // to 659,269.
  window->move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void CenterOnLargeScreen(QWidget* window) {
  QScreen* screen = window->screen();
  if (screen == nullptr) return;
  QSize size = screen->size();
  // One larger side is enough: 800 x 480 is centred, 640 x 480 is not.
  if (size.width() > 640 || size.height() > 480) CenterWindow(window);
}

}  // namespace clienttools
