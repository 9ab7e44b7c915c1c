// The Exchange page's two immediate actions against the real programs: on
// this machine Execute starts a stopped tvrsmtp, which sends its queued
// message to a real SMTP peer (the aiosmtpd sink); on a server through its
// real control service, Execute ("EXEC SMTP") makes the server's tvrsmtp
// send its queue and Clear Cache ("DELFILE") deletes the server's cache
// file, not this machine's.
#include <gtest/gtest.h>

#include <filesystem>

#include "applet/applet_testkit_test.h"
#include "applet/dialog_testkit_test.h"
#include "guikit/test_services.h"
#include "tests/support/line_client.h"
#include "tests/support/smtp_sink.h"

namespace applet {
namespace {

using namespace applet_test;

// The home's SMTP service sends everything to the sink as its exchange
// host, and has no schedule: queued mail waits for a run-now request.
void SendToExchangeHost(int sinkPort) {
  ASSERT_TRUE(LoadSmtpSettings());
  SmtpSettingsBlock s = *GetSmtpSettings();
  s.Flags = SmtpFlagEsmtp | SmtpFlagExchangeHost;
  s.ExchangeHost = "127.0.0.1";
  s.PortEx = sinkPort;
  s.SMTPSchedule = s.SMTPScheduleHigh = s.SMTPScheduleLow = "";
  SetSmtpSettings(s);
  ASSERT_TRUE(SaveSmtpSettings());
}

// One message for a remote recipient handed to the SMTP service at `port`;
// true once it waits in the home's outgoing queue.
bool QueueMessage(const tavrin_test::TempHome& home, int port, const std::string& subject) {
  tavrin_test::LineClient c(port);
  if (c.ReadUntil("\r\n").rfind("220", 0) != 0) return false;
  for (const std::string& command :
       {std::string("HELO client.a.test\r\n"), std::string("MAIL FROM:<ann@a.test>\r\n"),
        std::string("RCPT TO:<bob@remote.test>\r\n")}) {
    std::string reply = c.Ask(command, "\r\n");
    EXPECT_EQ(reply.rfind("250", 0), 0u) << command << reply;
    if (reply.rfind("250", 0) != 0) return false;
  }
  if (c.Ask("DATA\r\n", "\r\n").rfind("354", 0) != 0) return false;
  std::string reply = c.Ask("Subject: " + subject + "\r\n\r\nSent at once.\r\n.\r\n", "\r\n");
  EXPECT_EQ(reply.rfind("250", 0), 0u) << reply;
  c.Ask("QUIT\r\n", "\r\n");
  return tavrin_test::WaitUntil([&] { return !platform::ListDir(home / "mail/forward", "*.out").empty(); });
}

TEST(ExchangeExecuteTest, ExecuteStartsAStoppedSmtpServiceThatSendsItsQueue) {
  tavrin_test::TempHome home;
  WriteServerSettings(home);
  guikit::TestServices services;
  tavrin_test::SmtpSink sink;
  std::string error;
  ASSERT_TRUE(sink.Start(home.path(), "127.0.0.1", error)) << error;
  SendToExchangeHost(sink.port());
  ManagedServices managed;
  ASSERT_TRUE(managed.Start(SuiteServiceSmtp));
  int port = 0;
  ASSERT_TRUE(tavrin_test::WaitUntil([&] { return (port = ReadPort(home, SuiteServiceName(SuiteServiceSmtp))) > 0; }));
  ASSERT_TRUE(QueueMessage(home, port, "executed locally"));
  managed.StopAll();
  ASSERT_EQ(ServicePid(SuiteServiceName(SuiteServiceSmtp)), 0);
  EXPECT_EQ(sink.Received(), "");  // without a schedule nothing went out

  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    Click(dlg, kExchangeTab, 205);
    EXPECT_GT(ServicePid(SuiteServiceName(SuiteServiceSmtp)), 0);
  });
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return sink.Received().find("RCPT bob@remote.test") != std::string::npos; }))
      << tavrin_test::ReadTestFile(home / "sink-output.txt");
  EXPECT_NE(sink.Received().find("Subject: executed locally"), std::string::npos);
  EXPECT_TRUE(services.boxes().shown.empty());
}

class RemoteExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server's home first: its programs start while it is TAVRIN_HOME.
    serverHome_ = std::make_unique<tavrin_test::TempHome>();
    WriteServerSettings(*serverHome_);
    AddAdministrators();
    std::string error;
    ASSERT_TRUE(sink_.Start(serverHome_->path(), "127.0.0.1", error)) << error;
    SendToExchangeHost(sink_.port());
    tavrin_test::WriteTestFile(*serverHome_ / "cache/ipcache.dat", "mx.remote.test 127.0.0.1\r\n");
    ASSERT_TRUE(control_.Start({platform::TavrinBin() + "/tvrctrl", "-noservice"},
                               {*serverHome_ / "console-ctrl.txt", -1}, error))
        << error;
    ASSERT_TRUE(smtp_.Start({platform::TavrinBin() + "/tvrsmtp", "-noservice"},
                            {*serverHome_ / "console-smtp.txt", -1}, error))
        << error;
    int smtpPort = 0;
    ASSERT_TRUE(tavrin_test::WaitUntil([&] {
      return (port_ = ReadPort(*serverHome_, "TavrinControl")) > 0 && (smtpPort = ReadPort(*serverHome_, SuiteServiceName(SuiteServiceSmtp))) > 0;
    }));
    ASSERT_TRUE(QueueMessage(*serverHome_, smtpPort, "executed remotely"));
    // This machine: a cache file of its own, which Clear Cache must leave.
    localHome_ = std::make_unique<tavrin_test::TempHome>();
    WriteServerSettings(*localHome_);
    tavrin_test::WriteTestFile(*localHome_ / "cache/ipcache.dat", "mx.local.test 127.0.0.1\r\n");
  }
  void TearDown() override {
    smtp_.Stop();
    control_.Stop();
    sink_.Stop();
    localHome_.reset();
    serverHome_.reset();
  }

  std::unique_ptr<tavrin_test::TempHome> serverHome_;
  std::unique_ptr<tavrin_test::TempHome> localHome_;
  tavrin_test::SmtpSink sink_;
  tavrin_test::ChildProcess control_;
  tavrin_test::ChildProcess smtp_;
  int port_ = 0;
  guikit::TestServices services_;
};

TEST_F(RemoteExchangeTest, ExecuteAndClearCacheActOnTheServer) {
  ScriptedConnect connect;
  connect.answers.push_back({true, ConnectRequest{"127.0.0.1", "admin@a.test", kAdminPassword, "", std::to_string(port_)}});
  TavrinDlg dlg(nullptr, "127.0.0.1;admin@a.test;");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    ASSERT_TRUE(dlg.remote());
    dlg.tab()->SelectTab(kExchangeTab);
    QApplication::processEvents();
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_exchange_page_remote"));
    // This machine's disk says nothing of the server's cache: offered.
    ASSERT_TRUE(PageControl<QWidget>(dlg, kExchangeTab, 160)->isEnabled());
    Click(dlg, kExchangeTab, 160);
    EXPECT_FALSE(std::filesystem::exists(*serverHome_ / "cache/ipcache.dat"));
    EXPECT_TRUE(std::filesystem::exists(*localHome_ / "cache/ipcache.dat"));
    EXPECT_FALSE(PageControl<QWidget>(dlg, kExchangeTab, 160)->isEnabled());

    Click(dlg, kExchangeTab, 205);
    EXPECT_TRUE(dlg.remote());
  });
  EXPECT_TRUE(tavrin_test::WaitUntil([&] { return sink_.Received().find("RCPT bob@remote.test") != std::string::npos; }))
      << tavrin_test::ReadTestFile(*serverHome_ / "console-smtp.txt");
  EXPECT_NE(sink_.Received().find("Subject: executed remotely"), std::string::npos);
  EXPECT_TRUE(services_.boxes().shown.empty());
}

}  // namespace
}  // namespace applet
