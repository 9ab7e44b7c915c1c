// The monitor's main window, started offscreen in a temporary home: its
// menus and their enabling, the fixed views opened and closed by their
// commands, the dated-log menus, the places and tool-bar styles kept in
// tvrtools.ini, the refresh timer, and the configuration applet.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTimer>

#include "guikit/dockable_bar.h"
#include "guikit/harbor.h"
#include "guikit/help_window.h"
#include "guikit/tool_settings.h"
#include "guikit/toolbar_gadgets.h"
#include "monitor/commands.h"
#include "monitor/led_gadget.h"
#include "monitor/list_views.h"
#include "monitor/log_view.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_test_support.h"
#include "monitor/register_views.h"
#include "platform/clock.h"

namespace monitor {
namespace {

using monitor_test::MonitorFixture;

// Adds what these tests share: a clock put back after each test, and helpers that name dated log
// files and read menus. LogName of DaysAgo(n) gives the file of the day n days back.
class MainWindowTest : public MonitorFixture {
 protected:
  // Runs after a failed assertion too. The clock and the list views are set through free
  // functions, not fixture members, so a test that changed them would pass them on to the next one
  // in the process.
  void TearDown() override {
    platform::ClearClock();
    MonitorFixture::TearDown();
    RemoveListViews();
  }
  std::vector<std::string> MenuTexts(QMenu* menu) {
    std::vector<std::string> texts;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) texts.push_back(a->text().toStdString());
    return texts;
  }
  // The local time `days` days before now, at 12:00.
  static platform::LocalTime DaysAgo(int days) {
    platform::LocalTime t = platform::ToLocalTime(platform::Now() - int64_t(days) * 86400);
    // Overwrites the time of day, so a result depends on the day alone; the timer test sets its
    // own hour on top.
    t.hour = 12;
    t.minute = t.second = 0;
    return t;
  }
  static std::string LogName(char prefix, const platform::LocalTime& t) {
    // One prefix, six digits and ".txt" make 11 characters, and 12 with the closing zero. For 's'
    // and 2 January 2000 the name is s000102.txt.
    char name[16];
    std::snprintf(name, sizeof name, "%c%02d%02d%02d.txt", prefix, t.year % 100, t.month, t.day);
    return name;
  }
};

// As the program starts (its views registered): every view can be opened,
// and what works on an open view waits for one.
TEST_F(MainWindowTest, StartsWithDefaultsAndOnlyTheCommandsOfAnOpenViewDisabled) {
  // Comes before Start, as the enabled commands checked below include views other than the three
  // logs.
  RegisterMonitorViews();
  TMonitorFrame* frame = Start();
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("TAVRIN Systemmonitor"));
  EXPECT_EQ(Client()->TimerId(), 0);
  EXPECT_EQ(Client()->BufferKB(), 12);
  EXPECT_EQ(frame->ToolbarStyle(), 2);
  for (int id : {CmPrint, CmPrintSetup, CmSaveAs, CmCopy, CmFind, CmFindNext, CmClose})
    EXPECT_FALSE(Enabled(id)) << id;
  for (int id : {CmSmtpLogView, CmPop3LogView, CmImap4LogView, CmOutgoingView, CmStatisticView, CmDialUpView,
                 CmUpdate, CmConfiguration, CmSettings, CmExit})
    EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_TRUE(Checked(CmToolbarIcons));
  EXPECT_FALSE(Checked(CmToolbarIconText));
  // Menu hints of the status bar.
  EXPECT_EQ(frame->Action(CmUpdate)->statusTip(), QString());
  EXPECT_EQ(frame->Action(CmExit)->statusTip(), QStringLiteral("Quits Tvrmon and prompts to save the documents"));
  EXPECT_EQ(frame->Action(CmCascade)->statusTip(), QStringLiteral("Cascades open windows"));
  EXPECT_EQ(MenuTexts(frame->LogMenu(0)), std::vector<std::string>{"<No log available>"});
}

