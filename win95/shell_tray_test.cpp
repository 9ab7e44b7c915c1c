// The tray icon object of the mail programs, read directly: what it shows
// and offers, and the retry when there is no tray (the offscreen platform
// has none, as a desktop whose task bar is not there yet).
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "guikit/test_services.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/window_channel.h"
#include "tests/support/child_process.h"
#include "tests/support/starter_signals.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "win95/shell_tray.h"

namespace {

struct TrayCase {
  const char* tip;
  const char* stopText;
  int id;
  const char* shot;
};

const TrayCase kTrays[] = {
    {"TAVRIN SMTP-Server for Windows 95", "&Stop SMTP server", 1001, "tvsmtp95_tray_menu"},
    {"TAVRIN POP3-Server for Windows 95", "&Stop POP3 server", 1002, "tvpop395_tray_menu"},
    {"TAVRIN IMAP4-Server for Windows 95", "&Stop IMAP4 server", 1002, "tvimap95_tray_menu"},
};

TEST(ShellTray, ShowsTipAndTwoItemMenuOfEachMailProgram) {
  for (const TrayCase& c : kTrays) {
    SCOPED_TRACE(c.tip);
    ShellTray tray(QString::fromLatin1(c.tip), QString::fromLatin1(c.stopText), c.id);
    EXPECT_EQ(tray.tip(), QString::fromLatin1(c.tip));
    EXPECT_EQ(tray.id(), c.id);
    QList<QAction*> items = tray.menu()->actions();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0]->text(), QStringLiteral("&Properties"));
    EXPECT_EQ(items[0]->data().toInt(), kIdmProperties);
    EXPECT_EQ(items[1]->text(), QString::fromLatin1(c.stopText));
    EXPECT_EQ(items[1]->data().toInt(), kIdmStopServer);
    tray.menu()->adjustSize();
    EXPECT_TRUE(guikit::SaveScreenshot(tray.menu(), c.shot));
  }
}

TEST(ShellTray, MenuCommandsReachTheProgram) {
  ShellTray tray(QStringLiteral("tip"), QStringLiteral("&Stop SMTP server"), 1001);
  int properties = 0, stops = 0;
  tray.onProperties = [&] { ++properties; };
  tray.onStop = [&] { ++stops; };
  tray.menu()->actions()[1]->trigger();
  EXPECT_EQ(stops, 1);
  tray.menu()->actions()[0]->trigger();
  tray.Command(999);  // not a tray command
  EXPECT_EQ(properties, 1);
  EXPECT_EQ(stops, 1);
}

TEST(ShellTray, IconFollowsTheOpenSessions) {
  ShellTray tray(QStringLiteral("tip"), QStringLiteral("stop"), 1001);
  const QImage idle = tray.icon().pixmap(32).toImage();
  EXPECT_FALSE(tray.active());
  tray.SetActive(true);
  EXPECT_TRUE(tray.active());
  EXPECT_NE(tray.icon().pixmap(32).toImage(), idle);
  tray.SetActive(false);
  EXPECT_EQ(tray.icon().pixmap(32).toImage(), idle);
}

TEST(ShellTray, WithoutATrayTheIconIsAddedAtALaterRetry) {
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the tests run where no tray exists";
  ShellTray tray(QStringLiteral("tip"), QStringLiteral("stop"), 1002);
  EXPECT_FALSE(tray.Add());
  EXPECT_FALSE(tray.added());
  tray.RetryAdd();
  tray.RetryAdd();
  EXPECT_EQ(tray.addAttempts(), 3);
  EXPECT_FALSE(tray.added());
}

// Properties and a double click start the configuration program beside the
// programs: here a stand-in that notes each start in a file of its folder.
class TrayLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    realBin_ = platform::TavrinBin();
    bin_ = home_ / "bin";
    const std::string program = platform::JoinPath(bin_, "tvrconfig");
    tavrin_test::WriteTestFile(program, "#!/bin/sh\necho started >> \"$(dirname \"$0\")/started\"\n" +
                                            tavrin_test::SignalReportShellLine(bin_ + "/signals") + "\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    setenv("TAVRIN_BIN", bin_.c_str(), 1);
  }
  void TearDown() override { setenv("TAVRIN_BIN", realBin_.c_str(), 1); }

  size_t Starts() const {
    std::string text;
    platform::ReadFile(platform::JoinPath(bin_, "started"), text);
    size_t n = 0;
    for (size_t at = 0; (at = text.find("started\n", at)) != std::string::npos; at += 8) ++n;
    return n;
  }

  tavrin_test::TempHome home_;
  std::string realBin_, bin_;
};

