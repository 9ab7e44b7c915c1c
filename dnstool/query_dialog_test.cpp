// dnslens's dialog driven offscreen against real name servers: dnsmasq for
// the grid and the dump, the scripted server for the referral trace.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOption>
#include <QTextDocument>
#include <QWheelEvent>
#include <QTest>
#include <cstdio>
#include <fstream>
#include <functional>
#include <set>

#include "dnstool/peer_test_support.h"
#include "dnstool/query_dialog.h"
#include "dnstool/record_format.h"
#include "dnstool/table.h"
#include "dnstool/table_list.h"
#include "guikit/control_id.h"
#include "guikit/test_services.h"
#include "guikit/tool_settings.h"
#include "platform/profile_file.h"

namespace dnstool {
namespace {

using guikit::FindControl;

void WriteIni(const std::string& text) {
  std::string path = guikit::ToolSettingsPath();
  std::string dir = path.substr(0, path.rfind('/'));
  std::string cmd = "mkdir -p '" + dir + "'";
  ASSERT_EQ(system(cmd.c_str()), 0);
  std::ofstream(path) << text;
}

std::string Ini(const std::string& section, const std::string& key) {
  return guikit::GetToolString(section, key, "<none>");
}

struct Dialog {
  QMainWindow frame;
  dnslensTDLGClient* dlg;
  // `waitMs`: how long a lookup waits for its answer. A server that answers
  // gets the tool's own wait, however slow a loaded machine makes it; only
  // a dialog that asks a silent server waits briefly, as the lapse is what
  // it shows.
  explicit Dialog(bool hexMode, const std::string& resolvConf = "/nonexistent", int waitMs = kQueryWaitMs) {
    DnsLensOptions o;
    o.hexMode = hexMode;
    o.facts.resolvConf = resolvConf;
    o.facts.hosts = "/nonexistent";
    o.facts.hostName = "tester";
    o.query.waitMs = waitMs;
    dlg = new dnslensTDLGClient(&frame, o);
    frame.setCentralWidget(dlg);
    frame.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&frame));
  }
  QComboBox* server() { return FindControl<QComboBox>(dlg, IDC_DNS_SERVER); }
  QLineEdit* query() { return FindControl<QLineEdit>(dlg, IDC_DNS_QUERY); }
  QComboBox* type() { return FindControl<QComboBox>(dlg, IDC_DNS_TYPE); }
  QCheckBox* hex() { return FindControl<QCheckBox>(dlg, IDC_DNS_HEX); }
  QPlainTextEdit* text() { return FindControl<QPlainTextEdit>(dlg, IDC_DNS_TEXT); }
  QPushButton* lookup() { return FindControl<QPushButton>(dlg, IDC_DNS_LOOKUP); }
  QPushButton* copy() { return FindControl<QPushButton>(dlg, IDC_DNS_COPY); }
  std::string status() { return FindControl<QLabel>(dlg, IDC_DNS_STATUS)->text().toStdString(); }
  std::vector<std::string> servers() {
    std::vector<std::string> out;
    for (int i = 0; i < server()->count(); ++i) out.push_back(server()->itemText(i).toStdString());
    return out;
  }
  void Ask(const std::string& srv, const std::string& name, int typeIndex) {
    server()->setEditText(QString::fromStdString(srv));
    query()->setText(QString::fromStdString(name));
    type()->setCurrentIndex(typeIndex);
    ASSERT_TRUE(lookup()->isEnabled());
    QTest::mouseClick(lookup(), Qt::LeftButton);
  }
};

TEST(DnsLensStart, HexModeFromTheFirstArgumentOnly) {
  struct Case {
    std::vector<const char*> args;
    bool hex;
  };
  const Case cases[] = {{{"dnslens"}, false},
                        {{"dnslens", "-HEXMODE"}, true},
                        {{"dnslens", "-hexMode"}, true},
                        {{"dnslens", "x", "-HEXMODE"}, false}};
  for (const Case& c : cases) {
    std::vector<char*> argv;
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    EXPECT_EQ(HexModeFromArgs(static_cast<int>(argv.size()), argv.data()), c.hex) << c.args.back();
  }
  Dialog plain(false), hex(true);
  EXPECT_EQ(plain.type()->count(), 18);
  EXPECT_FALSE(plain.hex()->isVisible());
  ASSERT_EQ(hex.type()->count(), 19);
  EXPECT_EQ(hex.type()->itemText(18).toStdString(), "Mail exchange (MX) recursive");
  EXPECT_TRUE(hex.hex()->isVisible());
}