TEST_F(MainWindowTest, AViewCommandOpensAndClosesItsView) {
  Start();
  ASSERT_TRUE(Command(CmSmtpLogView));
  TMonitorMDIChild* view = Client()->FixedView(CmSmtpLogView);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Title(), "Current SMTP Log");
  EXPECT_TRUE(Checked(CmSmtpLogView));
  EXPECT_TRUE(Enabled(CmSaveAs));
  // The command is a toggle: given again it closes the view. In the loop below, a view left open
  // by one round would thus be closed by the next round's command.
  ASSERT_TRUE(Command(CmSmtpLogView));
  EXPECT_EQ(Client()->FixedView(CmSmtpLogView), nullptr);
  EXPECT_FALSE(Checked(CmSmtpLogView));
  EXPECT_TRUE(Client()->subWindowList().isEmpty());

  // Closed through its own close box, or with Close All: the next command
  // opens it again.
  for (int closer : {0, int(CmCloseAll), int(CmClose)}) {
    SCOPED_TRACE(closer);
    ASSERT_TRUE(Command(CmPop3LogView));
    ASSERT_NE(Client()->FixedView(CmPop3LogView), nullptr);
    // 0 is no command id here; it picks the view's own close().
    if (closer == 0)
      Client()->FixedView(CmPop3LogView)->close();
    else
      ASSERT_TRUE(Command(closer));
    Settle();
    EXPECT_EQ(Client()->FixedView(CmPop3LogView), nullptr);
    EXPECT_FALSE(Checked(CmPop3LogView));
  }
}

