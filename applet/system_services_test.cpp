// The System page with the real services of this machine, started through
// the home's service manager: a save reloads exactly the running ones; an
// adapter change restarts them in the order SMTP, POP3, IMAP4, control; the
// state display follows a service stopped from outside, and Stop and Start
// on the page reach the service, or its desktop program; a remote server's
// states are its own.
#include <gtest/gtest.h>

#include <QRadioButton>
#include <fstream>
#include <sstream>

#include "applet/applet_testkit_test.h"
#include "applet/dialog_testkit_test.h"
#include "applet/services.h"
#include "applet/system_page.h"
#include "common/stream_settings.h"
#include "guikit/test_services.h"
#include "platform/registry.h"
#include "platform/shell_window.h"
#include "platform/spawn.h"

namespace applet {
namespace {

using namespace applet_test;
using platform::Hive;

const int32_t kAll[] = {SuiteServiceSmtp, SuiteServicePop3, SuiteServiceImap4, SuiteServiceControl};

// The kernel's start time of a process (clock ticks after boot).
unsigned long long StartTime(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 22; ++i) rest >> field;  // fields 3 .. 21
  unsigned long long start = 0;
  rest >> start;
  return start;
}

const char* Key(int32_t code) {
  switch (code) {
    case SuiteServiceSmtp:
      return kSmtpParametersKey;
    case SuiteServicePop3:
      return kPop3ParametersKey;
    case SuiteServiceImap4:
      return kImap4ParametersKey;
    default:
      return kControlParametersKey;
  }
}

bool HasValue(int32_t code, const char* name) {
  for (const std::string& n : platform::RegEnumValues(Hive::LocalMachine, Key(code)))
    if (n == name) return true;
  return false;
}

class SystemServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteServerSettings(home_);
    AddAdministrators();
  }
  tavrin_test::TempHome home_;
  ManagedServices services_;
  guikit::TestServices tools_;
};

TEST_F(SystemServicesTest, OkReloadsExactlyTheRunningServices) {
  for (int32_t code : {SuiteServiceSmtp, SuiteServicePop3, SuiteServiceControl}) ASSERT_TRUE(services_.Start(code)) << code;
  ControlSuiteService(SuiteServiceImap4, ServiceCreate);  // installed, not running
  int pids[5] = {};
  for (int32_t code : kAll) pids[code] = ServicePid(SuiteServiceName(code));
  // A run-now request each: a service that gets the reload signal takes it.
  ASSERT_TRUE(platform::RegWriteString(Hive::LocalMachine, kPop3ParametersKey, "Update", "no such account"));
  ASSERT_TRUE(platform::RegWriteString(Hive::LocalMachine, kImap4ParametersKey, "Update", "no such account"));
  // A value each saver would write, taken away: nothing is edited, so OK
  // writes nothing back.
  for (int32_t code : kAll) platform::RegDeleteValue(Hive::LocalMachine, Key(code), "GrantedAccess");

  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  int result = RunDialog(dlg, [&] {
    EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kSystemTab, 301)), "Started");
    EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kSystemTab, 321)), "Not started");
    EXPECT_TRUE(PageControl<QRadioButton>(dlg, kSystemTab, 402)->isChecked());
    EXPECT_TRUE(PageControl<QRadioButton>(dlg, kSystemTab, 423)->isChecked());
    EXPECT_EQ(PageControl<QLabel>(dlg, kSystemTab, 306)->property("lamp").toInt(), 1110);
    EXPECT_EQ(PageControl<QLabel>(dlg, kSystemTab, 324)->property("lamp").toInt(), 1120);
    Click(dlg, kSystemTab, 1);
  });
  EXPECT_EQ(result, 1);
  for (int32_t code : kAll) EXPECT_FALSE(HasValue(code, "GrantedAccess")) << code;
  // The running POP3 service took its request on the reload signal.
  EXPECT_TRUE(tavrin_test::WaitUntil([] { return !HasValue(SuiteServicePop3, "Update"); }));
  EXPECT_TRUE(HasValue(SuiteServiceImap4, "Update"));  // not running: not signalled
  for (int32_t code : {SuiteServiceSmtp, SuiteServicePop3, SuiteServiceControl})
    EXPECT_EQ(ServicePid(SuiteServiceName(code)), pids[code]) << code;  // reloaded, not restarted
}

