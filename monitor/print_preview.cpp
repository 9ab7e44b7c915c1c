/*
 * Shows a view's printed pages on screen by printing them into images, and runs that window in a
 * local event loop while the main window is hidden. Buttons and closing keys go to EvCommand,
 * which checks CommandEnable, then changes FromPage, ToPage or Page2 and calls ShowPages.
 * ShowPages redraws the pages whose number changed, places them and refreshes the buttons. The
 * page range is read from Page1's printer setup, so SetupWindow must draw Page1 before paging can
 * work.
 */
#include "monitor/print_preview.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPrinter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include "guikit/control_id.h"
#include "guikit/text.h"
#include "monitor/images.h"
#include "monitor/mdi_client.h"
#include "monitor/printing.h"

namespace monitor {
namespace {

// Shared by all previews and empty unless a test sets it.
std::function<void(TApxPreviewWin&)> previewHook;

// Screen resolution of the page images: the resolution the views lay their
// pages out at when printing with scaling.
int ScreenDpi(QWidget* w, bool x) { return x ? w->logicalDpiX() : w->logicalDpiY(); }

}  // namespace

// Scales the page from device pixels to screen pixels: 5000 pixels at 600 dpi become 5000 * 96 /
// 600 = 800 on a 96 dpi screen. A resolution of 0 or less leaves that side unscaled.
TPreviewPage::TPreviewPage(PrintableView* view, QSize extent, int dpiX, int dpiY, QWidget* parent)
    : QWidget(parent), view_(view) {
  const int sx = ScreenDpi(this, true), sy = ScreenDpi(this, false);
  // Multiplied as long long, since a large extent times the screen resolution could overflow an
  // int.
  QSize size(dpiX > 0 ? static_cast<int>(static_cast<long long>(extent.width()) * sx / dpiX) : extent.width(),
             dpiY > 0 ? static_cast<int>(static_cast<long long>(extent.height()) * sy / dpiY) : extent.height());
  // At least 1 x 1, because a QImage with an empty size is null and cannot be painted on.
  image_ = QImage(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
  image_.fill(Qt::white);
  // Qt keeps image resolution in dots per metre; 96 dpi is 3779.5, rounded to 3780. A painter on
  // the image takes its resolution from here, so fonts sized in points come out at screen scale.
  image_.setDotsPerMeterX(static_cast<int>(sx / 0.0254 + 0.5));
  image_.setDotsPerMeterY(static_cast<int>(sy / 0.0254 + 0.5));
  // From here on printer_ draws into this object's own image_, so the pointer is good for as long
  // as the page lives.
  printer_.Device = &image_;
}

// Clears the image before drawing, as the old page would show through otherwise. Page 0 stops at
// the blank image and leaves the page range in Setup as it was. Any other page goes through a
// print-out from page to page, so just that one is drawn.
void TPreviewPage::SetPageNum(int page) {
  page_ = page;
  image_.fill(Qt::white);
  if (page > 0) {
    PrintPageWindow window(view_, &printer_, view_->PageFont());
    guikit::TApxPrintout printout(QStringLiteral("Print Preview"), &printer_, &window, true);
    guikit::PrintOut(printout, printer_, page, page);
  }
  update();
}

void TPreviewPage::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The image is stretched to whatever size Layout gave the widget, so it needs smoothing.
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  // One pixel short at the right and bottom: drawRect with a thin pen reaches one pixel past its
  // rectangle, and the border would be clipped there.
  p.drawImage(rect().adjusted(0, 0, -1, -1), image_);
  p.setPen(Qt::black);
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

TApxPreviewWin::TApxPreviewWin(QWidget* mainWindow, PrintableView* view, QSize extent, int dpiX, int dpiY,
                               std::function<void()> print)
    : QMainWindow(mainWindow, Qt::Window),
      PrintExtent(extent),
      mainWindow_(mainWindow),
      view_(view),
      dpiX_(dpiX),
      dpiY_(dpiY),
      print_(std::move(print)) {
  // RunPrintPreview keeps the window on the stack and reads its geometry after it closes, so
  // closing must not delete it.
  setAttribute(Qt::WA_DeleteOnClose, false);
  client_ = new QWidget(this);
  client_->setAutoFillBackground(true);
  QPalette pal = client_->palette();
  pal.setColor(QPalette::Window, pal.color(QPalette::Dark));
  client_->setPalette(pal);
  // The client area can change size without the window doing so, for instance when the tool bar's
  // layout changes; eventFilter catches that.
  client_->installEventFilter(this);
  setCentralWidget(client_);

  SpeedBar = new QToolBar(this);
  SpeedBar->setObjectName(QStringLiteral("SpeedBar"));
  SpeedBar->setMovable(false);
  QFont barFont = SpeedBar->font();
  barFont.setPointSize(10);
  SpeedBar->setFont(barFont);
  SpeedBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The id is kept in the action's data, which is how Action and UpdateCommands match buttons to
  // commands.
  auto add = [this](int id, QStyle::StandardPixmap icon, const char* text) {
    QAction* a = SpeedBar->addAction(style()->standardIcon(icon), QString::fromLatin1(text));
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { EvCommand(id); });
    return a;
  };
  add(CmPreviewPrevious, QStyle::SP_ArrowLeft, "Previous");
  add(CmPreviewNext, QStyle::SP_ArrowRight, "Next");
  SpeedBar->addSeparator();
  auto* pages = new QActionGroup(this);
  QAction* one = add(CmPreviewOnePage, QStyle::SP_FileIcon, "One page");
  QAction* two = add(CmPreviewTwoPages, QStyle::SP_FileDialogDetailedView, "Two pages");
  // The group makes the two exclusive: checking one clears the other.
  for (QAction* a : {one, two}) {
    a->setCheckable(true);
    pages->addAction(a);
  }
  one->setChecked(true);
  SpeedBar->addSeparator();
  pageText_ = new QLabel(QStringLiteral("Page 1"), SpeedBar);
  guikit::SetControlId(pageText_, CmPreviewPageText);
  pageText_->setFrameShape(QFrame::Panel);
  pageText_->setFrameShadow(QFrame::Sunken);
  // Room for about ten characters, as in "Page 2 - 3", so the buttons after the label stay put
  // when its text grows.
  pageText_->setMinimumWidth(pageText_->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 10);
  SpeedBar->addWidget(pageText_);
  SpeedBar->addSeparator();
  add(CmPrint, QStyle::SP_DialogSaveButton, "Print");
  SpeedBar->addSeparator();
  QAction* close = add(CmPreviewClose, QStyle::SP_DialogCloseButton, "Close");
  close->setShortcuts({QKeySequence(Qt::Key_Escape), QKeySequence(Qt::ALT | Qt::Key_C)});
  close->setShortcutContext(Qt::WindowShortcut);
  addToolBar(Qt::TopToolBarArea, SpeedBar);
}

void TApxPreviewWin::SetupWindow() {
  setWindowTitle((mainWindow_ != nullptr ? mainWindow_->windowTitle() : QString()) + QStringLiteral(" (Preview)"));
  setWindowIcon(MonitorIcon(1));
  Page1 = new TPreviewPage(view_, PrintExtent, dpiX_, dpiY_, client_);
  Page1->show();
  FromPage = ToPage = 1;
  // Drawn before ShowPages, whose button states need the page count this fills in. ShowPages then
  // finds the number unchanged and does not draw the page twice.
  Page1->SetPageNum(1);
  ShowPages();
}

// Both limits are 1 until Page1 exists.
int TApxPreviewWin::MinPage() const { return Page1 != nullptr ? Page1->Setup().MinPage : 1; }
int TApxPreviewWin::MaxPage() const { return Page1 != nullptr ? Page1->Setup().MaxPage : 1; }

QString TApxPreviewWin::PageText() const { return pageText_->text(); }

// Separators and the page label carry no id and read as 0. Returns null when no button has the id.
QAction* TApxPreviewWin::Action(int id) const {
  for (QAction* a : SpeedBar->actions())
    if (a->data().toInt() == id) return a;
  return nullptr;
}

CommandState TApxPreviewWin::CommandEnable(int id) const {
  switch (id) {
    case CmPreviewPrevious:
      return CommandState::Enabled(FromPage != 1);
    case CmPreviewNext:
      return CommandState::Enabled(ToPage != MaxPage());
    case CmPreviewOnePage:
      return CommandState::Checked(true, Page2 == nullptr);
    case CmPreviewTwoPages:
      return CommandState::Checked(PrintExtent.height() >= PrintExtent.width(), Page2 != nullptr);
    case CmPrint:
    case CmPreviewClose:
      return CommandState::Enabled(true);
    default:
      return {};
  }
}

void TApxPreviewWin::UpdateCommands() {
  for (QAction* a : SpeedBar->actions()) {
    const CommandState s = CommandEnable(a->data().toInt());
    // Leaves alone the entries that are not commands, such as separators.
    if (!s.known) continue;
    a->setEnabled(s.enabled);
    if (s.checkable) a->setChecked(s.checked);
  }
}

// Returns false without doing anything when the command is disabled. Print and Close return early
// because they change no page numbers; the others fall through to ShowPages.
bool TApxPreviewWin::EvCommand(int id) {
  if (!CommandEnable(id).enabled) return false;
  switch (id) {
    case CmPreviewPrevious:
      // Both numbers move together, so a pair stays a pair: 2 - 3 becomes 1 - 2.
      if (MinPage() < FromPage) {
        --FromPage;
        --ToPage;
      }
      break;
    case CmPreviewNext:
      if (ToPage < MaxPage()) {
        ++FromPage;
        ++ToPage;
      }
      break;
    case CmPreviewOnePage:
      if (Page2 != nullptr) {
        delete Page2;
        // ShowPages, Layout and CommandEnable all take a null Page2 to mean one-page mode, so the
        // pointer must be cleared with the delete.
        Page2 = nullptr;
        ToPage = FromPage;
      }
      break;
    case CmPreviewTwoPages:
      // Choosing the command again keeps the page window and works out the same numbers.
      if (Page2 == nullptr) {
        Page2 = new TPreviewPage(view_, PrintExtent, dpiX_, dpiY_, client_);
        Page2->show();
      }
      // On the last page there is no next one to pair, so the pair starts one earlier: from page 3
      // of 3 it shows 2 - 3. From page 1 of 3 it shows 1 - 2.
      if (MaxPage() == FromPage) {
        if (FromPage >= 2) {
          ToPage = FromPage;
          --FromPage;
        } else {
          ToPage = FromPage;  // the only page, with an empty page beside it
        }
      } else {
        ToPage = FromPage + 1;
      }
      break;
    case CmPrint:
      if (print_) print_();
      return true;
    case CmPreviewClose:
      close();
      return true;
    default:
      return false;
  }
  ShowPages();
  return true;
}

void TApxPreviewWin::ShowPages() {
  if (Page1 != nullptr && Page1->PageNum() != FromPage) Page1->SetPageNum(FromPage);
  // Page 0 is an empty page: the second of two when there is only one.
  const int second = ToPage != FromPage ? ToPage : 0;
  if (Page2 != nullptr && Page2->PageNum() != second) Page2->SetPageNum(second);
  if (Page2 != nullptr && ToPage != FromPage)
    pageText_->setText(QStringLiteral("Page %1 - %2").arg(FromPage).arg(ToPage));
  else
    pageText_->setText(QStringLiteral("Page %1").arg(FromPage));
  Layout();
  UpdateCommands();
}

void TApxPreviewWin::Layout() {
  if (Page1 == nullptr || PrintExtent.isEmpty()) return;
  const QRect c = client_->rect();
  const int pw = PrintExtent.width(), ph = PrintExtent.height();
  // The shorter side as a percentage of the longer: 75 for a page of 600 x 800.
  const int ratio = std::min(pw, ph) * 100 / std::max(pw, ph);
  // Two pages share the width: each gets half of what one would have.
  const int pages = Page2 != nullptr ? 2 : 1;
  // 15 pixels are kept free at the left and right, and 30 between two pages. A client 1000 wide
  // gives one page 970, or two pages (1000 - 60) / 2 = 470 each.
  const int width = (c.width() - 30 - (pages - 1) * 30) / pages;
  int w, h;
  // Height decides the size here. With a 600 x 800 page in a 1000 x 600 client, 970 * 75 / 100 =
  // 727 is more than 600, so h is 570 and w is 570 * 600 * 95 / 800 / 100 = 406.
  if (c.height() < width * ratio / 100) {
    h = c.height() - 30;
    w = static_cast<int>(static_cast<long long>(h) * pw * 95 / ph / 100);
  } else {
    w = width;
    h = static_cast<int>(static_cast<long long>(w) * ph * 95 / pw / 100);
  }
  // A very small window makes these zero or negative.
  w = std::max(w, 1);
  h = std::max(h, 1);
  Page1->setGeometry(c.left() + 15, c.top() + 15, w, h);
  // QRect::right() is the last pixel inside the page, so 1 is added before the gap of 30.
  if (Page2 != nullptr) Page2->setGeometry(Page1->geometry().right() + 1 + 30, c.top() + 15, w, h);
}

void TApxPreviewWin::resizeEvent(QResizeEvent* e) {
  QMainWindow::resizeEvent(e);
  Layout();
}

bool TApxPreviewWin::eventFilter(QObject* watched, QEvent* e) {
  if (watched == client_ && e->type() == QEvent::Resize) Layout();
  return QMainWindow::eventFilter(watched, e);
}

// The accelerators also when the preview has the keyboard but is not the
// active window (their shortcuts need an active window).
void TApxPreviewWin::keyPressEvent(QKeyEvent* e) {
  const bool altC = e->key() == Qt::Key_C && (e->modifiers() & Qt::AltModifier);
  if (e->key() == Qt::Key_Escape || altC) {
    EvCommand(CmPreviewClose);
    return;
  }
  QMainWindow::keyPressEvent(e);
}

void TApxPreviewWin::closeEvent(QCloseEvent* e) {
  QMainWindow::closeEvent(e);
  // This ends the loop in RunPrintPreview, whichever way the window was closed.
  emit Closed();
}

void SetPreviewHook(std::function<void(TApxPreviewWin&)> hook) { previewHook = std::move(hook); }

void RunPrintPreview(TMonitorMDIClient& client, PrintableView* view) {
  guikit::APrinter* printer = AppPrinter().Get();
  if (view == nullptr || printer == nullptr) return;
  QPrinter& device = *AppPrinter().Device();
  // Stays raised for as long as the preview runs; the decrement at the end has to match it.
  ++PrintingCount();
  QWidget* main = client.window();
  // The whole sheet including its margins, in device pixels at the printer's own resolution.
  const QRect pageRect = device.pageLayout().fullRectPixels(device.resolution());
  // Print prints the view shown (the main window is hidden meanwhile, so
  // it has no active view to ask for).
  TApxPreviewWin* shown = nullptr;
  // The print callback needs the preview, which does not exist yet while its constructor arguments
  // are built. It therefore captures shown by reference, and shown is set on the next line, before
  // any button can be pressed.
  TApxPreviewWin preview(main, view, pageRect.size(), device.resolution(), device.resolution(),
                         [view, &shown] { PrintView(view, shown); });
  shown = &preview;
  preview.SetupWindow();
  preview.setGeometry(main->geometry());
  preview.show();
  main->hide();
  QEventLoop loop;
  QObject::connect(&preview, &TApxPreviewWin::Closed, &loop, &QEventLoop::quit);
  // Posted with a zero timer so that the hook runs inside the loop. A hook that closed the window
  // before exec would call quit on a loop not yet started, which has no effect, and the loop would
  // then wait on.
  if (previewHook) QTimer::singleShot(0, &preview, [&preview] { previewHook(preview); });
  loop.exec();
  // The user may have moved or resized the preview, so the main window takes over its place before
  // it reappears.
  main->setGeometry(preview.geometry());
  main->show();
  --PrintingCount();
}

}  // namespace monitor