TEST_F(TrayLauncherTest, PropertiesAndADoubleClickStartTheConfigurationProgram) {
  ShellTray tray(QStringLiteral("TAVRIN SMTP-Server for Windows 95"), QStringLiteral("&Stop SMTP server"), 1001);
  {
    // The program blocks the signals its event loop takes; what it starts
    // ends on kill and at the end of the session all the same.
    tavrin_test::StarterSignals starter;
    tray.menu()->actions()[0]->trigger();
  }
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return Starts() == 1; }));
  EXPECT_EQ(tavrin_test::UserSignals(tavrin_test::WaitForSignalReport(bin_ + "/signals")), tavrin_test::kDefaultSignalsReport);
  tray.Activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return Starts() == 2; }));
}

// A configuration program of another home runs on the machine (a program
// named tvrconfig, and that home's open dialog): it is not this home's, and
// Properties starts this home's own.
TEST_F(TrayLauncherTest, AnotherHomesConfigurationProgramIsNotThisHomes) {
  const std::string path = platform::WindowChannelPath("tvrconfig");
  platform::WindowChannel otherDialog;
  tavrin_test::ChildProcess otherProgram;
  {
    tavrin_test::TempHome other;
    ASSERT_EQ(otherDialog.Open(platform::WindowChannelPath("tvrconfig")), platform::WindowChannel::Listen::Ok);
    // A program whose image is named tvrconfig: a copy of sleep.
    const std::string program = other / "bin/tvrconfig";
    std::string sleeper;
    ASSERT_TRUE(platform::ReadFile("/bin/sleep", sleeper));
    tavrin_test::WriteTestFile(program, sleeper);
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    std::string error;
    ASSERT_TRUE(otherProgram.Start({program, "600"}, {}, error)) << error;
    const std::string exe = "/proc/" + std::to_string(otherProgram.pid()) + "/exe";
    ASSERT_TRUE(tavrin_test::WaitUntil([&] {
      char target[4096];
      ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
      return n > 0 && std::string(target, static_cast<size_t>(n)) == program;
    }));
  }
  ASSERT_EQ(platform::WindowChannelPath("tvrconfig"), path);
  EXPECT_EQ(OpenLauncher(), 1);
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return Starts() == 1; }));
  EXPECT_FALSE(otherDialog.TakeRequests());
}

// This home's dialog is open behind other windows: Properties and a double
// click bring it to the front and start nothing.
TEST_F(TrayLauncherTest, ThisHomesOpenDialogIsBroughtToTheFront) {
  platform::WindowChannel dialog;
  ASSERT_EQ(dialog.Open(platform::WindowChannelPath("tvrconfig")), platform::WindowChannel::Listen::Ok);
  EXPECT_EQ(OpenLauncher(), 0);
  EXPECT_TRUE(dialog.TakeRequests());
  ShellTray tray(QStringLiteral("TAVRIN POP3-Server for Windows 95"), QStringLiteral("&Stop POP3 server"), 1002);
  tray.Activated(QSystemTrayIcon::DoubleClick);
  EXPECT_TRUE(dialog.TakeRequests());
  EXPECT_EQ(Starts(), 0u);
}

// The real configuration program: while its dialog is open, Properties
// starts nothing, and a second start of it ends at once, having brought
// the open one to the front.
TEST_F(TrayLauncherTest, TheOpenConfigurationProgramIsNotStartedTwice) {
  setenv("TAVRIN_BIN", realBin_.c_str(), 1);
  const std::string program = platform::JoinPath(realBin_, "tvrconfig");
  const std::string channel = platform::WindowChannelPath("tvrconfig");
  tavrin_test::ChildOptions options;
  options.output = home_ / "tvrconfig.log";
  tavrin_test::ChildProcess open, second;
  std::string error;
  ASSERT_TRUE(open.Start({program}, options, error)) << error;
  ASSERT_TRUE(tavrin_test::WaitUntil([&] {
    struct stat st;
    return lstat(channel.c_str(), &st) == 0 || !open.Running();
  }));
  ASSERT_TRUE(open.Running()) << tavrin_test::ReadTestFile(options.output);
  EXPECT_EQ(OpenLauncher(), 0);
  ASSERT_TRUE(second.Start({program}, options, error)) << error;
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return !second.Running(); }));
  EXPECT_TRUE(WIFEXITED(second.status()) && WEXITSTATUS(second.status()) == 0) << second.status();
  EXPECT_TRUE(open.Running());
}

TEST_F(TrayLauncherTest, AMissingConfigurationProgramIsReported) {
  ASSERT_EQ(unlink(platform::JoinPath(bin_, "tvrconfig").c_str()), 0);
  EXPECT_EQ(OpenLauncher(), -1);
}

}  // namespace
