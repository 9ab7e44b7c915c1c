#include "guikit/printout.h"

#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QWidget>
#include <algorithm>

namespace guikit {

int PrintoutPageCount(int clientHeight, int lineHeight, int maxHeight) {
  if (lineHeight <= 0) lineHeight = 10;
  // A window shorter than one line (or minimised) still prints a line per
  // page; a count of 0 would divide by zero.
  const int linesPerPage = std::max(1, clientHeight / lineHeight);
  return maxHeight / linesPerPage + 1;
}

TApxPrintout::TApxPrintout(const QString& title, APrinter* printer, QWidget* window, bool scaleToPage)
    : title_(title), setupPrinter_(printer), printedWindow_(window), scaleToPage_(scaleToPage) {}

void TApxPrintout::SetPrintParams(QPainter* dc, const QSize& pageSize) {
  dc_ = dc;
  pageSize_ = pageSize;
}

void TApxPrintout::GetDialogInfo(int& minPage, int&, int& selFromPage, int&) const {
  minPage = 1;
  selFromPage = 0;
}

QRect TApxPrintout::BeginPage() {
  QPaintDevice* device = dc_ != nullptr ? dc_->device() : setupPrinter_->Device;
  const int screenX = printedWindow_->logicalDpiX(), screenY = printedWindow_->logicalDpiY();
  const int printerX = device->logicalDpiX(), printerY = device->logicalDpiY();
  // Qt sizes a window by its client area, so the frame around it needs no
  // reckoning: the client size is what is saved and set.
  savedWindowSize_ = printedWindow_->size();
  QRect r(printedWindow_->mapToGlobal(QPoint(0, 0)), printedWindow_->size());
  if (scaleToPage_ && dc_ != nullptr) {
    r = printedWindow_->rect();
    // The window's extent maps onto the page. QWidget::render follows the
    // painter's world transform (not its window and viewport), so the
    // mapping is a scale there.
    savedTransform_ = dc_->worldTransform();
    r.setWidth(static_cast<int>(static_cast<long long>(pageSize_.width()) * screenX / printerX));
    r.setHeight(static_cast<int>(static_cast<long long>(pageSize_.height()) * screenY / printerY));
    if (r.width() > 0 && r.height() > 0)
      dc_->setWorldTransform(QTransform::fromScale(static_cast<qreal>(pageSize_.width()) / r.width(),
                                                   static_cast<qreal>(pageSize_.height()) / r.height()));
  }
  printedWindow_->setUpdatesEnabled(false);
  printedWindow_->resize(r.size());
  return r;
}

void TApxPrintout::EndPage() {
  printedWindow_->resize(savedWindowSize_);
  printedWindow_->setUpdatesEnabled(true);
  if (scaleToPage_ && dc_ != nullptr) {
    dc_->setWorldTransform(savedTransform_);
  }
}

void TApxPrintout::BeginPrinting() {
  const QRect r = BeginPage();
  QFont font;
  if (printedWindow_->testAttribute(Qt::WA_SetFont)) {
    font = printedWindow_->font();
  } else {
    // The window chose no font of its own: a 12-pixel sans font.
    font = QFont(QStringLiteral("Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
  }
  QPaintDevice* device = dc_ != nullptr ? dc_->device() : setupPrinter_->Device;
  QFontMetrics fm(font, device);
  lineHeight_ = fm.height() + fm.leading();
  if (lineHeight_ <= 0) lineHeight_ = 10;
  linesPerPage_ = std::max(1, r.height() / lineHeight_);
  // Zeroed first: a window that says nothing has a maximized height of 0
  // and prints one page.
  AMinMaxInfo info{};
  if (auto* printable = dynamic_cast<APrintable*>(printedWindow_)) printable->GetMinMaxInfo(info);
  setupPrinter_->Setup.MaxPage = PrintoutPageCount(r.height(), lineHeight_, info.MaxSize.y());
  setupPrinter_->Setup.MinPage = 1;
  EndPage();
}

void TApxPrintout::PrintPage(int page, QRect& band, unsigned) {
  BeginPage();
  const QTransform toDevice = dc_->combinedTransform();
  if (scaleToPage_) band = toDevice.inverted().mapRect(band);
  APrintSetup& setup = setupPrinter_->Setup;
  const int from = setup.FromPage, to = setup.ToPage;
  setup.FromPage = setup.ToPage = page;
  const QRect area = band.intersected(printedWindow_->rect());
  if (auto* paintable = dynamic_cast<APaintable*>(printedWindow_)) {
    dc_->save();
    dc_->setClipRect(area);
    paintable->Paint(*dc_, printedWindow_->rect());
    dc_->restore();
  } else {
    printedWindow_->render(dc_, area.topLeft(), QRegion(area), QWidget::DrawChildren);
  }
  setup.FromPage = from;
  setup.ToPage = to;
  if (scaleToPage_) band = toDevice.mapRect(band);
  EndPage();
}

bool TApxPrintout::HasPage(int page) const {
  return page >= setupPrinter_->Setup.MinPage && page <= setupPrinter_->Setup.MaxPage;
}

bool PrintOut(TApxPrintout& printout, APrinter& printer, int fromPage, int toPage) {
  QPainter dc;
  if (printer.Device == nullptr || !dc.begin(printer.Device)) return false;
  const QSize page(printer.Device->width(), printer.Device->height());
  printout.SetPrintParams(&dc, page);
  int minPage = 1, maxPage = 1, selFrom = 0, selTo = 0;
  printout.GetDialogInfo(minPage, maxPage, selFrom, selTo);
  printout.BeginPrinting();
  printer.Setup.FromPage = fromPage > 0 ? fromPage : printer.Setup.MinPage;
  printer.Setup.ToPage = toPage > 0 ? toPage : printer.Setup.MaxPage;
  auto* paged = dynamic_cast<QPagedPaintDevice*>(printer.Device);
  bool first = true;
  for (int n = printer.Setup.FromPage; n <= printer.Setup.ToPage && printout.HasPage(n); ++n) {
    if (!first && paged != nullptr) paged->newPage();
    first = false;
    QRect band(QPoint(0, 0), page);
    printout.PrintPage(n, band, 0);
  }
  printout.EndPrinting();
  return dc.end();
}

}  // namespace guikit
