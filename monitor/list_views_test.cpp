// The queue, mailbox, statistics and dial-up views in the real main window,
// offscreen in a temporary home: what each shows, its commands and context
// menu, sorting by a column click, Save As, and the worker's busy flag.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <QStyle>
#include <QTest>
#include <filesystem>

#include "common/dialup.h"
#include "common/records.h"
#include "guikit/control_id.h"
#include "monitor/dialup_view.h"
#include "monitor/list_images.h"
#include "monitor/log_view.h"
#include "monitor/list_views.h"
#include "monitor/register_views.h"
#include "monitor/monitor_test_support.h"
#include "monitor/queue_view.h"
#include "monitor/save_file.h"
#include "monitor/stats_view.h"
#include "platform/ras.h"
#include "tests/support/sample_records.h"
#include "tests/support/source_tree.h"
#include "userdb/tvr_db.h"

namespace monitor {
namespace {

using tavrin_test::ReadTestFile;
using tavrin_test::WriteTestFile;

// Registers the views for each test and offers helpers to open a view, wait for its worker, write
// messages and users, and drive the menu and Save As. Messages and users are normally written
// before Start, so that the first pass finds them.
class ListViewsTest : public monitor_test::MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    RegisterMonitorViews();
  }
  void TearDown() override {
    // The hooks outlast a test and may capture its locals by reference, so they are cleared here
    // even when a failed assertion left the test early.
    RemoveListViews();
    SetContextMenuHook(nullptr);
    SetSaveFileChooser(nullptr);
    SetPassBlockHook(nullptr);
    MonitorFixture::TearDown();
  }
  template <class View>
  View* Open(int command) {
    // Null means that the command was refused or that the view is of another class; callers assert
    // on it before use. Otherwise the view is returned once its first pass is over.
    if (!Command(command)) return nullptr;
    auto* view = dynamic_cast<View*>(Client()->FixedView(command));
    if (view != nullptr) WaitIdle(view);
    return view;
  }
  static void WaitIdle(TMonitorMDIChild* view) {
    // Waiting must keep the event loop running, because a pass posts its result to this thread.
    // The minute is an upper bound, not a delay.
    EXPECT_TRUE(QTest::qWaitFor([view] { return !view->Busy(); }, 60000));
  }
  // Whether a cell shows whole: its text and the style's margins on both
  // sides fit the column.
  static bool ShowsWhole(TMonitorListView* view, size_t row, int column) {
    QTreeView* list = view->List();
    // The style's focus margin plus one pixel, on both sides: a margin of 2 gives 6 pixels in all.
    const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
    const QString text = QString::fromStdString(view->Table().CellText(row, column));
    return list->fontMetrics().horizontalAdvance(text) + margins <= list->header()->sectionSize(column);
  }
  // Users of a.test saved through the user database of the home's
  // configuration folder: alias (also the full name), mailbox, flags and
  // size limit (kB) each.
  struct MailboxUser {
    const char* alias;
    const char* mailbox;
    int32_t flags;
    int32_t limit;
  };
  void SaveUsers(const std::vector<MailboxUser>& users) {
    const std::string config = home_ / "config";
    std::filesystem::create_directories(config);
    // Works on a copy, so that the fixture's other settings survive when the path is changed.
    ServerSettingsBlock s = *GetServerSettings();
    s.ConfigPath = config;
    SetServerSettings(s);
    ASSERT_TRUE(SaveGlobalSettings());
    const int h = TVR_DB_InitDatabase(BackendFiles, config.c_str(), 0, false);
    // An ASSERT in a helper leaves only the helper; the test itself goes on.
    ASSERT_NE(h, 0);
    for (const MailboxUser& m : users) {
      USERSTRUCT u{};
      tavrin_test::SetText(u.Alias, m.alias);
      tavrin_test::SetText(u.Domain, "a.test");
      tavrin_test::SetText(u.Name, m.alias);
      tavrin_test::SetText(u.Mailbox, m.mailbox);
      u.Flags = m.flags;
      u.Limit = m.limit;
      EXPECT_GE(TVR_DB_SaveUser(h, &u), 0) << m.alias;
    }
    TVR_DB_CloseDatabase(nullptr);
  }
  // Joins the cells with bars, so that one comparison checks a whole row and its column order.
  static std::string Row(const TMonitorListView* view, size_t row) {
    std::string s;
    for (size_t c = 0; c < view->Columns().size(); ++c) {
      if (c > 0) s += "|";
      s += view->Table().CellText(row, static_cast<int>(c));
    }
    return s;
  }
  // Runs the view's context menu through the hook: takes its picture and
  // triggers the item `text` (empty: none).
  void RunMenu(TMonitorListView* view, const QString& text, const char* shot = nullptr) {
    // Set by the hook, to tell a menu that never came from one without the wanted item.
    bool shown = false;
    SetContextMenuHook([&](QMenu& menu) {
      shown = true;
      if (shot != nullptr) {
        menu.adjustSize();
        EXPECT_TRUE(guikit::SaveScreenshot(&menu, shot));
      }
      for (QAction* a : menu.actions()) {
        // Looks one level down: an entry with a submenu is replaced by that submenu's items, which
        // is how an item such as High is found.
        QList<QAction*> items = a->menu() != nullptr ? a->menu()->actions() : QList<QAction*>{a};
        for (QAction* item : items)
          if (item->text() == text) {
            // Checked first because triggering a disabled action does nothing, and the failure
            // would show up only later.
            EXPECT_TRUE(item->isEnabled()) << text.toStdString();
            item->trigger();
          }
      }
    });
    QWidget* area = view->List()->viewport();
    QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5), area->mapToGlobal(QPoint(5, 5)));
    // sendEvent returns after the event is handled, so the hook may refer to this function's
    // locals.
    QCoreApplication::sendEvent(area, &e);
    SetContextMenuHook(nullptr);
    EXPECT_TRUE(shown);
    Settle();
  }
  std::string SaveAs(TMonitorListView* view, const char* name) {
    const std::string path = home_ / name;
    SetSaveFileChooser([&](QWidget*, std::string& chosen) {
      chosen = path;
      return true;
    });
    // The command acts on the active window, and the view to be saved may not be the one opened
    // last.
    Client()->setActiveSubWindow(view);
    EXPECT_TRUE(Command(CmSaveAs));
    SetSaveFileChooser(nullptr);
    // The marker makes a file that was not written fail the comparison with a readable text.
    return std::filesystem::exists(path) ? ReadTestFile(path) : "(none)";
  }
  std::string Queue(const std::string& name) { return home_ / ("mail/forward/" + name); }
  void Put(const std::string& name, const std::string& to, const std::string& from = "ann@a.test") {
    WriteTestFile(Queue(name), "To: " + to + "\r\nFrom: " + from + "\r\nReceived: x\r\n\r\nHello " + to + "\r\n");
  }
};