TEST_F(MainWindowTest, PlacesOfTheMainWindowAndTheViewsAreKept) {
  // `stored` is x, y, width, height and a show state. By the expected values 0 hides the window, 7
  // minimises it, and 3 and 5 show it at its place; with two numbers alone the size is 800 by 560.
  struct Case {
    const char* stored;
    QRect rect;
    bool visible;
    bool minimized;
  };
  const Case cases[] = {
      {"10 20 600 400 3", QRect(10, 20, 600, 400), true, false},
      {"10 20 600 400 5", QRect(10, 20, 600, 400), true, false},
      {"10 20 600 400 0", QRect(10, 20, 600, 400), false, false},
      {"10 20 600 400 7", QRect(10, 20, 600, 400), true, true},
      {"30 40", QRect(30, 40, 800, 560), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Stored while no monitor runs: the frame writes its own place at exit, and Start reads this
    // one.
    ASSERT_TRUE(WriteMonitorString("MainWindow", c.stored));
    TMonitorFrame* frame = Start();
    EXPECT_EQ(frame->isVisible(), c.visible);
    EXPECT_EQ(frame->isMinimized(), c.minimized);
    // A stored 3 does not maximise the main window, although it is written for a maximised one.
    EXPECT_FALSE(frame->isMaximized());
    const QRect r = c.minimized ? frame->normalGeometry() : frame->geometry();
    EXPECT_EQ(r.topLeft(), c.rect.topLeft());
    EXPECT_EQ(r.size(), c.rect.size());
    app_.reset();
  }

  // Written at exit: the frame's place, 3 when maximised; each view's under
  // its title, and read again when the view opens.
  ASSERT_TRUE(WriteMonitorString("MainWindow", "15 25 700 500 5"));
  TMonitorFrame* frame = Start();
  ASSERT_TRUE(Command(CmSmtpLogView));
  TMonitorMDIChild* view = Client()->FixedView(CmSmtpLogView);
  view->setGeometry(12, 14, 320, 200);
  ASSERT_TRUE(Command(CmImap4LogView));
  Client()->FixedView(CmImap4LogView)->setGeometry(40, 50, 300, 180);
  // Maximised after its place is set, so the stored entry must hold 40 50 300 180, the place to
  // return to, with state 3, and not the enlarged size.
  Client()->FixedView(CmImap4LogView)->showMaximized();
  Settle();
  frame->close();
  Settle();
  EXPECT_EQ(GetMonitorString("MainWindow"), "15 25 700 500 5");
  EXPECT_EQ(GetMonitorString("Current SMTP Log"), "12 14 320 200 5");
  EXPECT_EQ(GetMonitorString("Current IMAP4 Log"), "40 50 300 180 3");
  app_.reset();

  Start();
  // Opens the view, which a restart does not do by itself: being a toggle, the command would
  // otherwise have closed it.
  ASSERT_TRUE(Command(CmSmtpLogView));
  EXPECT_EQ(Client()->FixedView(CmSmtpLogView)->geometry(), QRect(12, 14, 320, 200));
  // A view opened while the active one is maximised opens maximised.
  Client()->FixedView(CmSmtpLogView)->showMaximized();
  ASSERT_TRUE(Command(CmPop3LogView));
  EXPECT_TRUE(Client()->FixedView(CmPop3LogView)->isMaximized());
}

TEST_F(MainWindowTest, NewViewsOpenCascadedInsideTheVisibleArea) {
  // A kept place the area has become too small for is moved back into it.
  ASSERT_TRUE(WriteMonitorString("Current IMAP4 Log", "900 700 320 200 5"));
  TMonitorFrame* frame = Start();
  const QRect visible = Client()->viewport()->rect();
  std::vector<QPoint> corners;
  for (int command : {CmSmtpLogView, CmPop3LogView, CmImap4LogView}) {
    SCOPED_TRACE(command);
    ASSERT_TRUE(Command(command));
    Settle();
    TMonitorMDIChild* view = Client()->FixedView(command);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(visible.contains(view->geometry())) << view->geometry().x() << "," << view->geometry().y();
    corners.push_back(view->geometry().topLeft());
  }
  // Without kept places: each below and right of the one before, so that
  // every title bar shows.
  EXPECT_EQ(corners[0], QPoint(0, 0));
  // corners[2] is not compared: its view has a kept place, which the cascade does not decide.
  EXPECT_GT(corners[1].y(), corners[0].y());
  EXPECT_GT(corners[1].x(), corners[0].x());
  EXPECT_TRUE(guikit::SaveScreenshot(frame, "monitor_views_cascaded"));
}

TEST_F(MainWindowTest, ToolbarStylesAndTheirChecks) {
  // `stored` is what the command must write to the settings and `style` what frame and button must
  // then report; `glyph` is the bitmap's height, 16 for small icons and 20 for the other three.
  struct Case {
    int command;
    const char* stored;
    int style;
    int glyph;
    const char* shot;
  };
  const Case cases[] = {
      {CmToolbarIconText, "4", 4, 20, "monitor_toolbar_icon_text"},
      {CmToolbarIcons, "2", 2, 20, "monitor_toolbar_icons"},
      {CmToolbarText, "3", 3, 20, "monitor_toolbar_text"},
      {CmToolbarSmallIcons, "1", 1, 16, "monitor_toolbar_small_icons"},
  };
  for (char prefix : {'s', 'p'}) {
    std::string log;
    // 10 + i runs from 10 to 49, which keeps the seconds at two digits without padding.
    for (int i = 0; i < 40; ++i)
      log += "12:00:" + std::to_string(10 + i) + " [" + prefix + "] 127.0.0.1 <-- line " + std::to_string(i) + "\r\n";
    tavrin_test::WriteTestFile(home_ / ("log/" + LogName(prefix, DaysAgo(0))), log);
  }
  TMonitorFrame* frame = Start();
  ASSERT_TRUE(Command(CmSmtpLogView));
  ASSERT_TRUE(Command(CmPop3LogView));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    ASSERT_TRUE(Command(c.command));
    EXPECT_EQ(GetMonitorString("ToolbarStyle"), c.stored);
    EXPECT_EQ(frame->ToolbarStyle(), c.style);
    EXPECT_EQ(frame->ToolbarBitmap()->height(), c.glyph);
    auto* first = dynamic_cast<guikit::AButtonGadget*>(frame->ToolBar()->FirstGadget());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetButtonStyle(), c.style);
    EXPECT_EQ(first->GetButtonText(), "Save as..");
    // The styles exclude one another: of the four items the one just chosen is checked and the
    // other three are not.
    for (const Case& o : cases) EXPECT_EQ(Checked(o.command), o.command == c.command) << o.stored;
    // An open view's button shows pressed.
    ASSERT_TRUE(Command(CmTileVertical));
    Settle();
    EXPECT_TRUE(guikit::SaveScreenshot(frame, c.shot));
  }
  app_.reset();

  // Read at start: 0 or less count as 2; above 4 no item is checked.
  for (const char* stored : {"0", "-3", "9"}) {
    SCOPED_TRACE(stored);
    ASSERT_TRUE(WriteMonitorString("ToolbarStyle", stored));
    Start();
    EXPECT_EQ(Frame()->ToolbarBitmap()->height(), 20);
    // The std::string makes != compare text; two char pointers would compare addresses.
    EXPECT_EQ(Checked(CmToolbarIcons), std::string(stored) != "9");
    app_.reset();
  }
}

