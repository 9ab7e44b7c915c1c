// The window print-out into a PDF file and into a page image: the page
// range from the line height and the maximized height, a window shorter
// than a line, scaling to the page, and the window's size and drawing
// given back afterwards.
#include "guikit/printout.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <QWidget>

#include "guikit/test_services.h"

namespace guikit {
namespace {

// A window that writes numbered lines, starting with the first line of the
// page being printed, and reports a maximized height (0: it says nothing).
class LinesWindow : public QWidget, public APrintable {
 public:
  LinesWindow(APrinter* printer, int maxHeight) : printer_(printer), maxHeight_(maxHeight) {}
  void GetMinMaxInfo(AMinMaxInfo& info) override {
    if (maxHeight_ > 0) info.MaxSize = QPoint(32000, maxHeight_);
  }
  std::vector<QSize> paintedAt;  // the size the window had while it painted
  std::vector<int> paintedPage;

 protected:
  void paintEvent(QPaintEvent*) override {
    paintedAt.push_back(size());
    paintedPage.push_back(printer_->Setup.FromPage);
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    QFontMetrics fm(font());
    int first = (printer_->Setup.FromPage - 1) * std::max(1, height() / fm.lineSpacing());
    for (int y = 0, n = first; y + fm.lineSpacing() <= height(); y += fm.lineSpacing(), ++n)
      p.drawText(4, y + fm.ascent(), QStringLiteral("Line %1 of the printed window").arg(n + 1));
  }

 private:
  APrinter* printer_;
  int maxHeight_;
};

// A font whose lines are `lineHeight` pixels on `device`.
QFont FontWithLines(QPaintDevice* device, int lineHeight) {
  QFont f(QStringLiteral("DejaVu Sans"));
  for (int px = 6; px < 40; ++px) {
    f.setPixelSize(px);
    QFontMetrics fm(f, device);
    if (fm.height() + fm.leading() == lineHeight) return f;
  }
  ADD_FAILURE() << "no font with " << lineHeight << "-pixel lines";
  return f;
}

TEST(PrintoutTest, PageCountFromLinesAndTheMaximizedHeight) {
  struct {
    int client, line, maxHeight, pages;
  } rows[] = {
      {400, 16, 32000, 1281},  // 25 lines a page
      {10, 16, 32000, 32001},  // shorter than a line: one line a page
      {0, 16, 32000, 32001},   // minimised
      {400, 16, 0, 1},         // no maximized height
      {400, 0, 1000, 26},      // no metrics: 10-pixel lines
  };
  for (const auto& r : rows)
    EXPECT_EQ(PrintoutPageCount(r.client, r.line, r.maxHeight), r.pages) << r.client << " " << r.line;
}

class PrintoutToPdf : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    pdf_ = std::make_unique<QPdfWriter>(dir_.filePath("window.pdf"));
    pdf_->setResolution(96);
    printer_.Device = pdf_.get();
  }
  int PdfPages() {
    pdf_.reset();  // finishes the file
    QFile f(dir_.filePath("window.pdf"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    QByteArray data = f.readAll();
    return static_cast<int>(data.count("/Type /Page\n") + data.count("/Type /Page ") + data.count("/Type /Page/") +
                            data.count("/Type /Page>"));
  }

  QTemporaryDir dir_;
  std::unique_ptr<QPdfWriter> pdf_;
  APrinter printer_;
};

TEST_F(PrintoutToPdf, ALineWindowPrintsItsRangeAndGetsItsSizeBack) {
  LinesWindow window(&printer_, 32000);
  window.setFont(FontWithLines(pdf_.get(), 16));
  window.resize(300, 400);
  window.show();
  TApxPrintout printout(QStringLiteral("Lines"), &printer_, &window, false);
  ASSERT_TRUE(PrintOut(printout, printer_, 1, 2));
  EXPECT_EQ(printout.LineHeight(), 16);
  EXPECT_EQ(printout.LinesPerPage(), 25);
  EXPECT_EQ(printer_.Setup.MinPage, 1);
  EXPECT_EQ(printer_.Setup.MaxPage, 1281);
  EXPECT_TRUE(printout.HasPage(1281));
  EXPECT_FALSE(printout.HasPage(1282));
  EXPECT_FALSE(printout.HasPage(0));
  // Each page painted with its own number as the range, then the range is
  // the printer's again.
  EXPECT_EQ(window.paintedPage, (std::vector<int>{1, 2}));
  EXPECT_EQ(printer_.Setup.FromPage, 1);
  EXPECT_EQ(printer_.Setup.ToPage, 2);
  EXPECT_EQ(window.size(), QSize(300, 400));
  EXPECT_TRUE(window.updatesEnabled());
  EXPECT_EQ(PdfPages(), 2);
}

TEST_F(PrintoutToPdf, AWindowShorterThanALineOrSayingNothing) {
  LinesWindow shortWindow(&printer_, 32000);
  shortWindow.setFont(FontWithLines(pdf_.get(), 16));
  shortWindow.resize(300, 10);
  TApxPrintout printout(QStringLiteral("Short"), &printer_, &shortWindow, false);
  ASSERT_TRUE(PrintOut(printout, printer_, 1, 1));
  EXPECT_EQ(printout.LinesPerPage(), 1);
  EXPECT_EQ(printer_.Setup.MaxPage, 32001);
  EXPECT_EQ(shortWindow.size(), QSize(300, 10));

  // No font of its own: 12-pixel sans lines; no maximized height: one page.
  QWidget plain;
  plain.resize(200, 100);
  TApxPrintout once(QStringLiteral("Plain"), &printer_, &plain, false);
  ASSERT_TRUE(PrintOut(once, printer_));
  QFont sans(QStringLiteral("Sans Serif"));
  sans.setStyleHint(QFont::SansSerif);
  sans.setPixelSize(12);
  QFontMetrics fm(sans, pdf_.get());
  EXPECT_EQ(once.LineHeight(), fm.height() + fm.leading());
  EXPECT_EQ(printer_.Setup.MaxPage, 1);
}

TEST(PrintoutTest, ScaledToThePageTheWindowTakesThePageInScreenPixels) {
  // A 300-dpi page of 850 by 1100 pixels is 272 by 352 screen pixels.
  QImage page(850, 1100, QImage::Format_RGB32);
  page.setDotsPerMeterX(11811);
  page.setDotsPerMeterY(11811);
  page.fill(Qt::lightGray);
  APrinter printer{&page, {}};
  LinesWindow window(&printer, 0);
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setPixelSize(12);
  window.setFont(f);
  window.resize(400, 300);
  window.show();
  TApxPrintout printout(QStringLiteral("Scaled"), &printer, &window, true);
  ASSERT_TRUE(PrintOut(printout, printer));
  ASSERT_FALSE(window.paintedAt.empty());
  EXPECT_EQ(window.paintedAt.back(), QSize(272, 352));
  EXPECT_EQ(window.size(), QSize(400, 300));
  EXPECT_TRUE(window.updatesEnabled());
  // The window's white fills the whole page.
  EXPECT_EQ(page.pixelColor(840, 1090), QColor(Qt::white));
  EXPECT_TRUE(SaveScreenshot(&window, "guikit_printout_window"));
  EXPECT_TRUE(SaveScreenshot(page, "guikit_printout_page"));
}

}  // namespace
}  // namespace guikit