TEST_F(ListViewsTest, TheQueueViewShowsItsFilesAndItsCommandsChangeThem) {
  // The names carry the state. In 2612150100001F.ou+ the first twelve digits are the label, 1F is
  // the retry count in hexadecimal (31), and the last character is the priority: + is High, - is
  // Low, and t is Normal. A $ marks a held file, which also reads as Normal.
  Put("2612150100001F.ou+", "bob@far.test|route-target@far.test");
  Put("26121501000200.out", "carol@far.test");
  Put("26121501000301.ou$", "dave@far.test");
  Put("26121501000400.ou-", "erin@far.test", "zed@a.test");
  Start();
  auto* view = Open<TMailboxMDIChild>(CmOutgoingView);
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->QueueMode());
  EXPECT_EQ(guikit::ControlId(view->List()), kListControlId);
  ASSERT_EQ(view->Table().size(), 4u);
  const std::string size = std::to_string(std::filesystem::file_size(Queue("2612150100001F.ou+")));
  // The recipient column shows the address after the bar. The date cell is taken from the view
  // itself, since it depends on when the test runs; its length is checked separately.
  EXPECT_EQ(Row(view, 0), "261215010000|ann@a.test|route-target@far.test|" + size + " Bytes|" +
                              view->Table().CellText(0, 4) + "|High|31");
  EXPECT_EQ(view->Table().CellText(0, 4).size(), 15u);  // "DD.MM.YY  hh:mm"
  EXPECT_EQ(view->Table().CellText(0, 5), "High");
  EXPECT_EQ(view->Table().CellText(0, 6), "31");
  EXPECT_EQ(view->Table().CellText(2, 5), "Normal");
  EXPECT_EQ(view->Table().row(2).image, kImageHeldMessage);
  EXPECT_EQ(view->Table().CellText(3, 5), "Low");
  EXPECT_EQ(view->List()->header()->count(), 7);
  view->resize(760, 220);
  Settle();
  EXPECT_TRUE(guikit::SaveScreenshot(view, "monitor_queue_view"));

  // Sorting: by From puts zed last; a second click keeps the order.
  view->List()->header()->sectionClicked(1);
  EXPECT_EQ(view->Table().CellText(3, 1), "zed@a.test");
  // Remembered before the second click, to prove that clicking again does not reverse the order.
  const std::string first = Row(view, 0);
  view->List()->header()->sectionClicked(1);
  EXPECT_EQ(Row(view, 0), first);
  // By date: grouped by priority code (Normal, High, Low).
  view->List()->header()->sectionClicked(4);
  // Two files read as Normal, the plain one and the held one, so High comes at row 2 and Low at
  // row 3.
  EXPECT_EQ(view->Table().CellText(0, 5), "Normal");
  EXPECT_EQ(view->Table().CellText(2, 5), "High");
  EXPECT_EQ(view->Table().CellText(3, 5), "Low");
  view->List()->header()->sectionClicked(0);  // back to file names

  // Set Priority on the held file and the normal one: only the latter moves.
  view->List()->SelectRows({1, 2});
  RunMenu(view, QStringLiteral("&High"), "monitor_queue_context_menu");
  // The priority is part of the file name, so the change shows as a rename from .out to .ou+.
  EXPECT_TRUE(std::filesystem::exists(Queue("26121501000200.ou+")));
  EXPECT_TRUE(std::filesystem::exists(Queue("26121501000301.ou$")));
  // Delete: the held file stays, the low one goes; the rows follow at the
  // next refresh.
  view->List()->SelectRows({2, 3});
  RunMenu(view, QStringLiteral("&Delete"));
  EXPECT_TRUE(std::filesystem::exists(Queue("26121501000301.ou$")));
  EXPECT_FALSE(std::filesystem::exists(Queue("26121501000400.ou-")));
  ASSERT_TRUE(Command(CmUpdate));
  // The refresh runs on a worker, so the table is not current when the command returns.
  WaitIdle(view);
  ASSERT_EQ(view->Table().size(), 3u);
  EXPECT_EQ(view->Table().CellText(1, 5), "High");
  // The renamed file's row shows its envelope, as before the rename.
  EXPECT_EQ(view->Table().CellText(1, 1), "ann@a.test");
  EXPECT_EQ(view->Table().CellText(1, 2), "carol@far.test");

  // Open shows the message text in a log view titled by its label.
  view->List()->SelectRows({1});
  RunMenu(view, QStringLiteral("&Open"));
  auto* text = dynamic_cast<TLogMDIChild*>(Client()->ActiveView());
  ASSERT_NE(text, nullptr);
  // The title is the label alone, without the retry digits and the extension.
  EXPECT_EQ(text->Title(), "261215010002");
  // The log view loads in a pass of its own, which must end before its text is compared.
  ASSERT_TRUE(QTest::qWaitFor([text] { return !text->Busy(); }, 60000));
  EXPECT_EQ(text->Log()->Tail().Text(), ReadTestFile(Queue("26121501000200.ou+")));
}

