// Printing and the print preview through the real main window: the print
// commands' enabling, a log view and the list views printed to PDF through
// a printer the test gives the monitor (pages counted and read back with
// pdftotext), and the preview's paging.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "monitor/list_view.h"
#include "monitor/log_view.h"
#include "monitor/list_views.h"
#include "monitor/register_views.h"
#include "monitor/monitor_test_support.h"
#include "monitor/print_preview.h"
#include "monitor/printing.h"
#include "monitor/queue_view.h"
#include "tests/support/child_process.h"

namespace monitor {
namespace {

using tavrin_test::WriteTestFile;

// GivePrinter sizes the page from this and the tests compute their expected pages from it, so the
// two agree.
constexpr int kLinesPerPage = 60;

// Prints through the real commands into a PDF in the test's home directory. GivePrinter installs
// the printer, a test sends the command, and Pages or NearestEdge reads the PDF back with
// pdftotext.
class PrintTest : public monitor_test::MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    RegisterMonitorViews();
    pdf_ = home_ / "out.pdf";
    // Accepts at once in place of the print dialog, which would wait for a user, and counts how
    // often it was asked.
    SetPrintDialog([this](QWidget*, QPrinter&) {
      ++dialogs_;
      return true;
    });
  }
  void TearDown() override {
    RemoveListViews();
    // The factory, the dialog and the hook are global and capture this or a test's locals, so they
    // are cleared before the fixture goes away.
    SetPrinterFactory(nullptr);
    SetPrintDialog(nullptr);
    SetPreviewHook(nullptr);
    MonitorFixture::TearDown();
  }
  // A PDF printer whose page holds exactly kLinesPerPage lines of `font`
  // at screen resolution.
  void GivePrinter(const QFont& font = PrintFont(), QPageLayout::Orientation orientation = QPageLayout::Portrait) {
    // The factory runs later, when the monitor wants a printer, so font and orientation are
    // captured by value.
    SetPrinterFactory([this, orientation, font] {
      auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
      printer->setOutputFormat(QPrinter::PdfFormat);
      printer->setOutputFileName(QString::fromStdString(pdf_));
      // A throwaway widget gives the screen's resolution and the font metrics at that resolution.
      QWidget probe;
      const QFontMetrics m(font, &probe);
      const double screenDpi = probe.logicalDpiY();
      // The lines and the blank border printed pages keep round them.
      const double margin = std::round(screenDpi * kPrintMarginMm / 25.4);
      const double height = ((m.height() + m.leading()) * kLinesPerPage + 2 * margin) * 72.0 / screenDpi;
      const double width = height * 0.7;
      // Landscape swaps the sides of the paper itself and leaves the layout on Portrait, so the
      // page really is wider than high, which is what the preview compares.
      QPageSize size(orientation == QPageLayout::Portrait ? QSizeF(width, height) : QSizeF(height, width),
                     QPageSize::Point, QString(), QPageSize::ExactMatch);
      printer->setPageLayout(QPageLayout(size, QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
      // Puts the origin at the corner of the sheet, so any blank border comes from the monitor's
      // printing and not from the printer.
      printer->setFullPage(true);
      return printer;
    });
  }
  // The pages of the PDF as pdftotext reads them.
  std::vector<std::string> Pages() {
    const std::string txt = home_ / "out.txt";
    tavrin_test::ChildProcess p;
    std::string err;
    EXPECT_TRUE(p.Start({"/usr/bin/pdftotext", "-layout", pdf_, txt}, {}, err)) << err;
    // Waits up to a minute while events are still handled.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !p.Running(); }, 60000));
    std::vector<std::string> pages;
    std::string text = tavrin_test::ReadTestFile(txt), page;
    for (char c : text) {
      // pdftotext ends each page with a form feed, so a blank page still counts as one, and text
      // after the last form feed is dropped.
      if (c == '\f') {
        pages.push_back(page);
        page.clear();
      } else {
        page += c;
      }
    }
    return pages;
  }
  // The smallest distance of any printed word to an edge of its page, in
  // points, as pdftotext -bbox reads the PDF.
  double NearestEdge() {
    const std::string html = home_ / "out.html";
    tavrin_test::ChildProcess p;
    std::string err;
    EXPECT_TRUE(p.Start({"/usr/bin/pdftotext", "-bbox", pdf_, html}, {}, err)) << err;
    EXPECT_TRUE(QTest::qWaitFor([&] { return !p.Running(); }, 60000));
    const QString text = QString::fromStdString(tavrin_test::ReadTestFile(html));
    const QRegularExpression page(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\""));
    const QRegularExpression word(
        QStringLiteral("<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\""));
    double nearest = 1e9, width = 0, height = 0;
    int words = 0;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
      // The page element comes before its words, so width and height belong to the words that
      // follow until the next page.
      if (auto m = page.match(line); m.hasMatch()) {
        width = m.captured(1).toDouble();
        height = m.captured(2).toDouble();
      } else if (auto w = word.match(line); w.hasMatch()) {
        ++words;
        // Coordinates run from the top left corner: a word from x 36 to 100 on a page 500 wide is
        // 36 from the left edge and 400 from the right.
        nearest = std::min({nearest, w.captured(1).toDouble(), w.captured(2).toDouble(),
                            width - w.captured(3).toDouble(), height - w.captured(4).toDouble()});
      }
    }
    // With no words nearest would stay at 1e9 and pass any lower bound, so an empty PDF has to
    // fail here.
    EXPECT_GT(words, 0);
    return nearest;
  }
  static int Count(const std::string& hay, const std::string& needle) {
    int n = 0;
    // Moves on by one character after a match, so overlapping matches count too.
    for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
    return n;
  }
  TMonitorMDIChild* OpenLog(int lines, const char* name) {
    std::string text;
    // Starting at 1000 gives each line four digits, so no line's text is part of another's.
    for (int i = 0; i < lines; ++i) text += "line-" + std::to_string(1000 + i) + "\r\n";
    WriteTestFile(home_ / name, text);
    TMonitorMDIChild* view = Client()->OpenFileView(home_ / name, name);
    Settle();
    // The view may still be loading when it opens; printing must wait for all the lines.
    EXPECT_TRUE(QTest::qWaitFor([view] { return !view->Busy(); }, 60000));
    return view;
  }