TEST_F(MainWindowTest, DatedLogMenusFromTheLogFolder) {
  const platform::LocalTime today = DaysAgo(0), yesterday = DaysAgo(1), older = DaysAgo(40);
  // Each file holds its own name, so the text shown later proves which file an item opened.
  for (const platform::LocalTime* t : {&today, &yesterday, &older})
    tavrin_test::WriteTestFile(home_ / ("log/" + LogName('s', *t)), "SMTP of " + LogName('s', *t) + "\r\n");
  tavrin_test::WriteTestFile(home_ / ("log/" + LogName('i', older)), "IMAP4\r\n");
  tavrin_test::WriteTestFile(home_ / "log/notes.txt", "not a log\r\n");
  TMonitorFrame* frame = Start();

  // Today's file has no item; the POP3 menu keeps its "<No log available>".
  std::vector<std::string> smtp = MenuTexts(frame->LogMenu(0));
  ASSERT_EQ(smtp.size(), 2u);
  EXPECT_EQ(MenuTexts(frame->LogMenu(1)), std::vector<std::string>{"<No log available>"});
  ASSERT_EQ(MenuTexts(frame->LogMenu(2)).size(), 1u);
  for (QAction* a : frame->LogMenu(0)->actions()) {
    // Each item carries its command id as a property, and DatedLogPath turns the id back into the
    // file's path.
    const int id = a->property("command").toInt();
    ASSERT_TRUE(IsDatedLogCommand(id));
    EXPECT_TRUE(Enabled(id));
    std::string path, title;
    ASSERT_TRUE(Client()->DatedLogPath(id, path, title));
    ASSERT_TRUE(Command(id));
    auto* view = qobject_cast<TLogMDIChild*>(Client()->ActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->Title(), "SMTP Log at " + a->text().toStdString());
    // The text comes from a worker thread, so the check waits for the pass to end. The last 11
    // characters of the path are the file name, which the file's text repeats.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Busy(); }, 60000));
    EXPECT_EQ(view->Log()->Tail().Text(), "SMTP of " + path.substr(path.size() - 11) + "\r\n");
  }
  // The label of the older log names its day.
  char label[64];
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Weekdays count from 0 for Sunday, months from 1, hence the minus one. 2 January 2000 gives
  // "Sun, 2. Jan 2000".
  std::snprintf(label, sizeof label, "%s, %d. %s %d", kDays[platform::ToLocalTime(platform::FromLocalTime(older)).weekday],
                older.day, kMonths[older.month - 1], older.year);
  // Either place will do, so the test does not depend on the order of the items.
  EXPECT_TRUE(smtp[0] == label || smtp[1] == label) << label;
}

class OdbcLogWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    // Set ahead of the base set-up, so that whatever it prepares already has the flag.
    flags_ = SysFlagOdbcLog;
    MainWindowTest::SetUp();
  }
};

TEST_F(OdbcLogWindowTest, TheLogCommandsAreDisabledWhileTheLogIsKeptInOdbc) {
  tavrin_test::WriteTestFile(home_ / ("log/" + LogName('s', DaysAgo(3))), "old\r\n");
  TMonitorFrame* frame = Start();
  for (int id : {CmSmtpLogView, CmPop3LogView, CmImap4LogView}) EXPECT_FALSE(Enabled(id)) << id;
  // value(0) gives null for an empty menu, where at(0) would be out of range; the next line then
  // stops the test.
  QAction* dated = frame->LogMenu(0)->actions().value(0);
  ASSERT_NE(dated, nullptr);
  EXPECT_TRUE(IsDatedLogCommand(dated->property("command").toInt()));
  EXPECT_FALSE(Enabled(dated->property("command").toInt()));
  for (int id : {CmUpdate, CmSettings, CmConfiguration}) EXPECT_TRUE(Enabled(id)) << id;
}