TEST_F(ListViewsTest, TheQueueViewShowsSizesAndDatesWhole) {
  Put("26121501000100.out", "bob@far.test");
  WriteTestFile(Queue("26121501000200.ou+"),
                "To: carol@far.test\r\nFrom: ann@a.test\r\n\r\n" + std::string(1234567, 'x'));
  Start();
  auto* view = Open<TMailboxMDIChild>(CmOutgoingView);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->Table().size(), 2u);
  view->resize(820, 200);
  Settle();
  QTreeView* list = view->List();
  const int margins = 2 * (list->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1);
  // Row 0 has a short size and row 1 one of seven digits, so the column must fit the widest cell
  // and not just the first.
  for (size_t row = 0; row < 2; ++row)
    for (int column : {3, 4}) EXPECT_TRUE(ShowsWhole(view, row, column)) << row << "," << column;
  // The label beside its icon.
  EXPECT_GE(list->header()->sectionSize(0),
            list->fontMetrics().horizontalAdvance(QStringLiteral("261215010002")) + margins + list->iconSize().width());
  // The two address lines and the blank line take 20 + 18 + 2 = 40 bytes, and 1234567 more follow.
  EXPECT_EQ(view->Table().CellText(1, 3), "1234607 Bytes");
  EXPECT_TRUE(guikit::SaveScreenshot(view, "monitor_queue_sizes_dates"));

  // A width the user set stays, whatever comes later.
  list->header()->resizeSection(3, 40);
  Put("26121501000300.out", "dave@far.test");
  ASSERT_TRUE(Command(CmUpdate));
  WaitIdle(view);
  ASSERT_EQ(view->Table().size(), 3u);
  // Resizing through the header looks to the list like a drag by the user, so the column is no
  // longer fitted, though the new row's size needs more than 40 pixels. The date column, left
  // alone, still fits.
  EXPECT_EQ(list->header()->sectionSize(3), 40);
  EXPECT_TRUE(ShowsWhole(view, 2, 4));
}