  std::string pdf_;
  int dialogs_ = 0;
};

TEST_F(PrintTest, TheCommandsNeedAViewAndAPrinter) {
  Start();
  for (int id : {CmPrint, CmPrintSetup, CmPrintPreview}) EXPECT_FALSE(Enabled(id)) << id;
  ASSERT_TRUE(Command(CmOutgoingView));
  // This machine has no printer installed: the setup reports an error.
  if (QPrinterInfo::defaultPrinterName().isEmpty()) {
    for (int id : {CmPrint, CmPrintSetup, CmPrintPreview}) EXPECT_FALSE(Enabled(id)) << id;
  }
  // The same open view now has its commands enabled, so the printer alone made the difference.
  GivePrinter();
  for (int id : {CmPrint, CmPrintSetup, CmPrintPreview}) EXPECT_TRUE(Enabled(id)) << id;
}

TEST_F(PrintTest, ALogViewPrintsLLinesAPage) {
  Start();
  struct Case {
    int lines;
    // 130 lines fill pages of 60, 60 and 10. 120 lines fill two pages exactly, and a third page
    // without any log line is still expected.
    int pages;
  } cases[] = {{130, 3}, {120, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    auto* log = dynamic_cast<TLogMDIChild*>(OpenLog(c.lines, c.lines == 130 ? "log130.txt" : "log120.txt"));
    ASSERT_NE(log, nullptr);
    // The page is measured in the log's own font, so the printer is given after the log is open;
    // with another font a page would not hold exactly 60 lines.
    GivePrinter(log->PageFont());
    ASSERT_TRUE(Command(CmPrint));
    const std::vector<std::string> pages = Pages();
    ASSERT_EQ(static_cast<int>(pages.size()), c.pages);
    EXPECT_EQ(Count(pages[0], "line-"), kLinesPerPage);
    EXPECT_EQ(Count(pages[2], "line-"), c.lines - 2 * kLinesPerPage);
    for (int i = 0; i < c.lines; ++i) {
      const std::string line = "line-" + std::to_string(1000 + i);
      EXPECT_EQ(Count(pages[i / kLinesPerPage], line), 1) << line;
    }
  }
  // One dialog for each of the two Print commands.
  EXPECT_EQ(dialogs_, 2);
}

// 130 lines fill the first two pages from top to bottom, so text comes close to the top, left and
// bottom edges where a missing margin would show.
TEST_F(PrintTest, PrintedTextKeepsAMarginFromEveryEdgeOfThePage) {
  Start();
  auto* log = dynamic_cast<TLogMDIChild*>(OpenLog(130, "log130.txt"));
  ASSERT_NE(log, nullptr);
  GivePrinter(log->PageFont());
  ASSERT_TRUE(Command(CmPrint));
  // Most of the margin (a glyph box reaches a little past its line).
  EXPECT_GT(NearestEdge(), kPrintMarginMm * 72.0 / 25.4 * 0.7);
}

TEST_F(PrintTest, AListViewPrintsEveryRowOnceUnderAHeaderOnEachPage) {
  for (int i = 0; i < 130; ++i) {
    char name[32];
    // The counter makes each name unique: 7 gives 26121500000700.out.
    std::snprintf(name, sizeof name, "261215%06d00.out", i);
    WriteTestFile(home_ / ("mail/forward/" + std::string(name)), "To: r" + std::to_string(i) + "@far.test\r\nFrom: a\r\n");
  }
  GivePrinter();
  Start();
  ASSERT_TRUE(Command(CmOutgoingView));
  TMonitorMDIChild* view = Client()->FixedView(CmOutgoingView);
  // The list fills in the background, and printing too early would miss rows.
  ASSERT_TRUE(QTest::qWaitFor([view] { return !view->Busy(); }, 60000));
  ASSERT_TRUE(Command(CmPrint));
  const std::vector<std::string> pages = Pages();
  // 130 rows make 59, 59 and 12.
  ASSERT_EQ(pages.size(), 3u);  // 59 rows a page under the header line
  for (const std::string& page : pages) {
    EXPECT_EQ(Count(page, "Message-Id"), 1);
    EXPECT_EQ(Count(page, "Retries"), 1);
  }
  for (int i = 0; i < 130; ++i) {
    // The r before the number and the @ after it keep r1 from matching inside r11 or r21.
    const std::string to = "r" + std::to_string(i) + "@far.test ";
    int seen = 0;
    for (const std::string& page : pages) seen += Count(page, to);
    EXPECT_EQ(seen, 1) << to;
    // Being printed once is not enough; the row must be on its own page. Row 58 is the last on the
    // first page and row 59 opens the second.
    EXPECT_EQ(Count(pages[i / (kLinesPerPage - 1)], to), 1) << to;
  }

  // An empty list prints nothing, not even the header.
  for (int i = 0; i < 130; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "261215%06d00.out", i);
    std::filesystem::remove(home_ / ("mail/forward/" + std::string(name)));
  }
  // The open view still holds the old rows until it is updated, and the update has to finish
  // before the next print.
  ASSERT_TRUE(Command(CmUpdate));
  ASSERT_TRUE(QTest::qWaitFor([view] { return !view->Busy(); }, 60000));
  ASSERT_TRUE(Command(CmPrint));
  const std::vector<std::string> empty = Pages();
  // The PDF of the empty list still reads back as one page, so the missing header is what shows
  // that nothing was printed.
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(Count(empty[0], "Message-Id"), 0);
}

