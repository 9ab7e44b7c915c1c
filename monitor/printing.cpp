/*
 * Gives the client its three print commands, all working on one shared MonitorPrinter. The
 * enabling query fetches that printer, which makes or replaces it when needed, and running a
 * command repeats the query first, so the code behind it has both a view and a device. A job wraps
 * the view in a PrintPageWindow, raises the printing count, asks the dialog and hands the window
 * to guikit::PrintOut. The window's paint calls back into the view's PaintPage with the printer's
 * setup, which carries the page numbers both ways. Window and view draw nothing through this path
 * while the count is 0.
 */
#include "monitor/printing.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QPageSetupDialog>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinterInfo>

#include "guikit/text.h"
#include "monitor/app.h"
#include "monitor/mdi_child.h"
#include "monitor/mdi_client.h"
#include "monitor/models/print_pages.h"
#include "monitor/print_preview.h"

namespace monitor {
namespace {

std::function<std::unique_ptr<QPrinter>()> printerFactory;
std::function<bool(QWidget*, QPrinter&)> printDialog;
std::function<void(QWidget*, QPrinter&)> setupDialog;
int printingWithoutApp = 0;

bool RunPrintDialog(QWidget* parent, QPrinter& printer) {
  if (printDialog) return printDialog(parent, printer);
  QPrintDialog dialog(&printer, parent);
  dialog.setMinMax(1, 9999);
  return dialog.exec() == QDialog::Accepted;
}

// A cross-cast: null when no view is active or when the active one does not implement
// PrintableView.
PrintableView* ActivePrintable(const TMonitorMDIClient& client) {
  return dynamic_cast<PrintableView*>(client.ActiveView());
}

}  // namespace

QFont PrintableView::PageFont() const { return PrintFont(); }

QFont PrintFont() {
  QFont font(QStringLiteral("Arial"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(12);
  return font;
}

// Returned by reference so that callers raise and lower the count in place; each increment needs
// its decrement.
int& PrintingCount() {
  TMonitorApp* app = MonitorApp();
  return app != nullptr ? app->Printing : printingWithoutApp;
}

// Neither pointer is owned: the view and the printer must outlive the window.
PrintPageWindow::PrintPageWindow(PrintableView* view, guikit::APrinter* printer, const QFont& font)
    : view_(view), printer_(printer) {
  setAttribute(Qt::WA_DontShowOnScreen);
  setFont(font);
}

void PrintPageWindow::GetMinMaxInfo(guikit::AMinMaxInfo& info) {
  if (PrintingCount() <= 0) return;
  info.MaxSize = QPoint(32000, 32000);
  info.MaxTrackSize = QPoint(32000, 32000);
}

void PrintPageWindow::Paint(QPainter& dc, const QRect& rect) {
  if (PrintingCount() <= 0 || printer_ == nullptr || rect.isEmpty()) return;
  QFont f = font();
  // pixelSize() is -1 for a font set in points, so it is converted: 10 points at 96 dpi give 13
  // pixels.
  if (f.pixelSize() <= 0) f.setPixelSize(qRound(f.pointSizeF() * logicalDpiY() / 72.0));
  dc.save();
  dc.setFont(f);
  // Text is kept off the edge of the paper, in print and in the preview.
  const int mx = qRound(logicalDpiX() * kPrintMarginMm / 25.4), my = qRound(logicalDpiY() * kPrintMarginMm / 25.4);
  // At 96 dpi the 12 mm border is 45 pixels, so a page of 794 x 1123 leaves 704 x 1033 for the
  // view.
  QRect inner = rect.adjusted(mx, my, -mx, -my);
  if (inner.isEmpty()) inner = rect;  // a page too small for margins still prints
  view_->PaintPage(dc, inner, printer_->Setup);
  dc.restore();
}

void PrintPageWindow::paintEvent(QPaintEvent*) {
  QPainter dc(this);
  Paint(dc, rect());
}

void PaintLogPage(QPainter& dc, const QRect& page, guikit::APrintSetup& setup, size_t lines,
                  const std::function<std::string(size_t)>& line) {
  if (page.isEmpty()) return;
  const QFontMetrics metrics = dc.fontMetrics();
  int lineHeight = metrics.height() + metrics.leading();
  if (lineHeight <= 0) lineHeight = 10;
  const int perPage = LinesPerPage(page.height(), lineHeight);
  // A page lower than one line returns here, before the page range in the setup is touched.
  if (perPage == 0) return;
  setup.MinPage = 1;
  setup.MaxPage = LogPrintPageCount(lines, perPage);
  // A page number of -1 means not set and draws page 1.
  const int from = setup.FromPage == -1 ? 1 : setup.FromPage;
  const int to = setup.ToPage == -1 ? 1 : setup.ToPage;
  for (int p = from; p <= to; ++p) {
    const LineRange range = LogPageLines(p, perPage, lines);
    for (size_t i = range.first; i < range.end; ++i) {
      std::string text = line(i);
      while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
      // y starts again at 0 for each page, so a call is meant to cover one page; a wider range
      // would draw pages over each other. drawText takes the baseline, hence the added ascent.
      const int y = static_cast<int>(i - range.first) * lineHeight;
      dc.drawText(QPoint(page.left(), page.top() + y + metrics.ascent()), guikit::Latin1(text.substr(0, 255)));
    }
  }
}

guikit::APrinter* MonitorPrinter::Get() {
  if (printerFactory) {
    // A factory's printer is made once and kept until Reset; the default-printer comparison below
    // does not apply to it.
    if (!printer_) {
      printer_ = printerFactory();
      name_.clear();
    }
  } else {
    const std::string name = guikit::ToBytes(QPrinterInfo::defaultPrinterName());
    if (name.empty()) {
      Reset();
      return nullptr;
    }
    if (!printer_ || name != name_) {
      printer_ = std::make_unique<QPrinter>(QPrinterInfo::printerInfo(guikit::Latin1(name)));
      name_ = name;
    }
  }
  // An invalid printer stays in printer_, so Device() can be non-null while Get() returns null.
  // Check Get() first.
  if (!printer_ || !printer_->isValid()) return nullptr;
  if (!quitHooked_ && QCoreApplication::instance() != nullptr) {
    // The printer goes with the application, not after it at the end of
    // the process, when its print system may be gone.
    quitHooked_ = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] { Reset(); });
  }
  setup_.Device = printer_.get();
  return &setup_;
}

bool MonitorPrinter::SetupError() { return Get() == nullptr; }

void MonitorPrinter::Reset() {
  printer_.reset();
  name_.clear();
  setup_.Device = nullptr;
}

MonitorPrinter& AppPrinter() {
  static MonitorPrinter printer;
  return printer;
}

void SetPrinterFactory(std::function<std::unique_ptr<QPrinter>()> make) {
  printerFactory = std::move(make);
  AppPrinter().Reset();
}

void SetPrintDialog(std::function<bool(QWidget*, QPrinter&)> dialog) { printDialog = std::move(dialog); }

void SetPrintSetupDialog(std::function<void(QWidget*, QPrinter&)> dialog) { setupDialog = std::move(dialog); }

bool PrintView(PrintableView* view, QWidget* dialogParent) {
  guikit::APrinter* printer = AppPrinter().Get();
  if (view == nullptr || printer == nullptr) return false;
  QPrinter& device = *AppPrinter().Device();
  PrintPageWindow page(view, printer, view->PageFont());
  guikit::TApxPrintout printout(guikit::Latin1(view->PrintTitle()), printer, &page, true);
  device.setDocName(guikit::Latin1(view->PrintTitle()));
  // Raised before the dialog and lowered on both outcomes. Being a count and not a flag, it stays
  // above 0 if a preview holds it too.
  ++PrintingCount();
  bool printed = false;
  if (RunPrintDialog(dialogParent, device)) {
    const bool range = device.printRange() == QPrinter::PageRange;
    // Pages 0 and 0 ask for the whole document, whatever from and to the device still holds.
    printed = guikit::PrintOut(printout, *printer, range ? device.fromPage() : 0, range ? device.toPage() : 0);
  }
  --PrintingCount();
  return printed;
}

CommandState PrintCommandEnable(const TMonitorMDIClient& client, int id) {
  if (id != CmPrint && id != CmPrintSetup && id != CmPrintPreview) return {};
  // The view is checked before the printer, so no printer is made while nothing printable is
  // active.
  if (ActivePrintable(client) == nullptr) return CommandState::Enabled(false);
  return CommandState::Enabled(!AppPrinter().SetupError());
}

void RunPrintCommand(TMonitorMDIClient& client, int id) {
  if (!PrintCommandEnable(client, id).enabled) return;
  PrintableView* view = ActivePrintable(client);
  switch (id) {
    case CmPrint:
      PrintView(view, client.window());
      break;
    case CmPrintSetup:
      if (setupDialog) {
        setupDialog(&client, *AppPrinter().Device());
      } else {
        // The dialog edits the shared QPrinter, so its settings hold for later jobs until that
        // printer is replaced.
        QPageSetupDialog dialog(AppPrinter().Device(), &client);
        dialog.exec();
      }
      break;
    case CmPrintPreview:
      RunPrintPreview(client, view);
      break;
  }
}

void InstallPrintCommands() { SetPrintCommands({RunPrintCommand, PrintCommandEnable}); }

}  // namespace monitor
