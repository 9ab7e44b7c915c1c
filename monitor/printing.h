// Printing and the print preview of the monitor: the printer of the
// application, the Print, Print Setup and Print Preview commands of the
// client, and how a view takes part.
//
// A view that can be printed is a PrintableView: it draws one page into a
// device context when asked (PaintPage), and writes the page range it
// needs into the setup. The print-out (guikit/printout.h) does not draw the
// view's screen window: it prints a page window (PrintPageWindow) sized to
// the page at screen resolution, whose paint asks the view for the page,
// and which reports 32000 x 32000 as its largest size while printing.
//
// The printer: created on the first command or enabling query that needs
// it, compared with the system's default printer at each enabling query (no
// system message tells of a change) and made again when that changed; with
// no printer installed its setup reports an error and the three commands are
// disabled. Tests give the application a printer of their own (a PDF file)
// and answer the print dialog.
//
// GUI thread only.
#pragma once

#include <QPrinter>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "guikit/printout.h"
#include "monitor/commands.h"

class QPainter;

namespace monitor {

class TMonitorMDIClient;
class TMonitorMDIChild;

inline constexpr int CmPreviewPrevious = 24500;
inline constexpr int CmPreviewNext = 24501;
inline constexpr int CmPreviewOnePage = 24502;
inline constexpr int CmPreviewTwoPages = 24503;
inline constexpr int CmPreviewPageText = 24504;
inline constexpr int CmPreviewClose = 24505;

class PrintableView {
 public:
  virtual ~PrintableView() = default;
  // Draws the page setup.FromPage (also ToPage) into `dc`, within `page`
  // (device units at screen resolution), and sets MinPage and MaxPage.
  // The painter comes with the view's PageFont selected.
  virtual void PaintPage(QPainter& dc, const QRect& page, guikit::APrintSetup& setup) = 0;
  // The font of the printed text: the control's own, else PrintFont().
  virtual QFont PageFont() const;
  // The title of the print job.
  virtual std::string PrintTitle() const = 0;
};

// The window the print-out prints for a view: it draws the view's page
// itself, so the printer gets text, not a picture of it.
class PrintPageWindow : public QWidget, public guikit::APrintable, public guikit::APaintable {
 public:
  PrintPageWindow(PrintableView* view, guikit::APrinter* printer, const QFont& font);
  void GetMinMaxInfo(guikit::AMinMaxInfo& info) override;
  // The page, while printing, with the view's font sized in screen pixels
  // (the page is laid out at screen resolution whatever the device).
  void Paint(QPainter& dc, const QRect& rect) override;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  PrintableView* view_;
  guikit::APrinter* printer_;
};

// The blank border, in millimetres, that printed and previewed pages keep
// on every side between the text and the page's edge.
inline constexpr double kPrintMarginMm = 12.0;

// The font printed pages use: "Arial" 12 pixels high.
QFont PrintFont();

// The log view's pages: L = page height / line height lines a page; page N
// holds lines (N-1)L to NL-1 of `lines` (line i read by `line`), drawn at
// y = i * line height; the range is lines / L + 1 pages.
void PaintLogPage(QPainter& dc, const QRect& page, guikit::APrintSetup& setup, size_t lines,
                  const std::function<std::string(size_t)>& line);

// The application's printer.
class MonitorPrinter {
 public:
  // The printer, made or made again for the default printer when needed;
  // null while there is none.
  guikit::APrinter* Get();
  QPrinter* Device() { return printer_.get(); }
  // True when the printer cannot be used (no printer installed).
  bool SetupError();
  void Reset();

 private:
  std::unique_ptr<QPrinter> printer_;
  std::string name_;
  guikit::APrinter setup_;
  bool quitHooked_ = false;
};
MonitorPrinter& AppPrinter();

// For tests: `make` gives the printer instead of the system's default (a
// PDF printer); null goes back to the system's.
void SetPrinterFactory(std::function<std::unique_ptr<QPrinter>()> make);
// The print dialog (QPrintDialog unless replaced): true to print, with the
// range the user chose in the printer's from/to pages (0 0: all).
void SetPrintDialog(std::function<bool(QWidget* parent, QPrinter& printer)> dialog);
// The print set-up dialog (QPageSetupDialog unless replaced).
void SetPrintSetupDialog(std::function<void(QWidget* parent, QPrinter& printer)> dialog);

// The application's Printing count: above 0 while a job or the preview
// runs (views draw pages only then).
int& PrintingCount();

// Prints `view` through the print dialog; false when there is no printer,
// the dialog was cancelled or the job failed.
bool PrintView(PrintableView* view, QWidget* dialogParent);

// The enabling of 24337, 24338 and 24340, and running them: the hooks the
// client calls (SetPrintCommands). Installed by InstallPrintCommands.
CommandState PrintCommandEnable(const TMonitorMDIClient& client, int id);
void RunPrintCommand(TMonitorMDIClient& client, int id);
void InstallPrintCommands();

}  // namespace monitor
