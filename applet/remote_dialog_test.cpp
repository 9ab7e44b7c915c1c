// The dialog on another machine's server: through the real control service
// (its values shown, Apply changing the server's keys and no local one, a
// text the settings line cannot carry refused, Disconnect back to the local
// values, a support message queued on the server) and through a scripted
// server that breaks off during Apply.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <filesystem>

#include "applet/applet_testkit_test.h"
#include "applet/dialog_testkit_test.h"
#include "common/stream_settings.h"
#include "guikit/remembered_login.h"
#include "guikit/support_dialog.h"
#include "guikit/test_services.h"

namespace applet {
namespace {

using namespace applet_test;

ServerSettingsBlock StoredLocal() {
  EXPECT_TRUE(LoadGlobalSettings());
  return *GetServerSettings();
}

// A second home as this machine's, with values of its own.
void WriteLocalSettings(const tavrin_test::TempHome& home) {
  WriteServerSettings(home);
  ServerSettingsBlock g = *GetServerSettings();
  g.HostName = "local.test";
  g.AdministratorName = "localadmin";
  g.Port = 0;
  SetServerSettings(g);
  ASSERT_TRUE(SaveGlobalSettings());
}

class RemoteDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server's home first: tvrctrl is started while it is TAVRIN_HOME.
    serverHome_ = std::make_unique<tavrin_test::TempHome>();
    WriteServerSettings(*serverHome_);
    AddAdministrators();
    std::string err;
    ASSERT_TRUE(server_.Start({platform::TavrinBin() + "/tvrctrl", "-noservice"},
                              {*serverHome_ / "console.txt", -1}, err))
        << err;
    ASSERT_TRUE(WaitUntil([&] { return (port_ = ReadPort(*serverHome_, "TavrinControl")) > 0; }));
    localHome_ = std::make_unique<tavrin_test::TempHome>();
    WriteLocalSettings(*localHome_);
  }
  void TearDown() override {
    server_.Stop();
    localHome_.reset();
    serverHome_.reset();
  }
  bool WaitUntil(const std::function<bool()>& f) { return tavrin_test::WaitUntil(f); }

  // The server's settings as a client of its own sees them.
  AppletSettings ServerValues() {
    ConfigSession probe;
    AppletSettings s;
    EXPECT_EQ(probe.Open("127.0.0.1", "admin@a.test", kAdminPassword, port_), 0);
    EXPECT_TRUE(FetchRemoteSettings(probe, s));
    probe.Close();
    return s;
  }

  std::unique_ptr<tavrin_test::TempHome> serverHome_;
  std::unique_ptr<tavrin_test::TempHome> localHome_;
  tavrin_test::ChildProcess server_;
  int port_ = 0;
  guikit::TestServices services_;
};

