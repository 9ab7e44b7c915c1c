// The dialog on another machine's server: through the real control service
// (its values shown, Apply changing the server's keys and no local one, a
// text the settings line cannot carry refused, a path the server refuses
// shown with its reason, Disconnect back to the local
// values, a support message queued on the server) and through a scripted
// server that breaks off during Apply; the server's firewall rules, logs
// and folders through the Control, ODBC and Event-Log pages.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "applet/applet_testkit_test.h"
#include "applet/dialog_testkit_test.h"
#include "applet/firewall_model.h"
#include "common/stream_settings.h"
#include "guikit/dir_chooser.h"
#include "guikit/odbc_dialogs.h"
#include "guikit/remembered_login.h"
#include "guikit/support_dialog.h"
#include "guikit/test_services.h"
#include "platform/registry.h"
#include "tests/odbc/odbc_test_source.h"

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
    // The server deletes the logs older than MaxLogTime days on the
    // housekeeping thread it starts once it listens, its first pass at some
    // moment after the port is known: the logs of 1999 and 2000 a test puts
    // there must outlive that pass, however late it comes.
    ServerSettingsBlock g = *GetServerSettings();
    g.MaxLogTime = 36500;
    SetServerSettings(g);
    ASSERT_TRUE(SaveGlobalSettings());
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
    // The homes go with the test: a failure seen once on a loaded machine
    // must say what the server did.
    if (HasFailure()) {
      std::string text;
      if (platform::ReadFile(*serverHome_ / "console.txt", text)) std::cerr << "--- tvrctrl console ---\n" << text;
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(*serverHome_ / "log", ec))
        if (platform::ReadFile(e.path().string(), text))
          std::cerr << "--- " << e.path().filename().string() << " ---\n" << text;
    }
    localHome_.reset();
    serverHome_.reset();
  }
  bool WaitUntil(const std::function<bool()>& f) { return tavrin_test::WaitUntil(f); }

  // The server's settings as a client of its own sees them.
  AppletSettings ServerValues() {
    ConfigSession probe;
    AppletSettings s;
    EXPECT_EQ(probe.OpenConfigSession("127.0.0.1", "admin@a.test", kAdminPassword, port_), 0);
    EXPECT_TRUE(FetchRemoteSettings(probe, s));
    // Left without QUIT: the server answers QUIT by saving the settings it
    // holds, on a thread of the session's own, and that save could land
    // after the dialog's next PUTSTREAM and write the older values back.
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

    // A path the server keeps to its home: it refuses the settings and says
    // why; the session stays, and so do the edits, for a correction.
    const std::string html = TextOf(PageControl<QLineEdit>(dlg, kLogTab, 260));
    const size_t boxes = services_.boxes().shown.size();
    Type(dlg, kLogTab, 260, "/etc");
    Click(dlg, kLogTab, 1111);
    ASSERT_EQ(services_.boxes().shown.size(), boxes + 1);
    EXPECT_EQ(services_.boxes().shown.back().text,
              "The server did not store the settings: HTMLPath \"/etc\" does not lie in " + *serverHome_ / "html");
    EXPECT_TRUE(dlg.remote());
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kLogTab, 260)), "/etc");
    EXPECT_EQ(ServerValues().g.HTMLPath, html);
    Type(dlg, kLogTab, 260, html);
    Click(dlg, kLogTab, 1111);
    EXPECT_EQ(services_.boxes().shown.size(), boxes + 1) << services_.boxes().shown.back().text;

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
  // The dialog's mark of its session stays in the dialog: the server's
  // stored Flags are as they were.
  tavrin_test::HomeSwitch server(serverHome_->path());
  uint32_t flags = 0;
  ASSERT_TRUE(platform::RegReadDword(platform::Hive::LocalMachine, kControlParametersKey, "Flags", flags));
  EXPECT_EQ(flags & SysFlagRemoteSession, 0u);
  EXPECT_EQ(flags, static_cast<uint32_t>(SysFlagWindowsNt | SysFlagHangUpIdle));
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
  DialogReads reads;
  reads.controlBytewise = true;
  ASSERT_TRUE(FormatControlStream(&reads.control));
  ASSERT_TRUE(FormatServiceStream(&reads.service));
  ASSERT_TRUE(FormatSystemStream(&reads.system));

  ScriptedServer scripted;
  scripted.Start([&](ScriptedServer& s) {
    if (!s.Login()) return;
    std::string line;
    while (s.ReadLine(line)) {
      if (reads.Answer(s, line)) continue;
      if (line.rfind("PUTSTREAM CONTROL ", 0) == 0) return s.Close();
      s.Send("Invalid Command\r\n>");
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

// The dialog connected to the real control service as "admin".
void ConnectAsAdmin(ScriptedConnect& connect, int port) {
  connect.answers.push_back({true, ConnectRequest{"127.0.0.1", "admin@a.test", kAdminPassword, "", std::to_string(port)}});
}

FIREWALLSTRUCT FwRule(int32_t flags, const std::string& ip, const std::string& address) {
  FIREWALLSTRUCT r;
  r.flags = flags;
  r.ip = ip;
  r.mask = "255.255.255.255";
  r.address = address;
  return r;
}

TEST_F(RemoteDialogTest, FirewallRulesPastOneBatchAndAnEmptiedList) {
  // More rules than one answer of the server carries.
  std::vector<FIREWALLSTRUCT> rules;
  for (int i = 0; i < 45; ++i)
    rules.push_back(FwRule(FwSmtp | FwDomain, "10.0.0." + std::to_string(i), std::string(60, 'd') + std::to_string(i) + ".test"));
  std::string err;
  ASSERT_TRUE(WriteLocalFirewall(*serverHome_ / "config", rules, &err)) << err;
  std::vector<FIREWALLSTRUCT> stored;
  ScriptedConnect connect;
  ConnectAsAdmin(connect, port_);
  TavrinDlg dlg(nullptr, "127.0.0.1;admin@a.test;");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    ASSERT_TRUE(dlg.remote());
    dlg.tab()->SelectTab(kControlTab);
    auto* smtp = PageControl<QTreeWidget>(dlg, kControlTab, 161);
    ASSERT_EQ(smtp->topLevelItemCount(), 45);
    EXPECT_EQ(guikit::ToBytes(smtp->topLevelItem(44)->text(2)), std::string(60, 'd') + "44.test");
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_control_page_remote"));

    guikit::OnNextModal([](QWidget* d) {
      guikit::FindControl<QCheckBox>(d, 400)->click();  // not SMTP
      guikit::FindControl<QCheckBox>(d, 410)->click();  // but POP3
      guikit::FindControl<QRadioButton>(d, 100)->click();
      for (int i = 0; i < 4; ++i) guikit::FindControl<QLineEdit>(d, 120 + i)->setText(i == 0 ? "10" : "9");
      guikit::FindControl<QPushButton>(d, 1)->click();
    });
    Click(dlg, kControlTab, 130);
    Click(dlg, kControlTab, 1111);
    EXPECT_TRUE(dlg.remote());
    ASSERT_EQ(ReadLocalFirewall(*serverHome_ / "config", stored), 1);
    ASSERT_EQ(stored.size(), 46u);
    for (size_t i = 0; i < 45; ++i) EXPECT_EQ(stored[i].address, rules[i].address) << i;
    EXPECT_EQ(stored[45].ip, "10.9.9.9");
    EXPECT_EQ(stored[45].flags, FwPop3);

    // Every rule removed: the server's rules are emptied too.
    for (int list : {161, 171}) {
      Click(dlg, kControlTab, list - 1);
      auto* view = PageControl<QTreeWidget>(dlg, kControlTab, list);
      while (view->topLevelItemCount() > 0) {
        view->setCurrentItem(view->topLevelItem(0));
        Click(dlg, kControlTab, 140);
      }
    }
    Click(dlg, kControlTab, 1111);
    EXPECT_TRUE(dlg.remote());
  });
  stored.clear();
  EXPECT_EQ(ReadLocalFirewall(*serverHome_ / "config", stored), 1);
  EXPECT_TRUE(stored.empty());
  // This machine's rules were never touched.
  EXPECT_EQ(ReadLocalFirewall(*localHome_ / "config", stored), 0);
}

TEST_F(RemoteDialogTest, TheServersLogsAndFoldersFromHere) {
  std::string serverLog = *serverHome_ / "log";
  ASSERT_TRUE(platform::WriteFileAtomic(serverLog + "/s991231.txt", "last year\r\n"));
  ASSERT_TRUE(platform::WriteFileAtomic(serverLog + "/s000101.txt", "first day\r\n"));
  ASSERT_TRUE(platform::WriteFileAtomic(serverLog + "/p000101.txt", "pop\r\n"));
  // The server names a viewer of its own (set by a hand there: no session
  // may name a program the server's desktop runs); it never runs here.
  {
    tavrin_test::HomeSwitch server(serverHome_->path());
    ASSERT_TRUE(platform::RegWriteString(platform::Hive::LocalMachine, kControlParametersKey, "LogViewer",
                                         "/opt/server-viewer"));
  }
  tavrin_odbc_test::OdbcTestSource source(tavrin_odbc_test::Driver::Sqlite);
  ASSERT_TRUE(source.available());
  ScriptedConnect connect;
  ConnectAsAdmin(connect, port_);
  TavrinDlg dlg(nullptr, "127.0.0.1;admin@a.test;");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    ASSERT_TRUE(dlg.remote());
    dlg.tab()->SelectTab(kLogTab);
    auto* smtp = PageControl<QComboBox>(dlg, kLogTab, 910);
    ASSERT_EQ(smtp->count(), 2);
    EXPECT_EQ(guikit::ToBytes(smtp->itemText(0)), "Saturday, 1. Jan 2000");
    EXPECT_EQ(PageControl<QComboBox>(dlg, kLogTab, 940)->count(), 1);
    EXPECT_EQ(PageControl<QComboBox>(dlg, kLogTab, 970)->count(), 0);
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kLogTab, 240)), *serverHome_ / "config");

    // Shown from a copy in this machine's cache, with this machine's viewer.
    Click(dlg, kLogTab, 920);
    ASSERT_EQ(services_.launcher().opened.size(), 1u);
    std::string copy = services_.launcher().opened[0];
    EXPECT_EQ(copy, *localHome_ / "cache/127.0.0.1.s000101.txt");
    std::string text;
    EXPECT_TRUE(platform::ReadFile(copy, text));
    EXPECT_EQ(text, "first day\r\n");
    EXPECT_TRUE(services_.boxes().shown.empty());

    // Deleted on the server, the list refilled.
    Click(dlg, kLogTab, 930);
    EXPECT_NE(access((serverLog + "/s000101.txt").c_str(), F_OK), 0);
    EXPECT_EQ(access((serverLog + "/s991231.txt").c_str(), F_OK), 0);
    ASSERT_EQ(smtp->count(), 1);
    EXPECT_EQ(guikit::ToBytes(smtp->itemText(0)), "Friday, 31. Dec 1999");

    // The directory chooser browses the server's folders.
    guikit::OnNextModal([&](QWidget* d) {
      EXPECT_NE(guikit::ToBytes(d->windowTitle()).find("127.0.0.1"), std::string::npos);
      EXPECT_TRUE(guikit::SaveScreenshot(d, "applet_dir_chooser_remote"));
      static_cast<guikit::ChooseDirDialog*>(d)->PathEdit()->setText(QString::fromStdString(serverLog));
      guikit::FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(dlg, kLogTab, 250);
    EXPECT_FALSE(guikit::ModalActionPending());
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kLogTab, 240)), serverLog);
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOdbcTab, 110)), serverLog);
    Type(dlg, kLogTab, 240, *serverHome_ / "config");

    // The data sources offered are this machine's; their tables cannot be
    // checked from here.
    dlg.tab()->SelectTab(kOdbcTab);
    Click(dlg, kOdbcTab, 230);
    guikit::OnNextModal([&](QWidget* d) {
      auto* list = guikit::FindControl<QListWidget>(d, guikit::kDsnListId);
      auto found = list->findItems(QString::fromStdString(source.dsn()), Qt::MatchExactly);
      ASSERT_EQ(found.size(), 1);
      list->setCurrentItem(found[0]);
      EXPECT_FALSE(guikit::FindControl<QWidget>(d, guikit::kDsnCheckId)->isEnabled());
      EXPECT_FALSE(guikit::FindControl<QWidget>(d, guikit::kDsnCreateId)->isEnabled());
      guikit::FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(dlg, kOdbcTab, 250);
    EXPECT_EQ(TextOf(PageControl<QLineEdit>(dlg, kOdbcTab, 240)), source.dsn());
    Click(dlg, kOdbcTab, 1111);
    EXPECT_TRUE(dlg.remote());
  });
  AppletSettings server = ServerValues();
  EXPECT_EQ(server.g.LogViewer, "/opt/server-viewer");
  EXPECT_EQ(server.g.ODBCLogSource, source.dsn());
  EXPECT_NE(server.g.Flags & SysFlagOdbcLog, 0);
  EXPECT_EQ(server.g.ConfigPath, *serverHome_ / "config");
  EXPECT_EQ(StoredLocal().ODBCLogSource, "");
}

}  // namespace
}  // namespace applet