TEST(DnsLensStart, SettingsAndTheDefaultNameServer) {
  WriteIni("[DNSOptions]\nQueryType=18\nNameServer=\nQuery=zone.test\n[NameServers]\nNS0=ns-a\nNS1=ns-b\nNS3=ns-d\n");
  char resolv[] = "/tmp/tavrin-dnslens-resolv-XXXXXX";
  int fd = mkstemp(resolv);
  ASSERT_GE(fd, 0);
  close(fd);
  std::ofstream(resolv) << "nameserver 192.0.2.53\nnameserver 192.0.2.54\n";
  {
    // A recursive entry stored by a hex-mode run selects nothing here; Lookup
    // stays off, though a query is restored, until a type is picked.
    Dialog d(false, resolv);
    EXPECT_EQ(d.type()->currentIndex(), -1);
    EXPECT_EQ(d.query()->text().toStdString(), "zone.test");
    EXPECT_FALSE(d.lookup()->isEnabled());
    EXPECT_FALSE(d.copy()->isEnabled());
    EXPECT_EQ(d.servers(), (std::vector<std::string>{"ns-a", "ns-b", "192.0.2.53"}));
    EXPECT_EQ(d.server()->currentText().toStdString(), "192.0.2.53");
    d.type()->setCurrentIndex(1);
    EXPECT_TRUE(d.lookup()->isEnabled());
    d.query()->clear();
    EXPECT_FALSE(d.lookup()->isEnabled());
  }
  {
    // In hex mode the stored entry is the recursive one: the text pane shows,
    // and the remembered query can be looked up again at once.
    Dialog d(true, resolv);
    EXPECT_EQ(d.type()->currentIndex(), kRecursiveEntry);
    EXPECT_TRUE(d.text()->isVisible());
    EXPECT_FALSE(d.dlg->Grid()->isVisible());
    EXPECT_TRUE(d.lookup()->isEnabled());
  }
  std::remove(resolv);
}

TEST(DnsLensStart, EveryLabelIsShownWholeBesideItsField) {
  Dialog d(false);
  struct {
    const char* label;
    QWidget* field;
  } rows[] = {{"Nameserver:", d.server()}, {"Query:", d.query()}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    QLabel* label = nullptr;
    for (QLabel* l : d.dlg->findChildren<QLabel*>())
      if (l->text() == QLatin1String(row.label)) label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(label->text()));
    EXPECT_LT(label->geometry().right(), row.field->geometry().left());
  }
  guikit::SaveScreenshot(&d.frame, "dnslens_labels");
}

TEST(DnsLensStart, TheFrameGrowsButNeverShrinksBelowTheDialog) {
  Dialog d(false);
  QSize designed = d.dlg->DesignedSize();
  EXPECT_EQ(d.dlg->minimumSize(), designed);
  int queryWidth = d.query()->width();
  QSize grid = d.dlg->Grid()->size();
  int lookupGap = d.dlg->width() - d.lookup()->geometry().right();
  int lookupTop = d.lookup()->y();
  d.frame.resize(d.frame.size() + QSize(200, 100));
  QApplication::processEvents();
  EXPECT_EQ(d.query()->width(), queryWidth + 200);
  EXPECT_EQ(d.dlg->Grid()->size(), grid + QSize(200, 100));
  EXPECT_EQ(d.dlg->width() - d.lookup()->geometry().right(), lookupGap);
  EXPECT_EQ(d.lookup()->y(), lookupTop + 100);
  d.frame.resize(10, 10);
  QApplication::processEvents();
  EXPECT_GE(d.dlg->width(), designed.width());
  EXPECT_GE(d.dlg->height(), designed.height());
}