TEST_F(RemoteDialogTest, EditTheServerAndNothingLocal) {
  ScriptedConnect connect;
  // The connection text names host and login; the password is asked.
  connect.answers.push_back({true, ConnectRequest{"127.0.0.1", "admin@a.test", kAdminPassword, "", std::to_string(port_)}});
  TavrinDlg dlg(nullptr, "127.0.0.1;admin@a.test;");
  dlg.AddPages();
  int result = RunDialog(dlg, [&] {
    ASSERT_EQ(connect.shown.size(), 1u);
    EXPECT_EQ(connect.shown[0].host, "127.0.0.1");
    EXPECT_EQ(connect.shown[0].password, "");
    ASSERT_TRUE(dlg.remote());
    EXPECT_EQ(guikit::ToBytes(dlg.windowTitle()), "TAVRIN SMTP/POP3/IMAP4 Server -- <127.0.0.1>");
    EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kSystemTab, 100)), "   Connected to '127.0.0.1'");
    EXPECT_TRUE(PageControl<QWidget>(dlg, kSystemTab, 120)->isEnabled());
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kSystemTab, 200)), "mail.a.test");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kAdminTab, 100)), "postmaster");
    // The control service's own Start and Stop are this machine's only.
    EXPECT_FALSE(PageControl<QWidget>(dlg, kSystemTab, 432)->isEnabled());
    EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kSystemTab, 331)), "Started");
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_system_page_remote"));

    // A text the settings line cannot carry is refused, naming its field.
    Type(dlg, kAdminTab, 100, "chief|x");
    Click(dlg, kAdminTab, 1111);
    ASSERT_EQ(services_.boxes().shown.size(), 1u);
    EXPECT_NE(services_.boxes().shown[0].text.find("'AdministratorName'"), std::string::npos);
    EXPECT_EQ(ServerValues().g.AdministratorName, "postmaster");

    Type(dlg, kAdminTab, 100, "chief");
    Click(dlg, kAdminTab, 1111);
    EXPECT_TRUE(dlg.remote());
    EXPECT_EQ(ServerValues().g.AdministratorName, "chief");
    EXPECT_EQ(StoredLocal().AdministratorName, "localadmin");

    // Back to this machine: its own values again.
    Click(dlg, kSystemTab, 120);
    EXPECT_FALSE(dlg.remote());
    EXPECT_EQ(guikit::ToBytes(dlg.windowTitle()), "TAVRIN SMTP/POP3/IMAP4 Server -- <local>");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kSystemTab, 200)), "local.test");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kAdminTab, 100)), "localadmin");
  });
  EXPECT_EQ(result, 2);
  ServerSettingsBlock local = StoredLocal();
  EXPECT_EQ(local.AdministratorName, "localadmin");
  EXPECT_EQ(local.Port, 0);  // the local control service stays on its port
  EXPECT_EQ(local.RemoteServer, "");
}

// The queue files of a home's outgoing queue.
std::vector<std::string> QueuedReports(const tavrin_test::TempHome& home) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(home / "mail/forward", ec))
    if (e.path().extension() == ".out") out.push_back(e.path().string());
  return out;
}

TEST_F(RemoteDialogTest, SupportSentFromARemoteSessionIsQueuedOnTheServer) {
  ASSERT_TRUE(guikit::SaveRememberedLogin(kRememberedSection, {"127.0.0.1", "admin@a.test", "", port_}));
  TavrinDlg dlg(nullptr, "127.0.0.1;admin@a.test;" + std::string(kAdminPassword));
  dlg.AddPages();
  RunDialog(dlg, [&] {
    ASSERT_TRUE(dlg.remote());
    std::string originator;
    QTimer::singleShot(0, [&] {
      QWidget* support = OpenSupportDialog();
      ASSERT_NE(support, nullptr);
      originator = TextOf(guikit::FindControl<QLineEdit>(support, guikit::kSupportOriginator));
      guikit::FindControl<QPlainTextEdit>(support, guikit::kSupportDescription)
          ->setPlainText("Remote mail stops | now and then\nsecond line");
      guikit::FindControl<QAbstractButton>(support, guikit::kSupportSend)->click();
    });
    Click(dlg, kAdminTab, 980);
    EXPECT_EQ(originator, "postmaster@a.test");  // the server's administrator
    EXPECT_EQ(OpenSupportDialog(), nullptr);     // closed by a Send the server took
    ASSERT_EQ(services_.boxes().shown.size(), 1u);
    EXPECT_EQ(services_.boxes().shown[0].caption, "Support messages");
    EXPECT_TRUE(dlg.remote());
  });
  std::vector<std::string> queued = QueuedReports(*serverHome_);
  ASSERT_EQ(queued.size(), 1u);
  std::string message;
  ASSERT_TRUE(platform::ReadFile(queued[0], message));
  EXPECT_NE(message.find("Remote mail stops | now and then"), std::string::npos);
  EXPECT_NE(message.find("second line"), std::string::npos);
  EXPECT_TRUE(QueuedReports(*localHome_).empty());
}

