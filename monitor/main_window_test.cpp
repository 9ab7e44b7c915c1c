// The monitor's main window, started offscreen in a temporary home: its
// menus and their enabling, the fixed views opened and closed by their
// commands, places kept in tvrtools.ini.
#include <gtest/gtest.h>

#include <QMdiSubWindow>

#include "guikit/tool_settings.h"
#include "monitor/commands.h"
#include "monitor/log_view.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_test_support.h"

namespace monitor {
namespace {

using monitor_test::MonitorFixture;

class MainWindowTest : public MonitorFixture {};

TEST_F(MainWindowTest, StartsWithDefaultsAndTheViewsOfLaterPartsDisabled) {
  TMonitorFrame* frame = Start();
  EXPECT_EQ(frame->windowTitle(), QStringLiteral("TAVRIN Systemmonitor"));
  EXPECT_EQ(Client()->TimerId(), 0);
  EXPECT_EQ(Client()->BufferKB(), 12);
  EXPECT_EQ(frame->ToolbarStyle(), 2);
  for (int id : {CmOutgoingView, CmStatisticView, CmDialUpView, CmPrint, CmPrintSetup, CmSaveAs, CmCopy, CmFind,
                 CmFindNext, CmClose})
    EXPECT_FALSE(Enabled(id)) << id;
  for (int id : {CmSmtpLogView, CmPop3LogView, CmImap4LogView, CmUpdate, CmConfiguration, CmSettings, CmExit})
    EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_TRUE(Checked(CmToolbarIcons));
  EXPECT_FALSE(Checked(CmToolbarIconText));
}

TEST_F(MainWindowTest, AViewCommandOpensAndClosesItsView) {
  Start();
  ASSERT_TRUE(Command(CmSmtpLogView));
  TMonitorMDIChild* view = Client()->FixedView(CmSmtpLogView);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Title(), "Current SMTP Log");
  EXPECT_TRUE(Checked(CmSmtpLogView));
  EXPECT_TRUE(Enabled(CmSaveAs));
  ASSERT_TRUE(Command(CmSmtpLogView));
  EXPECT_EQ(Client()->FixedView(CmSmtpLogView), nullptr);
  EXPECT_FALSE(Checked(CmSmtpLogView));
  EXPECT_TRUE(Client()->subWindowList().isEmpty());

  // Closed through its own close box: the next command opens it again.
  ASSERT_TRUE(Command(CmPop3LogView));
  Client()->FixedView(CmPop3LogView)->close();
  Settle();
  EXPECT_EQ(Client()->FixedView(CmPop3LogView), nullptr);
  ASSERT_TRUE(Command(CmPop3LogView));
  EXPECT_NE(Client()->FixedView(CmPop3LogView), nullptr);
}

}  // namespace
}  // namespace monitor
