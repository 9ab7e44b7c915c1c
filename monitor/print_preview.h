// The print preview: TApxPreviewWin shows the active view's printed pages,
// one or two at a time, over the main window (which is hidden while it
// runs). Its speed bar pages back and forward, switches between one and
// two pages (two only while the page is at least as high as it is wide),
// prints, and closes (also Esc and Alt+C).
//
// Each page window renders its page through a print-out of its own into an
// image the size of the printer's page at screen resolution, so the
// preview shows what the printer gets; page 0 is an empty page.
//
// GUI thread only.
#pragma once

#include <QImage>
#include <QMainWindow>
#include <QSize>
#include <functional>
#include <memory>

#include "guikit/printout.h"
#include "monitor/commands.h"

class QAction;
class QLabel;
class QToolBar;

namespace monitor {

class PrintableView;
class TMonitorMDIClient;

class TPreviewPage : public QWidget {
 public:
  // A page of `view` on a page `extent` device pixels large at `dpi`.
  TPreviewPage(PrintableView* view, QSize extent, int dpiX, int dpiY, QWidget* parent);
  void SetPageNum(int page);
  int PageNum() const { return page_; }
  // The page range the view reported when the page was drawn.
  const guikit::APrintSetup& Setup() const { return printer_.Setup; }
  const QImage& Image() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  PrintableView* view_;
  QImage image_;
  guikit::APrinter printer_;
  int page_ = 0;
};

class TApxPreviewWin : public QMainWindow {
  Q_OBJECT

 public:
  // A preview of `view` for a printer page of `extent` device pixels at
  // `dpiX` x `dpiY`; `print` runs the Print command for it.
  TApxPreviewWin(QWidget* mainWindow, PrintableView* view, QSize extent, int dpiX, int dpiY,
                 std::function<void()> print);

  // Title, Page1 showing page 1, one-page layout.
  void SetupWindow();
  bool EvCommand(int id);
  CommandState CommandEnable(int id) const;
  // Enables the speed bar's buttons as CommandEnable says.
  void UpdateCommands();

  int FromPage = 1;
  int ToPage = 1;
  TPreviewPage* Page1 = nullptr;
  TPreviewPage* Page2 = nullptr;
  QSize PrintExtent;
  QToolBar* SpeedBar = nullptr;
  QString PageText() const;
  QAction* Action(int id) const;

 signals:
  void Closed();

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  int MaxPage() const;
  int MinPage() const;
  void ShowPages();
  void Layout();

  QWidget* mainWindow_;
  PrintableView* view_;
  int dpiX_, dpiY_;
  std::function<void()> print_;
  QWidget* client_;
  QLabel* pageText_;
};

// The Print Preview command: the preview over the main window, a modal
// loop until it closes, the main window back where the preview was.
void RunPrintPreview(TMonitorMDIClient& client, PrintableView* view);

// For tests: called with the preview once it is shown, inside its loop.
void SetPreviewHook(std::function<void(TApxPreviewWin&)> hook);

}  // namespace monitor