TEST_F(RemoteDialogTest, ConnectButtonRemembersInTheToolSettings) {
  ScriptedConnect connect;
  ConnectRequest typed{"127.0.0.1", "admin@a.test", kAdminPassword, "", std::to_string(port_)};
  connect.answers.push_back({true, typed});  // "Remember password" not ticked
  ConnectRequest wrong = typed;
  wrong.password = "nope";
  connect.answers.push_back({true, wrong});
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    Click(dlg, kSystemTab, 110);
    EXPECT_TRUE(dlg.remote());
    guikit::RememberedLogin c = guikit::LoadRememberedLogin(kRememberedSection);
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.login, "admin@a.test");
    EXPECT_EQ(c.password, "");
    EXPECT_EQ(c.port, port_);
    // A failed connection closes the old one and leaves the dialog local.
    Click(dlg, kSystemTab, 110);
    EXPECT_FALSE(dlg.remote());
    ASSERT_FALSE(services_.boxes().shown.empty());
    EXPECT_EQ(services_.boxes().shown.back().text, "The connection to '127.0.0.1' failed.\n\nInvalid password !");
    EXPECT_EQ(connect.shown[1].host, "127.0.0.1");  // the remembered host offered again
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kSystemTab, 200)), "local.test");
  });
  EXPECT_EQ(StoredLocal().Port, 0);
}

TEST_F(RemoteDialogTest, ACutDuringApplyWritesNothingAndSaysSo) {
  // The lines a server of these settings answers.
  AppletSettings remote = ServerValues();
  remote.g.HostName = "scripted.test";
  SetServerSettings(remote.g);
  SetSmtpSettings(remote.smtp);
  std::string control, service, system;
  ASSERT_TRUE(FormatControlStream(&control));
  ASSERT_TRUE(FormatServiceStream(&service));
  ASSERT_TRUE(FormatSystemStream(&system));

  ScriptedServer scripted;
  scripted.Start([&](ScriptedServer& s) {
    if (!s.Login()) return;
    std::string line;
    while (s.ReadLine(line)) {
      if (line == "GETSTREAM CONTROL") s.SendBytewise(control);
      else if (line == "GETSTREAM SYSTEM") s.Send(system);
      else if (line == "GETSTREAM SERVICE") s.Send(service);
      else if (line == "GETSTREAM RASENTRY") s.Send("|\r\n");
      else if (line.rfind("GETSTREAM FIREWALL ", 0) == 0) s.Send("\r\n");
      else if (line.rfind("GETSTREAM LOGS ", 0) == 0) s.Send("|\r\n");
      else if (line == "STATE") s.Send("  TavrinSmtp:  Running\r\n>");
      else if (line.rfind("PUTSTREAM CONTROL ", 0) == 0) return s.Close();
      else s.Send("Invalid Command\r\n>");
    }
  });
  ASSERT_TRUE(guikit::SaveRememberedLogin(kRememberedSection, {"127.0.0.1", "admin", "", scripted.port()}));
  TavrinDlg dlg(nullptr, "127.0.0.1;admin;pw;ignored");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    ASSERT_TRUE(dlg.remote());
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kSystemTab, 200)), "scripted.test");
    EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kSystemTab, 301)), "Started");
    Type(dlg, kAdminTab, 100, "chief");
    Click(dlg, kAdminTab, 1);  // OK: the save fails, the dialog stays open
    EXPECT_TRUE(dlg.running());
    EXPECT_FALSE(dlg.remote());
    ASSERT_FALSE(services_.boxes().shown.empty());
    EXPECT_EQ(services_.boxes().shown.back().text,
              "The connection to '127.0.0.1' failed.\n\nThe connection is broken !");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kSystemTab, 200)), "local.test");
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kAdminTab, 100)), "localadmin");
  });
  scripted.Join();
  ServerSettingsBlock local = StoredLocal();
  EXPECT_EQ(local.HostName, "local.test");
  EXPECT_EQ(local.AdministratorName, "localadmin");
}

}  // namespace
}  // namespace applet
