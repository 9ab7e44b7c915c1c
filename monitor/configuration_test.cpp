// The Configuration command with the real applet library: its dialog opens
// beside the monitor, and Exit closes it before the monitor ends.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "common/settings.h"
#include "guikit/text.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_test_support.h"
#include "platform/home.h"

namespace monitor {
namespace {

using monitor_test::MonitorFixture;

QWidget* AppletDialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().startsWith(QStringLiteral("TAVRIN SMTP/POP3/IMAP4 Server --"))) return w;
  return nullptr;
}

class ConfigurationTest : public MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    // The folders the applet's pages show.
    ServerSettingsBlock g = *GetServerSettings();
    g.ConfigPath = home_ / "config";
    g.TempPath = home_ / "temp";
    g.CachePath = home_ / "cache";
    g.HTMLPath = home_ / "html";
    g.AdministratorName = "postmaster";
    for (const std::string* dir : {&g.ConfigPath, &g.TempPath, &g.CachePath}) ASSERT_TRUE(platform::MakeDirs(*dir));
    SetServerSettings(g);
    ASSERT_TRUE(SaveGlobalSettings());
  }
  void TearDown() override {
    SetAppletPath("");
    MonitorFixture::TearDown();
  }
};

TEST_F(ConfigurationTest, ExitClosesTheAppletsDialogFirst) {
  SetAppletPath(TAVRIN_APPLET_CPL);
  TMonitorFrame* frame = Start();
  bool dialogSeen = false, monitorUsable = false, closedByExit = false;
  QTimer::singleShot(0, [&] {
    QWidget* dialog = AppletDialog();
    dialogSeen = dialog != nullptr;
    // The dialog has no owner: the monitor's commands go on meanwhile.
    monitorUsable = Command(CmSmtpLogView) && Client()->FixedView(CmSmtpLogView) != nullptr;
    frame->Action(CmExit)->trigger();
    closedByExit = dialogSeen && AppletDialog() == nullptr;
    // Should Exit not have closed it, the test still ends.
    if (QWidget* left = AppletDialog()) left->close();
  });
  // Returns when the applet's dialog has closed.
  ASSERT_TRUE(Command(CmConfiguration));
  EXPECT_TRUE(dialogSeen);
  EXPECT_TRUE(monitorUsable);
  EXPECT_TRUE(closedByExit);
  EXPECT_EQ(AppletDialog(), nullptr);
  EXPECT_FALSE(frame->isVisible());
  EXPECT_TRUE(tools_.boxes().shown.empty());
  // The monitor wrote its places as it closed.
  EXPECT_FALSE(GetMonitorString("MainWindow").empty());
  EXPECT_FALSE(GetMonitorString("Current SMTP Log").empty());
}

}  // namespace
}  // namespace monitor