TEST_F(ListViewsTest, SaveAsWritesTitlesAndRowsOfEachView) {
  Start();
  auto* queue = Open<TMailboxMDIChild>(CmOutgoingView);
  ASSERT_NE(queue, nullptr);
  // An empty table still gives the titles and the blank line after them.
  EXPECT_EQ(SaveAs(queue, "empty.txt"), "Message-Id\tFrom\tTo\tSize\tDate\tPriority\tRetries\r\n\r\n");
  Put("26121501000200.out", "carol@far.test");
  ASSERT_TRUE(Command(CmUpdate));
  WaitIdle(queue);
  // Size and date come from the file and the view, as they vary from run to run; the other cells
  // are fixed.
  const std::string line = "261215010002\tann@a.test\tcarol@far.test\t" +
                           std::to_string(std::filesystem::file_size(Queue("26121501000200.out"))) + " Bytes\t" +
                           queue->Table().CellText(0, 4) + "\tNormal\t0\r\n";
  EXPECT_EQ(SaveAs(queue, "queue.txt"), "Message-Id\tFrom\tTo\tSize\tDate\tPriority\tRetries\r\n\r\n" + line);

  auto* dial = Open<TRasconnMDIChild>(CmDialUpView);
  ASSERT_NE(dial, nullptr);
  EXPECT_EQ(SaveAs(dial, "dial.txt"), "Profile\tDevice type\tDevice name\tOpened by...\tUsedby...\tState\tError\r\n\r\n");
  // A file that cannot be written: nothing, no message.
  const std::string dir = home_ / "no/such/dir/x.txt";
  SetSaveFileChooser([&](QWidget*, std::string& chosen) {
    chosen = dir;
    return true;
  });
  Client()->setActiveSubWindow(dial);
  // The command counts as handled although nothing was written, and the next line checks that no
  // message box appeared.
  EXPECT_TRUE(Command(CmSaveAs));
  EXPECT_TRUE(tools_.boxes().shown.empty());
}

