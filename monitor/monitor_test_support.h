// For the monitor's window tests: a temporary home whose server settings
// name its log and mail folders, a tvrtools.ini of the test's own, and the
// monitor's main window started offscreen and driven through its commands.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <cstdlib>
#include <memory>
#include <string>

#include "common/settings.h"
#include "guikit/test_services.h"
#include "monitor/app.h"
#include "monitor/frame.h"
#include "monitor/mdi_child.h"
#include "monitor/mdi_client.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace monitor_test {

// SetUp only prepares folders, settings and environment. A test calls Start before it uses Frame,
// Client, Command, Enabled or Checked, as these go through `app_`, which is null until then.
class MonitorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string, because the setenv below may invalidate what getenv returned. An unset
    // variable is kept as "" and comes back empty, which the XDG rules treat like unset.
    oldXdg_ = std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", (home_ / "xdg").c_str(), 1);
    ServerSettingsBlock g;
    g.HostName = "mail.a.test";
    g.Domain = "a.test";
    g.InstallPath = home_.path();
    g.LogPath = home_ / "log";
    g.MailPath = home_ / "mail";
    g.Flags = flags_;
    ASSERT_TRUE(platform::MakeDirs(g.LogPath));
    ASSERT_TRUE(platform::MakeDirs(g.MailPath + "/forward"));
    // Set first, then saved: SaveGlobalSettings takes no argument and writes the settings now in
    // force.
    SetServerSettings(g);
    ASSERT_TRUE(SaveGlobalSettings());
  }
  void TearDown() override {
    // The application goes first, while the settings and the environment still name the temporary
    // home.
    app_.reset();
    SetServerSettings(ServerSettingsBlock());
    setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
  }

  // The frame belongs to `app_` and is valid until TearDown. With `show` false there is no wait
  // for exposure.
  monitor::TMonitorFrame* Start(bool show = true) {
    app_ = std::make_unique<monitor::TMonitorApp>();
    monitor::TMonitorFrame* frame = app_->InitMainWindow(show);
    if (show && frame->isVisible()) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(frame));
    }
    Settle();
    return frame;
  }
  // processEvents leaves deleteLater requests pending here, so they are sent explicitly; the
  // second round handles what those deletions posted.
  static void Settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  monitor::TMonitorFrame* Frame() { return app_->MainWindow(); }
  monitor::TMonitorMDIClient* Client() { return Frame()->Client(); }
  // Runs a command as its menu item would, with the enabling of the moment.
  bool Command(int id) {
    Frame()->UpdateCommands();
    QAction* a = Frame()->Action(id);
    // Actions the frame does not list itself are found by object name, such as "id100" for command
    // 100.
    if (a == nullptr) a = Frame()->findChild<QAction*>(QStringLiteral("id%1").arg(id));
    if (a == nullptr || !a->isEnabled()) return false;
    a->trigger();
    Settle();
    return true;
  }
  // Uses the same lookup as Command, so true means that Command would trigger the action.
  bool Enabled(int id) {
    Frame()->UpdateCommands();
    QAction* a = Frame()->Action(id);
    if (a == nullptr) a = Frame()->findChild<QAction*>(QStringLiteral("id%1").arg(id));
    return a != nullptr && a->isEnabled();
  }
  bool Checked(int id) {
    Frame()->UpdateCommands();
    QAction* a = Frame()->Action(id);
    return a != nullptr && a->isCheckable() && a->isChecked();
  }

  tavrin_test::TempHome home_;
  // SetUp copies this into the settings; a derived fixture has to change it before that runs.
  int32_t flags_ = 0;
  guikit::TestServices tools_;
  std::unique_ptr<monitor::TMonitorApp> app_;

 private:
  std::string oldXdg_;
};

}  // namespace monitor_test
