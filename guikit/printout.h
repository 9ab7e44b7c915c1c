// TApxPrintout: prints a window by letting it paint itself into the
// printer, page after page. Before each page the window is resized so that
// its client area covers the page (with scaling: the page's extent in
// screen pixels), and afterwards it gets its size back; it does not redraw
// on the screen meanwhile. The page count comes from the window's line
// height and the maximized height it reports (APrintable); a window that
// reports none prints one page.
//
// The printer is any paint device: a QPrinter (a PDF file or a real
// printer; pages follow each other) or an image (one page). APrinter keeps
// the page range, which the printed window may read while it paints: during
// PrintPage both FromPage and ToPage are the page being printed.
//
// GUI thread only; the window must outlive the print-out.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTransform>

class QPaintDevice;
class QPainter;
class QWidget;

namespace guikit {

struct APrintSetup {
  int MinPage = 1;
  int MaxPage = 1;
  int FromPage = 1;
  int ToPage = 1;
};

struct APrinter {
  QPaintDevice* Device = nullptr;
  APrintSetup Setup;
};

// What a window says of its sizes (all zero unless it fills them in).
struct AMinMaxInfo {
  QPoint MaxSize;
  QPoint MaxPosition;
  QPoint MinTrackSize;
  QPoint MaxTrackSize;
};

// A window that can be printed over several pages reports its maximized
// size; the monitor's views report 32000 by 32000 while they are printed.
class APrintable {
 public:
  virtual ~APrintable() = default;
  virtual void GetMinMaxInfo(AMinMaxInfo& info) = 0;
};

// A window that draws its printed pages itself: PrintPage calls Paint with
// the printer's painter (in the window's coordinates, mapped onto the page)
// instead of rendering the window. Rendering goes through a picture of the
// window on a printer, so only a window that paints itself keeps its text
// as text in the print (and in a PDF).
class APaintable {
 public:
  virtual ~APaintable() = default;
  virtual void Paint(QPainter& dc, const QRect& rect) = 0;
};

// Pages for a client `clientHeight` high with lines `lineHeight` high when
// the window reports `maxHeight`: one per page's worth of lines, plus one.
// A page holds at least one line, however short the window.
int PrintoutPageCount(int clientHeight, int lineHeight, int maxHeight);

class TApxPrintout {
 public:
  TApxPrintout(const QString& title, APrinter* printer, QWidget* window, bool scaleToPage);

  const QString& Title() const { return title_; }
  // The device context and the page size in device units, for the pages
  // that follow (the printer sets them).
  void SetPrintParams(QPainter* dc, const QSize& pageSize);

  void GetDialogInfo(int& minPage, int& maxPage, int& selFromPage, int& selToPage) const;
  void BeginPrinting();
  // `band` in device units.
  void PrintPage(int page, QRect& band, unsigned flags);
  bool HasPage(int page) const;
  void EndPrinting() {}

  int LineHeight() const { return lineHeight_; }
  int LinesPerPage() const { return linesPerPage_; }

 private:
  QRect BeginPage();
  void EndPage();

  QString title_;
  APrinter* setupPrinter_;
  QWidget* printedWindow_;
  bool scaleToPage_;
  QPainter* dc_ = nullptr;
  QSize pageSize_;
  QTransform savedTransform_;
  QSize savedWindowSize_;
  int lineHeight_ = 0;
  int linesPerPage_ = 0;
};

// The printer's part: asks the print-out for its pages and prints those
// from `fromPage` to `toPage` (0: the print-out's whole range) into the
// printer's device. False when the device cannot be painted on.
bool PrintOut(TApxPrintout& printout, APrinter& printer, int fromPage = 0, int toPage = 0);

}  // namespace guikit
