// The log view in the running monitor: a current log followed on F5 and on
// the timer, Save As of the shown text, Copy and Find, and a view closed
// while its pass is running.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/eventlog.h"
#include "monitor/log_view.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_test_support.h"
#include "monitor/save_file.h"
#include "monitor/view_worker.h"
#include "platform/clock.h"

namespace monitor {
namespace {

using monitor_test::MonitorFixture;

std::string LogLines(int from, int count) {
  std::string s;
  for (int i = from; i < from + count; ++i) s += "10:00:00 [7] 127.0.0.1 --> 250 line " + std::to_string(i) + " \xe9t\xe9\r\n";
  return s;
}

std::string WithoutCr(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

class LogViewTest : public MonitorFixture {
 protected:
  void TearDown() override {
    SetPassBlockHook(nullptr);
    SetSaveFileChooser(nullptr);
    MonitorFixture::TearDown();
  }
  std::string TodaysLog(char prefix) {
    const char p[2] = {prefix, 0};
    return LogFilePath(p, platform::Now());
  }
  TLogMDIChild* OpenCurrent(int command) {
    EXPECT_TRUE(Command(command));
    auto* view = qobject_cast<TLogMDIChild*>(Client()->FixedView(command));
    EXPECT_NE(view, nullptr);
    return view;
  }
  static bool Idle(TLogMDIChild* view) {
    return QTest::qWaitFor([view] { return !view->Busy(); }, 60000);
  }
  // What the view shows, as bytes.
  static std::string Shown(TLogMDIChild* view) { return view->Log()->toPlainText().toLatin1().toStdString(); }
};

TEST_F(LogViewTest, TheCurrentLogShowsItsEndAndFollowsOnF5) {
  std::string log = LogLines(0, 2500);
  ASSERT_GT(log.size(), 100000u);
  log.resize(100000);
  tavrin_test::WriteTestFile(TodaysLog('s'), log);
  TMonitorFrame* frame = Start();
  TLogMDIChild* view = OpenCurrent(CmSmtpLogView);
  ASSERT_TRUE(Idle(view));
  EXPECT_EQ(view->Log()->Tail().Text(), log.substr(100000 - 12288));
  EXPECT_EQ(Shown(view), WithoutCr(log.substr(100000 - 12288)));

  // Grown by 3,000 bytes: F5 appends exactly those and trims the front.
  std::string more = LogLines(5000, 40).substr(0, 3000);
  ASSERT_TRUE(platform::AppendToFile(TodaysLog('s'), more));
  log += more;
  QTest::keyClick(frame, Qt::Key_F5);
  ASSERT_TRUE(Idle(view));
  EXPECT_EQ(view->Log()->Tail().Text(), log.substr(log.size() - 12288));
  EXPECT_EQ(Shown(view), WithoutCr(log.substr(log.size() - 12288)));
  EXPECT_FALSE(view->Log()->document()->isModified());

  // Closed and opened again: the end of the file is read afresh.
  ASSERT_TRUE(Command(CmSmtpLogView));
  view = OpenCurrent(CmSmtpLogView);
  ASSERT_TRUE(Idle(view));
  EXPECT_EQ(view->Log()->Tail().Offset(), log.size());
  EXPECT_EQ(Shown(view), WithoutCr(log.substr(log.size() - 12288)));
}

TEST_F(LogViewTest, TheTimerFollowsTheLogAndADatedViewIsReadOnce) {
  ASSERT_TRUE(WriteMonitorString("Interval", "1"));
  tavrin_test::WriteTestFile(TodaysLog('p'), LogLines(0, 3));
  tavrin_test::WriteTestFile(home_ / "log/p000102.txt", LogLines(0, 3));
  Start();
  TLogMDIChild* current = OpenCurrent(CmPop3LogView);
  auto* dated = static_cast<TLogMDIChild*>(Client()->OpenFileView(home_ / "log/p000102.txt", "POP3 Log at x"));
  ASSERT_TRUE(Idle(current));
  ASSERT_TRUE(Idle(dated));
  ASSERT_TRUE(platform::AppendToFile(TodaysLog('p'), LogLines(3, 2)));
  ASSERT_TRUE(platform::AppendToFile(home_ / "log/p000102.txt", LogLines(3, 2)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return current->Log()->Tail().Text() == LogLines(0, 5); }, 60000));
  // A refresh starts a pass of the current view only (Busy is set at once).
  ASSERT_TRUE(Idle(current));
  Client()->RefreshViews();
  EXPECT_TRUE(current->Busy());
  EXPECT_FALSE(dated->Busy());
  EXPECT_EQ(dated->Log()->Tail().Text(), LogLines(0, 3));
}

TEST_F(LogViewTest, SaveAsWritesTheShownTextByteForByte) {
  std::string log = std::string("\x01\x02 binary \xff\r\n") + LogLines(0, 400);
  tavrin_test::WriteTestFile(TodaysLog('i'), log);
  ASSERT_TRUE(WriteMonitorString("BufferSize", "4"));
  Start();
  TLogMDIChild* view = OpenCurrent(CmImap4LogView);
  ASSERT_TRUE(Idle(view));
  std::string asked;
  SetSaveFileChooser([&](QWidget*, std::string& path) {
    path = home_ / "saved.txt";
    asked = path;
    return true;
  });
  ASSERT_TRUE(Command(CmSaveAs));
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(tavrin_test::ReadTestFile(asked), log.substr(log.size() - 4096));

  // Cancelled: nothing is written.
  SetSaveFileChooser([](QWidget*, std::string&) { return false; });
  ASSERT_TRUE(Command(CmSaveAs));
  EXPECT_EQ(tavrin_test::ReadTestFile(asked), log.substr(log.size() - 4096));
}

TEST_F(LogViewTest, CopyFindAndFindNext) {
  tavrin_test::WriteTestFile(TodaysLog('s'), LogLines(0, 30));
  Start();
  TLogMDIChild* view = OpenCurrent(CmSmtpLogView);
  ASSERT_TRUE(Idle(view));
  EXPECT_FALSE(Enabled(CmCopy));
  EXPECT_FALSE(Enabled(CmFindNext));
  view->Log()->moveCursor(QTextCursor::Start);
  ASSERT_TRUE(view->Log()->FindText("LINE 1", false));
  EXPECT_EQ(view->Log()->textCursor().blockNumber(), 1);
  EXPECT_TRUE(Enabled(CmCopy));
  ASSERT_TRUE(Command(CmFindNext));
  EXPECT_EQ(view->Log()->textCursor().blockNumber(), 10);  // "line 10"
  ASSERT_TRUE(Command(CmCopy));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("line 1"));
  EXPECT_FALSE(view->Log()->FindText("LINE 1", true));
  ASSERT_TRUE(Command(CmFind));
}

TEST_F(LogViewTest, AViewClosedDuringItsPassStopsThePassAndIsNeverWrittenAgain) {
  std::string log = LogLines(0, 3000);
  tavrin_test::WriteTestFile(TodaysLog('s'), log);
  ASSERT_TRUE(WriteMonitorString("BufferSize", "100"));
  std::atomic<int> blocks{0};
  std::atomic<bool> paused{false}, sawStop{false};
  SetPassBlockHook([&](const PassToken& token) {
    if (++blocks != 40) return;
    paused = true;
    // Holds the pass between two blocks until the view asks it to stop.
    while (!token.Stopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    sawStop = true;
  });
  Start();
  TLogMDIChild* view = OpenCurrent(CmSmtpLogView);
  // Busy from the moment the pass was asked for: a refresh in between
  // starts no second pass.
  EXPECT_TRUE(view->Busy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return paused.load(); }, 60000));
  Client()->RefreshViews();
  EXPECT_TRUE(view->Busy());
  // Blocks posted before the pause reach the view while it is open.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !view->Log()->Tail().Text().empty(); }, 60000));
  ASSERT_TRUE(Command(CmSmtpLogView));  // closes the view in the middle of the pass
  Settle();
  EXPECT_EQ(Client()->FixedView(CmSmtpLogView), nullptr);
  EXPECT_TRUE(sawStop);
  EXPECT_EQ(blocks.load(), 40);  // no block read after the stop
  // Whatever the pass had queued went with the view.
  Settle();
  SetPassBlockHook(nullptr);

  // Opened again, the view reads the file afresh.
  TLogMDIChild* again = OpenCurrent(CmSmtpLogView);
  ASSERT_TRUE(Idle(again));
  EXPECT_EQ(again->Log()->Tail().Text(), log.substr(log.size() - 102400));
}

}  // namespace
}  // namespace monitor