TEST_F(ListViewsTest, ARefreshWhileAPassRunsLeavesTheViewAloneAndClosingStopsThePass) {
  Put("26121501000200.out", "carol@far.test");
  Put("26121501000300.out", "dave@far.test");
  Start();
  // Atomic because the hook runs on the worker's thread while the test reads and sets them here.
  std::atomic<int> blocks{0};
  std::atomic<bool> release{false};
  // Holds the pass at a block until the test releases it or the pass is told to stop. Without the
  // second condition, closing the view could not end it.
  SetPassBlockHook([&](const PassToken& token) {
    ++blocks;
    while (!release && !token.Stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  // Not done through Open, which would wait for a pass that this test holds back.
  ASSERT_TRUE(Command(CmOutgoingView));
  auto* view = dynamic_cast<TMailboxMDIChild*>(Client()->FixedView(CmOutgoingView));
  ASSERT_NE(view, nullptr);
  // Makes sure that the worker is inside the hook, so that what follows really happens during a
  // pass.
  ASSERT_TRUE(QTest::qWaitFor([&] { return blocks > 0; }, 60000));
  EXPECT_TRUE(view->Busy());
  ASSERT_TRUE(Command(CmUpdate));  // dropped: the pass still runs
  EXPECT_TRUE(view->Busy());
  // Rows arrive when a pass hands over its result at the end, so a held pass has shown none yet.
  EXPECT_TRUE(view->Table().empty());

  // Closing the view stops its pass at the next file; nothing reaches the
  // closed view.
  view->close();
  Settle();
  EXPECT_EQ(Client()->FixedView(CmOutgoingView), nullptr);
  // Set after the view has gone, so the closing above was not helped by it.
  release = true;

  // Opened again, a pass runs to its end.
  SetPassBlockHook(nullptr);
  view = Open<TMailboxMDIChild>(CmOutgoingView);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Table().size(), 2u);
}

// Users saved through the user database; messages as local delivery stores
// them.
TEST_F(ListViewsTest, TheStatisticsViewCountsEachMailboxAndOpensIt) {
  // Four users give two rows: Ann and Bob share a mailbox and are listed together, and the remote
  // user has none here. Ann's limit of 1 kB is 1024 bytes, which the 1100-byte message below
  // exceeds.
  SaveUsers({{"Ann", "a.test/ann", UserFlagLimit, 1},
             {"Bob", "a.test/ann", 0, 0},
             {"Ima", "a.test/ima", UserFlagImap4, 0},
             {"Fwd", "fwd@far.test", UserFlagRemote, 0}});
  WriteTestFile(home_ / "mail/a.test/ann/1.in", std::string(1100, 'x'));
  WriteTestFile(home_ / "mail/a.test/ima/inbox/1.in", "From: x\r\n\r\nHi\r\n");
  WriteTestFile(home_ / "mail/a.test/ima/Sent/2.in", "From: y\r\n\r\nHo\r\n");

  Start();
  auto* view = Open<TMBStatMDIChild>(CmStatisticView);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->Table().size(), 2u);
  EXPECT_EQ(Row(view, 0), "Ann;Bob|a.test|a.test/ann|1|1100 Bytes|1024 Bytes");
  // 1100 bytes against a limit of 1024 selects the image for a full mailbox.
  EXPECT_EQ(view->Table().row(0).image, kImageMailboxFull);
  // The inbox message counts, the one in Sent does not: 9 + 2 + 4 = 15 bytes.
  EXPECT_EQ(Row(view, 1), "Ima|a.test|a.test/ima|1|15 Bytes|no limit");
  view->resize(700, 160);
  Settle();
  EXPECT_TRUE(guikit::SaveScreenshot(view, "monitor_statistics_view"));
  EXPECT_EQ(SaveAs(view, "stats.txt"),
            "User\tDomain\tMailbox\tMessages\tCurrent Size\tMax. Size\r\n\r\n"
            "Ann;Bob\ta.test\ta.test/ann\t1\t1100 Bytes\t1024 Bytes\r\n"
            "Ima\ta.test\ta.test/ima\t1\t15 Bytes\tno limit\r\n");
  // Max. Size: mailboxes without a limit first.
  view->List()->header()->sectionClicked(5);
  // Row numbers change with the sort, so the selection below of row 0 now means Ima.
  EXPECT_EQ(view->Table().row(0).label, "Ima");

  view->List()->SelectRows({0});
  RunMenu(view, QStringLiteral("&Open mailbox"), "monitor_statistics_context_menu");
  auto* box = dynamic_cast<TMailboxMDIChild*>(Client()->ActiveView());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->Title(), "Mailbox of Ima");
  EXPECT_FALSE(box->QueueMode());
  WaitIdle(box);
  ASSERT_EQ(box->Table().size(), 1u);
  EXPECT_EQ(box->Table().CellText(0, 1), "x");
  // A mailbox view has five columns where the queue has seven; priority and retries belong to the
  // queue.
  EXPECT_EQ(box->List()->header()->count(), 5);
  // The priority items are grayed in a mailbox view.
  EXPECT_FALSE(box->CommandEnable(CmPriorityHigh).enabled);
}