TEST_F(SystemServicesTest, AnAdapterChangeRestartsInOrder) {
  for (int32_t code : kAll) ASSERT_TRUE(services_.Start(code)) << code;
  int old[5] = {};
  for (int32_t code : kAll) old[code] = ServicePid(SuiteServiceName(code));

  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    // Two addresses to choose from, whatever this machine has.
    dlg.settings().g.LocalAddressList = "127.0.0.1;127.0.0.2";
    dlg.tab()->card(kSystemTab)->SetData();
    Click(dlg, kSystemTab, 510);
    EXPECT_TRUE(dlg.restartServices());
    Click(dlg, kSystemTab, 1111);
    // Once set, every further save of this dialog restarts.
    EXPECT_TRUE(dlg.restartServices());
  });
  unsigned long long previous = 0;
  for (int32_t code : {SuiteServiceSmtp, SuiteServicePop3, SuiteServiceImap4, SuiteServiceControl}) {
    SCOPED_TRACE(SuiteServiceName(code));
    int pid = ServicePid(SuiteServiceName(code));
    ASSERT_GT(pid, 0);
    EXPECT_NE(pid, old[code]);
    unsigned long long started = StartTime(pid);
    EXPECT_GT(started, previous);
    previous = started;
  }
  EXPECT_TRUE(GetServerSettings()->Flags & SysFlagSpecialIp);
}

TEST_F(SystemServicesTest, TheStateFollowsTheServices) {
  ASSERT_TRUE(services_.Start(SuiteServiceSmtp));
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    auto* text = PageControl<QLabel>(dlg, kSystemTab, 301);
    EXPECT_EQ(TextOf(text), "Started");
    // Stopped from outside: the page's timer notices.
    ControlSuiteService(SuiteServiceSmtp, ServiceStop);
    EXPECT_TRUE(WaitWithEvents([&] { return TextOf(text) == "Not started"; }));
    EXPECT_TRUE(PageControl<QRadioButton>(dlg, kSystemTab, 403)->isChecked());
    EXPECT_EQ(PageControl<QLabel>(dlg, kSystemTab, 304)->property("lamp").toInt(), 1120);
    // Start and Stop on the page.
    Click(dlg, kSystemTab, 402);
    EXPECT_EQ(TextOf(text), "Started");
    EXPECT_GT(ServicePid("TavrinSmtp"), 0);
    Click(dlg, kSystemTab, 403);
    EXPECT_EQ(TextOf(text), "Not started");
    EXPECT_EQ(ServicePid("TavrinSmtp"), 0);
    // The POP3 service is not installed in this home.
    EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kSystemTab, 311)), "Not installed");
    EXPECT_FALSE(PageControl<QWidget>(dlg, kSystemTab, 412)->isEnabled());
  });
}

TEST_F(SystemServicesTest, AStoppedDesktopProgramStartsAgainFromThePage) {
  // SMTP runs as its desktop program: not registered with the manager.
  int first = 0;
  ASSERT_TRUE(platform::StartDetached(platform::TavrinBin() + "/tvsmtp95", {}, &first));
  ASSERT_TRUE(tavrin_test::WaitUntil([&] {
    int pid = 0;
    return platform::ServiceQueryState("TavrinSmtp", &pid) == platform::kServiceRunning && pid == first;
  }));
  ASSERT_FALSE(platform::ServiceIsRegistered("TavrinSmtp"));
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    auto* text = PageControl<QLabel>(dlg, kSystemTab, 301);
    EXPECT_EQ(TextOf(text), "Started");
    Click(dlg, kSystemTab, 403);
    EXPECT_EQ(TextOf(text), "Not started");
    EXPECT_TRUE(PageControl<QRadioButton>(dlg, kSystemTab, 403)->isChecked());
    EXPECT_TRUE(PageControl<QWidget>(dlg, kSystemTab, 402)->isEnabled());
    EXPECT_EQ(PageControl<QLabel>(dlg, kSystemTab, 304)->property("lamp").toInt(), 1120);
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_system_page_desktop_stopped"));
    // The timer's next look keeps it so.
    dlg.tab()->card(kSystemTab)->SetData();
    EXPECT_EQ(TextOf(text), "Not started");

    Click(dlg, kSystemTab, 402);
    EXPECT_EQ(TextOf(text), "Started");
    const int second = ServicePid("TavrinSmtp");
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(platform::FindShellWindow("TavrinSmtp"), second);  // the desktop program again
    EXPECT_FALSE(platform::ServiceIsRegistered("TavrinSmtp"));
    // POP3 has neither here: still not installed.
    EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kSystemTab, 311)), "Not installed");
    EXPECT_FALSE(PageControl<QWidget>(dlg, kSystemTab, 412)->isEnabled());
  });
}