// No cell is cut: a cell wraps between words, and each word (a host name
// has no blank to wrap at) fits its column's text area.
void ExpectNoWordCut(TTable* grid) {
  const QFontMetrics cellFont(grid->font());
  for (int row = 0; row < grid->GetRowCount(); ++row)
    for (int i = 0; i < grid->GetColumnCount(); ++i)
      for (const QString& word : QString::fromStdString(*grid->GetCell(row, grid->GetColumnDataIndex(i), 1024))
                                     .split(QLatin1Char(' '), Qt::SkipEmptyParts))
        EXPECT_LE(cellFont.horizontalAdvance(word), grid->GetColumnWidth(i) - 4)
            << word.toStdString() << " in " << grid->GetColumnTitle(i);
}

class DnsLensLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    zone_ = new dnstool_test::ZoneServer;
    scripted_ = new dnstool_test::ScriptedNameServers;
    error_ = new std::string;
    if (zone_->Start(*error_)) scripted_->Start(*error_);
  }
  static void TearDownTestSuite() {
    delete zone_;
    delete scripted_;
    delete error_;
  }
  void SetUp() override {
    ASSERT_FALSE(zone_->address().empty()) << *error_;
    ASSERT_FALSE((*scripted_)["root"].empty()) << *error_;
    std::remove(guikit::ToolSettingsPath().c_str());
  }
  static dnstool_test::ZoneServer* zone_;
  static dnstool_test::ScriptedNameServers* scripted_;
  static std::string* error_;
};
dnstool_test::ZoneServer* DnsLensLookup::zone_ = nullptr;
dnstool_test::ScriptedNameServers* DnsLensLookup::scripted_ = nullptr;
std::string* DnsLensLookup::error_ = nullptr;

TEST_F(DnsLensLookup, RecordsInTheGridAndTheServerList) {
  WriteIni("[NameServers]\nNS0=ns-a\nNS1=ns-b\n");
  Dialog d(false);
  const std::string ns = zone_->address();
  d.Ask(ns, "zone.test", 13);  // Mail exchange (MX)
  EXPECT_EQ(d.status(), "  2 Records received");
  TTable* grid = d.dlg->Grid();
  ASSERT_EQ(grid->GetRowCount(), 2);
  EXPECT_TRUE(grid->isVisible());
  EXPECT_FALSE(d.text()->isVisible());
  EXPECT_EQ(grid->GetColumnTitle(4), "Record");
  EXPECT_TRUE(d.copy()->isEnabled());
  guikit::SaveScreenshot(&d.frame, "dnslens_grid");
  // Every title fits its column, and the columns end left of the rows'
  // scroll bar.
  int right = 0;
  for (int i = 0; i < grid->GetColumnCount(); ++i) {
    QFont bold = grid->font();
    bold.setBold(true);
    const int wanted = QFontMetrics(bold).horizontalAdvance(QString::fromStdString(grid->GetColumnTitle(i))) + 9;
    EXPECT_GE(grid->GetColumnWidth(i), wanted) << grid->GetColumnTitle(i);
    right += grid->GetColumnWidth(i);
  }
  EXPECT_LE(right, grid->AvailableWidth());
  ExpectNoWordCut(grid);
  QTest::mouseClick(d.copy(), Qt::LeftButton);
  QString copied = QApplication::clipboard()->text();
  EXPECT_EQ(copied.count(QStringLiteral("\r\n")), 2);
  EXPECT_TRUE(copied.startsWith(QStringLiteral("zone.test\t"))) << copied.toStdString();
  // The settings: the fields, and the new server at the top of the list.
  EXPECT_EQ(Ini("DNSOptions", "QueryType"), "13");
  EXPECT_EQ(Ini("DNSOptions", "NameServer"), ns);
  EXPECT_EQ(Ini("DNSOptions", "Query"), "zone.test");
  EXPECT_EQ(d.servers(), (std::vector<std::string>{ns, "ns-a", "ns-b"}));
  EXPECT_EQ(Ini("NameServers", "NS0"), ns);
  EXPECT_EQ(Ini("NameServers", "NS2"), "ns-b");
  // A listed server in another case keeps the order; a host that does not
  // resolve is the status line's "cannot find".
  d.Ask("NS-B", "zone.test", 13);
  EXPECT_EQ(d.status(), "  Cannot find nameserver !!!");
  EXPECT_EQ(grid->GetRowCount(), 0);
  EXPECT_FALSE(d.copy()->isEnabled());
  EXPECT_EQ(d.servers(), (std::vector<std::string>{ns, "ns-a", "ns-b"}));
  EXPECT_EQ(Ini("NameServers", "NS1"), "ns-a");
  EXPECT_EQ(Ini("NameServers", "NS3"), "<none>");
  // One record; nothing found.
  d.Ask(ns, "www.zone.test", 1);
  EXPECT_EQ(d.status(), "  1 Record received");
  d.Ask(ns, "nothing.zone.test", 16);
  EXPECT_EQ(d.status(), "  No records found");
}