TEST_F(PrintTest, ThePreviewPagesThroughTheViewAndHidesTheMainWindow) {
  GivePrinter();
  TMonitorFrame* frame = Start();
  OpenLog(130, "log130.txt");
  std::vector<std::string> seen;
  // Runs inside the CmPrintPreview command below, while the preview's loop is running. The
  // captured locals are still alive because the command returns only after the preview closes.
  SetPreviewHook([&](TApxPreviewWin& preview) {
    EXPECT_FALSE(frame->isVisible());
    EXPECT_TRUE(preview.windowTitle().endsWith(QStringLiteral(" (Preview)")));
    auto state = [&] { return preview.PageText().toStdString(); };
    seen.push_back(state());
    EXPECT_FALSE(preview.CommandEnable(CmPreviewPrevious).enabled);
    EXPECT_TRUE(preview.CommandEnable(CmPreviewTwoPages).enabled);
    EXPECT_TRUE(guikit::SaveScreenshot(&preview, "monitor_print_preview_one_page"));
    // From page 1 of 3: Next shows 2, Two pages adds 3 beside it, Previous moves the pair to 1 -
    // 2, and One page keeps the first of them. The texts gathered in seen are compared after the
    // command returns.
    preview.Action(CmPreviewNext)->trigger();
    seen.push_back(state());
    preview.Action(CmPreviewTwoPages)->trigger();
    seen.push_back(state());
    EXPECT_TRUE(preview.Page2 != nullptr && preview.Page2->PageNum() == 3);
    // The pair already ends on the last page, so Next is off although its first page is 2.
    EXPECT_FALSE(preview.CommandEnable(CmPreviewNext).enabled);
    EXPECT_TRUE(guikit::SaveScreenshot(&preview, "monitor_print_preview_two_pages"));
    preview.Action(CmPreviewPrevious)->trigger();
    seen.push_back(state());
    preview.Action(CmPreviewOnePage)->trigger();
    seen.push_back(state());
    EXPECT_EQ(preview.Page2, nullptr);
    preview.Action(CmPrint)->trigger();  // prints the view shown
    QTest::keyClick(&preview, Qt::Key_Escape);
    EXPECT_FALSE(preview.isVisible());
    preview.close();  // ends the preview's loop whatever happened
  });
  ASSERT_TRUE(Command(CmPrintPreview));
  EXPECT_EQ(seen, (std::vector<std::string>{"Page 1", "Page 2", "Page 2 - 3", "Page 1 - 2", "Page 1"}));
  // Only the Print button inside the preview asks for the dialog; the preview itself does not.
  EXPECT_EQ(dialogs_, 1);
  EXPECT_EQ(Pages().size(), 3u);
  EXPECT_TRUE(frame->isVisible());
  // Back to 0, so the count raised for the preview was taken down again.
  EXPECT_EQ(PrintingCount(), 0);
}