// Counts and sizes as wide as a full mailbox gives them show whole, at the
// view's first size.
TEST_F(ListViewsTest, TheStatisticsViewShowsCountsAndSizesWhole) {
  SaveUsers({{"Max", "a.test/max", UserFlagLimit, 500}, {"Zed", "a.test/zed", 0, 0}});
  for (int i = 0; i < 1234; ++i)
    WriteTestFile(home_ / ("mail/a.test/max/" + std::to_string(i) + ".in"), std::string(415, 'x'));
  Start();
  auto* view = Open<TMBStatMDIChild>(CmStatisticView);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->Table().size(), 2u);
  // 1234 files of 415 bytes make 512110, just over the limit of 500 * 1024 = 512000, so both sizes
  // have six digits.
  EXPECT_EQ(Row(view, 0), "Max|a.test|a.test/max|1234|512110 Bytes|512000 Bytes");
  Settle();
  // The view is not resized first, unlike in the other tests, because its opening width is what
  // counts here.
  for (size_t row = 0; row < 2; ++row)
    for (int column : {3, 4, 5}) EXPECT_TRUE(ShowsWhole(view, row, column)) << row << "," << column;
  EXPECT_TRUE(guikit::SaveScreenshot(view, "monitor_statistics_sizes"));
}

TEST_F(ListViewsTest, TheDialUpViewShowsTheLinksAndTheirHolders) {
  const std::string state = home_ / "ras";
  for (const char* e : {"isp", "byhand"}) WriteTestFile(home_ / ("peers/" + std::string(e)), "\n");
  // Writing a file creates the state folder that the script is given.
  WriteTestFile(state + "/.keep", "");
  const std::string script = tavrin_test::SourcePath("common/testdata/ras_script.sh");
  platform::RasConfig cfg;
  cfg.peersDir = home_ / "peers";
  // A script replaces the dial, hang-up and status commands, so no real connection is touched.
  cfg.dialCommand = {"/bin/sh", script, "dial", state};
  cfg.hangUpCommand = {"/bin/sh", script, "hangup", state};
  cfg.statusCommand = {"/bin/sh", script, "status", state};
  platform::SetRasConfig(cfg);
  std::string err;
  // Opened under the SMTP owner, so that this link has a holder to show, while the other is merely
  // up.
  ASSERT_NE(OpenSharedRasConnection("isp", "u", "p", err, kRasOwnerSmtp), 0) << err;
  // A file named after the profile marks its link as up, and its content is the device name
  // expected in the rows.
  WriteTestFile(state + "/up-isp", "ppp0\n");
  WriteTestFile(state + "/up-byhand", "ppp1\n");

  Start();
  auto* view = Open<TRasconnMDIChild>(CmDialUpView);
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(view->Table().size(), 2u);
  // Nobody in this program opened the link, so both holder cells read unknown.
  EXPECT_EQ(Row(view, 0), "byhand|PPP|ppp1|<unknown>|<unknown>|Connected successfully|");
  EXPECT_EQ(Row(view, 1), "isp|PPP|ppp0|<TavrinSmtp>|<TavrinSmtp>|Connected successfully|");
  view->resize(900, 140);
  Settle();
  EXPECT_TRUE(guikit::SaveScreenshot(view, "monitor_dialup_view"));

  std::filesystem::remove(state + "/up-byhand");
  ASSERT_TRUE(Command(CmUpdate));
  // Checked without waiting, so the rows must be current as soon as the command returns.
  ASSERT_EQ(view->Table().size(), 1u);
  EXPECT_EQ(view->Table().row(0).label, "isp");
  // The configuration is shared by the process and would otherwise reach the tests that follow.
  platform::ClearRasConfig();
}

}  // namespace
}  // namespace monitor