// Names far longer than the grid's share for them at the dialog's own size,
// in both modes: each column widens to its longest name and the rest
// scrolls, so no name is cut short without a sign.
TEST_F(DnsLensLookup, LongNamesAreShownWholeAtTheDefaultSize) {
  for (bool hexMode : {false, true}) {
    SCOPED_TRACE(hexMode ? "hex mode" : "plain");
    Dialog d(hexMode);
    d.Ask(zone_->address(), "mail.backup-exchangers.zone.test", 13);  // Mail exchange (MX)
    EXPECT_EQ(d.status(), "  2 Records received");
    TTable* grid = d.dlg->Grid();
    ASSERT_EQ(grid->GetRowCount(), 2);
    ASSERT_TRUE(grid->isVisible());
    EXPECT_EQ(d.dlg->size(), d.dlg->DesignedSize());
    std::set<std::string> records;
    for (int row = 0; row < 2; ++row) records.insert(*grid->GetCell(row, 4, 1024));
    EXPECT_EQ(records, (std::set<std::string>{"mx2.backup.far-away-exchanger.zone.test",
                                               "mx3.second-backup.exchangers.zone.test"}));
    ExpectNoWordCut(grid);
    // What the grid cannot show at once is reached with its scroll bar.
    int total = 0;
    for (int i = 0; i < grid->GetColumnCount(); ++i) total += grid->GetColumnWidth(i);
    EXPECT_EQ(grid->HorizontalBar()->isVisible(), total > grid->AvailableWidth());
    guikit::SaveScreenshot(&d.frame, hexMode ? "dnslens_long_names_hexmode" : "dnslens_long_names");
  }
}

// A click of the mouse on a part of a scroll bar (an arrow, the trough
// beyond the thumb), as a user makes it; none when the bar shows no such
// part (the thumb fills the trough).
void ClickBar(QScrollBar* bar, QStyle::SubControl part) {
  QStyleOptionSlider o;
  o.initFrom(bar);
  o.orientation = bar->orientation();
  o.minimum = bar->minimum();
  o.maximum = bar->maximum();
  o.sliderPosition = bar->sliderPosition();
  o.sliderValue = bar->value();
  o.singleStep = bar->singleStep();
  o.pageStep = bar->pageStep();
  o.upsideDown = bar->invertedAppearance();
  const QRect r = bar->style()->subControlRect(QStyle::CC_ScrollBar, &o, part, bar);
  if (!r.isEmpty()) QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, r.center());  // no trough: no click
}

// A key as the user types it, to whatever has the focus.
void KeyToFocus(Qt::Key key) {
  ASSERT_NE(QApplication::focusWidget(), nullptr);
  QTest::keyClick(QApplication::focusWidget(), key);
}