TEST_F(PrintTest, TwoPagesOfAOnePageViewShowAnEmptyPageAndLandscapeHasNoTwoPages) {
  GivePrinter();
  Start();
  // 10 lines fit on one page of 60.
  OpenLog(10, "short.txt");
  bool ran = false;
  SetPreviewHook([&](TApxPreviewWin& preview) {
    ran = true;
    preview.Action(CmPreviewTwoPages)->trigger();
    // The label leaves the empty page out and reads as in one-page mode, though Page2 exists and
    // holds page 0.
    EXPECT_EQ(preview.PageText(), QStringLiteral("Page 1"));
    EXPECT_TRUE(preview.Page2 != nullptr && preview.Page2->PageNum() == 0);
    EXPECT_FALSE(preview.CommandEnable(CmPreviewNext).enabled);
    preview.Action(CmPreviewClose)->trigger();
    EXPECT_FALSE(preview.isVisible());
    preview.close();
  });
  ASSERT_TRUE(Command(CmPrintPreview));
  EXPECT_TRUE(ran);

  // Replaces the portrait printer while the same log stays open, so only the shape of the page
  // differs from the first preview.
  GivePrinter(PrintFont(), QPageLayout::Landscape);
  // Cleared so that the last check proves the second preview ran and is not satisfied by the
  // first.
  ran = false;
  SetPreviewHook([&](TApxPreviewWin& preview) {
    ran = true;
    EXPECT_FALSE(preview.CommandEnable(CmPreviewTwoPages).enabled);
    // Checks the button as well as the state, since UpdateCommands has to carry one over to the
    // other.
    EXPECT_FALSE(preview.Action(CmPreviewTwoPages)->isEnabled());
    preview.close();
  });
  ASSERT_TRUE(Command(CmPrintPreview));
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace monitor