TEST_F(MainWindowTest, TheTimerRefreshesAndRebuildsTheMenusAtTheFullHour) {
  ASSERT_TRUE(WriteMonitorString("Interval", "10"));
  TMonitorFrame* frame = Start();
  EXPECT_EQ(Client()->TimerId(), kRefreshTimerId);
  // Interval is in seconds, the timer's in milliseconds: 10 becomes 10000.
  EXPECT_EQ(Client()->TimerInterval(), 10000);

  // A dated log appears; ticks outside minute 0 leave the menu alone, the
  // six ticks of minute 0 rebuild it.
  tavrin_test::WriteTestFile(home_ / ("log/" + LogName('p', DaysAgo(2))), "pop\r\n");
  platform::LocalTime t = DaysAgo(0);
  t.hour = 13;
  t.minute = 59;
  t.second = 50;
  platform::SetClock(platform::FromLocalTime(t));
  // Calls the handler directly at 13:59:50. The new file is there already, yet the menu must keep
  // its placeholder.
  Client()->EvTimer();
  EXPECT_EQ(MenuTexts(frame->LogMenu(1)), std::vector<std::string>{"<No log available>"});
  for (int tick = 0; tick < 6; ++tick) {
    // The six ticks fall on 14:00:00, :10, :20, :30, :40 and :50, all within minute 0.
    platform::AdvanceClock(10);
    Client()->EvTimer();
    EXPECT_EQ(MenuTexts(frame->LogMenu(1)).size(), 1u);
    // The placeholder also makes a menu of one item, so the text tells the two apart.
    EXPECT_NE(MenuTexts(frame->LogMenu(1))[0], "<No log available>");
  }
  // The lamp is off again after each refresh.
  EXPECT_FALSE(frame->Lamp()->Lit());
}

TEST_F(MainWindowTest, AMissingAppletIsReportedAndTheMonitorGoesOn) {
  SetAppletPath(home_ / "tavrin.cpl");
  Start();
  ASSERT_TRUE(Command(CmConfiguration));
  // Put back before the assertions that follow, which could end the test and leave the path set
  // for others.
  SetAppletPath("");
  ASSERT_EQ(tools_.boxes().shown.size(), 1u);
  EXPECT_EQ(tools_.boxes().shown[0].text, "Unable to load module tavrin.cpl");
  ASSERT_TRUE(Command(CmSmtpLogView));
  EXPECT_NE(Client()->FixedView(CmSmtpLogView), nullptr);
}

TEST_F(MainWindowTest, HelpFromTheMenuIsClosedAtExitHelpFromF1StaysOpen) {
  for (bool fromMenu : {false, true}) {
    SCOPED_TRACE(fromMenu);
    // Clears the record of the round before, so that the counts below start from zero.
    tools_.launcher().help.clear();
    TMonitorFrame* frame = Start();
    if (fromMenu) {
      ASSERT_TRUE(Command(CmHelpContents));
    } else {
      QTest::keyClick(frame, Qt::Key_F1);
    }
    ASSERT_EQ(tools_.launcher().help.size(), 1u);
    EXPECT_EQ(tools_.launcher().help[0].file, guikit::HelpPath("monitor.html"));
    EXPECT_EQ(tools_.launcher().help[0].command, guikit::HelpCommand::Contents);
    EXPECT_EQ(frame->HelpUsed(), fromMenu);
    frame->close();
    // Closing adds a second entry, Quit, after the menu's help; after F1 the record keeps its
    // single entry.
    ASSERT_EQ(tools_.launcher().help.size(), fromMenu ? 2u : 1u);
    if (fromMenu) {
      EXPECT_EQ(tools_.launcher().help[1].command, guikit::HelpCommand::Quit);
    }
    app_.reset();
  }
}

TEST_F(MainWindowTest, TheWindowMenuListsTheOpenViews) {
  TMonitorFrame* frame = Start();
  ASSERT_TRUE(Command(CmSmtpLogView));
  ASSERT_TRUE(Command(CmImap4LogView));
  // The test emits the signal by hand, since the menu is not popped up; the entries are read after
  // it.
  emit frame->WindowMenu()->aboutToShow();
  std::vector<std::string> texts = MenuTexts(frame->WindowMenu());
  ASSERT_EQ(texts.size(), 7u);
  EXPECT_EQ(texts[5], "&1 Current SMTP Log");
  EXPECT_EQ(texts[6], "&2 Current IMAP4 Log");
  // Choosing an entry activates its view.
  QAction* first = frame->WindowMenu()->actions().value(6);
  // Index 6 in actions() is texts[5], as actions() includes a separator. The IMAP4 view was opened
  // last, so activating the SMTP view is a real change.
  ASSERT_NE(first, nullptr);
  first->trigger();
  Settle();
  EXPECT_EQ(Client()->ActiveView(), Client()->FixedView(CmSmtpLogView));
  for (int id : {CmCascade, CmTileHorizontal, CmArrangeIcons}) EXPECT_TRUE(Command(id)) << id;
}

}  // namespace
}  // namespace monitor