// A TXT record at the dialog's own size wraps in the narrow Record column
// into a row taller than the grid: the scroll bar's arrows and trough
// (clicked, or their steps), Page Down and Page Up on the grid and the
// wheel bring every line of it into view, and the grid never scrolls past
// it into emptiness.
TEST_F(DnsLensLookup, ARowTallerThanTheGridIsScrolledThrough) {
  Dialog d(false);
  d.Ask(zone_->address(), "long.zone.test", 16);  // Text entries(TXT)
  EXPECT_EQ(d.status(), "  1 Record received");
  TTable* grid = d.dlg->Grid();
  ASSERT_EQ(grid->GetRowCount(), 1);
  EXPECT_EQ(*grid->GetCell(0, 4, 1024), dnstool_test::ZoneServer::kLongText);
  TTableListBox* list = grid->MainList();
  ASSERT_GT(grid->RowHeight(0), list->height());  // the case at hand
  auto* bar = list->findChild<QScrollBar*>();
  ASSERT_NE(bar, nullptr);
  // The row's end: its last line is on the grid's last line.
  auto atEnd = [&] {
    const QRect row = list->EntryRect(0);
    return list->TopIndex() == 0 && row.bottom() >= list->height() - 1 && row.bottom() < list->height();
  };
  struct {
    const char* how;
    std::function<void()> down, up;
  } ways[] = {
      {"arrow", [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepAdd); },
       [&] { bar->triggerAction(QAbstractSlider::SliderSingleStepSub); }},
      {"page", [&] { bar->triggerAction(QAbstractSlider::SliderPageStepAdd); },
       [&] { bar->triggerAction(QAbstractSlider::SliderPageStepSub); }},
      {"arrow clicked", [&] { ClickBar(bar, QStyle::SC_ScrollBarAddLine); },
       [&] { ClickBar(bar, QStyle::SC_ScrollBarSubLine); }},
      {"trough clicked", [&] { ClickBar(bar, QStyle::SC_ScrollBarAddPage); },
       [&] { ClickBar(bar, QStyle::SC_ScrollBarSubPage); }},
      {"page keys",
       [&] {
         grid->setFocus();
         KeyToFocus(Qt::Key_PageDown);
       },
       [&] {
         grid->setFocus();
         KeyToFocus(Qt::Key_PageUp);
       }},
      {"wheel",
       [&] {
         QWheelEvent e(QPointF(10, 10), list->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -40), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(list, &e);
       },
       [&] {
         QWheelEvent e(QPointF(10, 10), list->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, 40), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
         QApplication::sendEvent(list, &e);
       }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    std::set<int> tops;  // the row's top at each step: every line is shown on the way
    for (int step = 0; step < 50 && !atEnd(); ++step) {
      way.down();
      ASSERT_EQ(list->TopIndex(), 0);
      tops.insert(list->EntryRect(0).top());
    }
    EXPECT_TRUE(atEnd()) << list->EntryRect(0).bottom() << " in " << list->height();
    for (int top : tops) EXPECT_LT(top, 0);
    if (std::string(way.how) == "arrow") guikit::SaveScreenshot(&d.frame, "dnslens_tall_row_end");
    if (std::string(way.how) == "trough clicked") {
      // The thumb stands at the end of the bar.
      EXPECT_EQ(bar->value(), bar->maximum());
      EXPECT_GT(bar->maximum(), bar->minimum());
      guikit::SaveScreenshot(&d.frame, "dnslens_tall_row_end_clicked");
    }
    // Further down there is nothing: the row's end stays in view.
    way.down();
    EXPECT_TRUE(atEnd());
    for (int step = 0; step < 50 && list->EntryRect(0).top() < 0; ++step) way.up();
    EXPECT_EQ(list->EntryRect(0).top(), 0);
  }
}

