// The current SMTP log view on the log of a real SMTP service: tvrsmtp runs
// in the test's home (prepared by tvrinit) while swaks sends mail to it,
// and the view follows the log on F5 and on the refresh timer.
#include <gtest/gtest.h>

#include <QPushButton>
#include <cstdlib>

#include "guikit/control_id.h"
#include "monitor/log_view.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_test_support.h"
#include "platform/home.h"
#include "tests/support/child_process.h"
#include "tests/support/wait_until.h"

namespace monitor {
namespace {

using monitor_test::MonitorFixture;
using namespace std::chrono_literals;

class SmtpLogTest : public MonitorFixture {
 protected:
  void SetUp() override {
    MonitorFixture::SetUp();
    // The installation as the set-up tool makes it: port 0 (the service
    // binds what the system gives and writes it to run/TavrinSmtp.port),
    // every line of the dialogue logged.
    tavrin_test::ChildProcess init;
    std::string err;
    ASSERT_TRUE(init.Start({platform::TavrinBin() + "/tvrinit", "-port", "0", "-imapport", "0", "-hostname",
                            "mail.test", "-loglevel", "5", "-password", "monitor-admin-pw", "-nameserver", "none",
                            "-queueinterval", "0"},
                           {home_ / "tvrinit.txt", -1}, err))
        << err;
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return !init.Running(); }, 120s));
    ASSERT_EQ(init.status(), 0) << tavrin_test::ReadTestFile(home_ / "tvrinit.txt");
    ASSERT_TRUE(smtp_.Start({platform::TavrinBin() + "/tvrsmtp", "-noservice"}, {home_ / "console.txt", -1}, err))
        << err;
    ASSERT_TRUE(tavrin_test::WaitUntil(
        [&] {
          std::string text;
          if (!platform::ReadFile(home_ / "run/TavrinSmtp.port", text)) return false;
          port_ = std::atoi(text.c_str());
          return port_ > 0;
        },
        120s))
        << tavrin_test::ReadTestFile(home_ / "console.txt");
  }
  void TearDown() override {
    app_.reset();
    smtp_.Stop();
    MonitorFixture::TearDown();
  }
  // One message through swaks, to its end.
  void Send(const std::string& from) {
    tavrin_test::ChildProcess swaks;
    std::string err;
    ASSERT_TRUE(swaks.Start({"/usr/bin/swaks", "--server", "127.0.0.1:" + std::to_string(port_), "--to",
                             "postmaster@mail.test", "--from", from, "--timeout", "60"},
                            {home_ / "swaks.txt", -1}, err))
        << err;
    ASSERT_TRUE(tavrin_test::WaitUntil([&] { return !swaks.Running(); }, 120s));
  }
  static bool Shows(TLogMDIChild* view, const std::string& text) {
    return view->Log()->Tail().Text().find(text) != std::string::npos &&
           view->Log()->toPlainText().contains(QString::fromStdString(text));
  }

  tavrin_test::ChildProcess smtp_;
  int port_ = 0;
};

TEST_F(SmtpLogTest, TheCurrentSmtpLogViewFollowsTheServiceOnF5AndOnTheTimer) {
  TMonitorFrame* frame = Start();
  ASSERT_TRUE(Command(CmSmtpLogView));
  auto* view = qobject_cast<TLogMDIChild*>(Client()->FixedView(CmSmtpLogView));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->Log()->FileName().rfind(Client()->LogPath() + "/s", 0), 0u);

  Send("first-sender@client.test");
  // No timer: only F5 brings the new lines.
  ASSERT_EQ(Client()->TimerId(), 0);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        if (!view->Busy()) QTest::keyClick(frame, Qt::Key_F5);
        return Shows(view, "first-sender@client.test");
      },
      120000));

  // An interval from the settings dialog: the timer follows the log alone.
  ASSERT_TRUE(WriteMonitorString("Interval", "1"));
  guikit::OnNextModal([](QWidget* d) { guikit::FindControl<QPushButton>(d, 1)->click(); });
  ASSERT_TRUE(Command(CmSettings));
  ASSERT_EQ(Client()->TimerId(), kRefreshTimerId);
  Send("second-sender@client.test");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Shows(view, "second-sender@client.test"); }, 120000));
  EXPECT_TRUE(Shows(view, "first-sender@client.test"));
  EXPECT_TRUE(guikit::SaveScreenshot(frame, "monitor_smtp_log"));
}

}  // namespace
}  // namespace monitor