TEST_F(SystemServicesTest, ARemoteServerShowsOnlyItsOwnServiceStates) {
  ASSERT_TRUE(services_.Start(SuiteServicePop3));
  // A server with these settings, whose POP3 service it does not know.
  DialogReads reads;
  ASSERT_TRUE(FormatControlStream(&reads.control));
  ASSERT_TRUE(FormatServiceStream(&reads.service));
  ASSERT_TRUE(FormatSystemStream(&reads.system));
  reads.state = "  TavrinSmtp:  Running\r\n  TavrinPop3:  <unknown>\r\n  TavrinImap4:  Stopped\r\n\r\n>";
  ScriptedServer scripted;
  scripted.Start([&](ScriptedServer& s) {
    if (!s.Login()) return;
    std::string line;
    while (s.ReadLine(line) && line != "QUIT")
      if (!reads.Answer(s, line)) s.Send("Invalid Command\r\n>");
  });
  ScriptedConnect connect;
  connect.answers.push_back({true, ConnectRequest{"127.0.0.1", "admin", "pw", "", std::to_string(scripted.port())}});
  TavrinDlg dlg(nullptr, "");
  dlg.AddPages();
  RunDialog(dlg, [&] {
    auto* pop3 = PageControl<QLabel>(dlg, kSystemTab, 311);
    EXPECT_EQ(TextOf(pop3), "Started");  // this machine's
    Click(dlg, kSystemTab, 110);
    ASSERT_TRUE(dlg.remote());
    const struct {
      int row;
      const char* text;
      int left, right;
      bool enabled;
    } rows[] = {{0, "Started", 1100, 1110, true}, {1, "Not installed", 1100, 1100, false},
                {2, "Not started", 1120, 1100, true}, {3, "Started", 1100, 1110, false}};
    for (const auto& r : rows) {
      SCOPED_TRACE(r.row);
      const int base = 300 + 10 * r.row;
      EXPECT_EQ(TextOf(PageControl<QLabel>(dlg, kSystemTab, base + 1)), r.text);
      EXPECT_EQ(PageControl<QLabel>(dlg, kSystemTab, base + 4)->property("lamp").toInt(), r.left);
      EXPECT_EQ(PageControl<QLabel>(dlg, kSystemTab, base + 6)->property("lamp").toInt(), r.right);
      EXPECT_EQ(PageControl<QWidget>(dlg, kSystemTab, base + 102)->isEnabled(), r.enabled);
    }
    EXPECT_FALSE(PageControl<QRadioButton>(dlg, kSystemTab, 412)->isChecked());
    EXPECT_FALSE(PageControl<QRadioButton>(dlg, kSystemTab, 413)->isChecked());
    EXPECT_TRUE(guikit::SaveScreenshot(&dlg, "applet_system_page_remote_states"));
    // Back here: this machine's state again.
    Click(dlg, kSystemTab, 120);
    EXPECT_FALSE(dlg.remote());
    EXPECT_EQ(TextOf(pop3), "Started");
  });
  scripted.Join();
}

}  // namespace
}  // namespace applet