// Return in the fields presses Lookup, the default button; a remembered
// query and type are looked up again with Return alone.
TEST_F(DnsLensLookup, ReturnInTheFieldsRunsTheLookup) {
  {
    Dialog d(false);
    d.server()->setEditText(QString::fromStdString(zone_->address()));
    d.type()->setCurrentIndex(1);  // Host address (A)
    d.query()->setFocus();
    QTest::keyClicks(d.query(), QStringLiteral("www.zone.test"));
    QTest::keyClick(d.query(), Qt::Key_Return);
    EXPECT_EQ(d.status(), "  1 Record received");
    EXPECT_EQ(d.dlg->Grid()->GetRowCount(), 1);
    // Nothing to look up: Return does nothing.
    d.query()->clear();
    QTest::keyClick(d.query(), Qt::Key_Return);
    EXPECT_EQ(d.dlg->Grid()->GetRowCount(), 1);
  }
  Dialog again(false);
  EXPECT_EQ(again.query()->text().toStdString(), "www.zone.test");
  ASSERT_TRUE(again.lookup()->isEnabled());
  again.query()->setFocus();
  QTest::keyClick(again.query(), Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(again.status(), "  1 Record received");
  guikit::SaveScreenshot(&again.frame, "dnslens_return_lookup");
}

TEST_F(DnsLensLookup, HexBoxShowsTheDumpAndCopiesTheGrid) {
  Dialog d(true);
  d.hex()->setChecked(true);
  d.Ask(zone_->address(), "www.zone.test", 1);
  EXPECT_EQ(d.status(), "  1 Record received");
  EXPECT_TRUE(d.text()->isVisible());
  EXPECT_FALSE(d.dlg->Grid()->isVisible());
  EXPECT_EQ(d.dlg->Grid()->GetRowCount(), 1);
  EXPECT_FALSE(d.text()->toPlainText().isEmpty());
  // The hex bytes stand apart: every tab column is wider than a byte.
  const QFontMetrics dumpFont(d.text()->font());
  EXPECT_GE(d.text()->tabStopDistance(), dumpFont.horizontalAdvance(QStringLiteral("FFh")) + dumpFont.horizontalAdvance(QStringLiteral("  ")));
  // A whole row of the dump is in view, left of the scroll bar, in the
  // dialog as it opens.
  QApplication::processEvents();
  const qreal row = kDumpBytesPerRow * d.text()->tabStopDistance() + 2 * d.text()->document()->documentMargin();
  EXPECT_LE(row, d.text()->viewport()->width());
  EXPECT_FALSE(d.text()->horizontalScrollBar()->isVisible());
  EXPECT_GE(d.hex()->width(), d.hex()->sizeHint().width());
  guikit::SaveScreenshot(&d.frame, "dnslens_dump");
  QTest::mouseClick(d.copy(), Qt::LeftButton);
  EXPECT_TRUE(QApplication::clipboard()->text().startsWith(QStringLiteral("www.zone.test\t")));
  d.hex()->setChecked(false);
  EXPECT_TRUE(d.dlg->Grid()->isVisible());
}

TEST_F(DnsLensLookup, TheReferralTrace) {
  Dialog d(true);
  d.Ask((*scripted_)["root"], "mail.chain.test", kRecursiveEntry);
  EXPECT_EQ(d.status(), "  2 Records received");
  const std::string trace = "Contacting nameserver " + (*scripted_)["root"] + "\n" +  //
                            "\n\t-> Contacting nameserver " + (*scripted_)["tld"] + "\n" +
                            "\n\t\t-> Contacting nameserver " + (*scripted_)["leaf"] + "\n" +
                            "\t\t\t10\t   mx1.chain.test\n\t\t\t20\t   mx2.chain.test\n";
  EXPECT_EQ(d.text()->toPlainText().toStdString(), trace);
  guikit::SaveScreenshot(&d.frame, "dnslens_trace");
  QTest::mouseClick(d.copy(), Qt::LeftButton);
  EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("\t\t\t20\t   mx2.chain.test")));
  d.Ask((*scripted_)["loop1"], "mail.chain.test", kRecursiveEntry);
  EXPECT_EQ(d.status(), "  General error !!!");
  // A server that never answers: the trace finds nothing, a plain query
  // times out.
  Dialog quick(true, "/nonexistent", 500);
  quick.Ask((*scripted_)["silent"], "mail.chain.test", kRecursiveEntry);
  EXPECT_EQ(quick.status(), "  No records found");
  quick.Ask((*scripted_)["silent"], "host.test", 1);
  EXPECT_EQ(quick.status(), "  Connection timeout !!!");
}

}  // namespace
}  // namespace dnstool
