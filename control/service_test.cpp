// The control service run in this process on both its ports (port 0: the
// system chooses), driven over loopback sockets.
#include "control/service.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "common/address.h"
#include "common/firewall.h"
#include "common/settings.h"
#include "control/control_testkit_test.h"
#include "control/listener.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "platform/service_host.h"
#include "tests/support/line_client.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "userdb/tvr_db.h"

namespace {

using tavrin_test::LineClient;

// Runs the real service on a thread of its own against a temporary home. SetUp prepares stored
// settings and one user, Start waits until the three ports are known, and Stop may be called by a
// test as well as by TearDown.
class ControlServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    control_test::UseTestSettings(home_);
    ASSERT_TRUE(SaveGlobalSettings());
    // The database as the service opens it (passwords scrambled or not as
    // the settings say).
    ASSERT_TRUE(LoadGlobalSettings());
    ASSERT_NE(OpenServiceUserDatabase(), 0);
    control_test::AddTestUser("admin", "a.test", "pw", UserFlagAdmin);
    // Closed again because RunControlService opens the user database itself; the user added above
    // has to be found through that later opening.
    TVR_DB_CloseDatabase(nullptr);
  }
  void TearDown() override {
    // The service ends before the settings are replaced, since its threads read them while they
    // run. The two resets below also cover a test that an ASSERT left early.
    Stop();
    SetWorkerStartFailureForTest(false);
    SetServerSettings(ServerSettingsBlock());
  }

  void Start() {
    // A port file left by an earlier run would end the wait below at once, with a port nobody
    // serves.
    std::remove((platform::TavrinRunDir() + "/" + kControlPortFile).c_str());
    std::remove((platform::TavrinRunDir() + "/" + kPasswordPortFile).c_str());
    std::remove((platform::TavrinRunDir() + "/" + kWebPortFile).c_str());
    service_ = std::thread([this] { exit_ = RunControlService(); });
    ASSERT_TRUE(tavrin_test::WaitUntil([&] {
      // The wait goes on until one pass has read a port above 0 from each file, so a test can
      // connect to any of the three straight after Start.
      return ReadPort(kControlPortFile, controlPort_) && ReadPort(kPasswordPortFile, passwordPort_) &&
             ReadPort(kWebPortFile, webPort_);
    }));
  }
  void Stop() {
    // A second call finds the thread already joined and does nothing, as when TearDown follows a
    // test that stopped the service itself.
    if (!service_.joinable()) return;
    ControlServiceHandler(platform::kControlStop);
    service_.join();
  }
  static bool ReadPort(const char* file, int& port) {
    std::string text;
    if (!platform::ReadFile(platform::TavrinRunDir() + "/" + file, text)) return false;
    port = std::stoi(text);
    return port > 0;
  }

  tavrin_test::TempHome home_;
  std::thread service_;
  // Starts at a value other than 0, so a check for 0 passes only after the run has stored its
  // result. Read it after Stop, whose join orders the write before the read.
  uint32_t exit_ = 1234;
  int controlPort_ = 0;
  int passwordPort_ = 0;
  int webPort_ = 0;
};

TEST_F(ControlServiceTest, BannerAfterTheWaitAndRequestsAsTheyArrive) {
  Start();
  LineClient c(controlPort_);
  ASSERT_TRUE(c.connected());
  auto begin = std::chrono::steady_clock::now();
  std::string banner = c.ReadUntil("Username: ");
  // The clock starts only after the connect, so the measured time can be a little shorter than the
  // server's own wait.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(450));
  // rfind with position 0 looks only at the start of the text, which makes this a prefix test.
  EXPECT_EQ(banner.rfind("TAVRIN Control-Service (v3.10.09 ", 0), 0u) << banner;
  EXPECT_NE(banner.find(") for Windows NT ready at "), std::string::npos);
  EXPECT_EQ(c.Ask("admin@a.test\r\n", ": "), "Password: ");
  EXPECT_EQ(c.Ask("pw\r\n", ">"), "Login OK\r\n>");

  // A request in two pieces is answered once, when its CRLF has come.
  ASSERT_TRUE(c.Send("VE"));
  ASSERT_TRUE(c.Send("RS\r\n"));
  EXPECT_EQ(c.ReadUntil(">"), "310\r\n>");
  // Two commands in one packet are two requests, answered in turn.
  EXPECT_EQ(c.Ask("NOOP\r\nVERS\r\n", "310\r\n>"), "\r\n>310\r\n>");
  // A further request shows that the pair above left no extra answer behind that would put later
  // replies out of step.
  EXPECT_EQ(c.Ask("NOOP\r\n", "\r\n>"), "\r\n>");

  EXPECT_EQ(c.Ask("QUIT\r\n", "\r\n"), "127.0.0.1 closing connection\r\n");
  EXPECT_TRUE(c.ClosedByServer());
}

TEST_F(ControlServiceTest, BrowserThatSpeaksFirstGetsNoBanner) {
  Start();
  LineClient web(controlPort_);
  ASSERT_TRUE(web.Send("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(web.ClosedByServer());
  // The server has closed the connection by now, so the answer is complete and no time is needed
  // to wait for more.
  std::string answer = web.ReadUntil("", std::chrono::milliseconds(0));
  // The web administration answers: a browser without a login is asked for one.
  EXPECT_EQ(answer.rfind("HTTP/1.0 401 ", 0), 0u) << answer;
  EXPECT_EQ(answer.find("Username"), std::string::npos);
}

TEST_F(ControlServiceTest, RefusedAddressGetsTheRefusalOfItsKind) {
  FIREWALLSTRUCT deny;
  deny.flags = FwConfig | FwDeny;
  deny.ip = "127.0.0.1";
  deny.mask = "255.255.255.255";
  ASSERT_TRUE(WriteFirewallRules({deny}));
  Start();
  // This client sends nothing and gets the plain text; `web` below sends an HTTP request to the
  // same port and gets the HTTP form.
  LineClient tool(controlPort_);
  EXPECT_TRUE(tool.ClosedByServer());
  EXPECT_EQ(tool.ReadUntil("", std::chrono::milliseconds(0)),
            "You have no permissions to config the software\r\nUsername: ");
  LineClient web(controlPort_);
  ASSERT_TRUE(web.Send("GET / HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(web.ClosedByServer());
  // The length of 35 is that of the body: 6 + 4 for the opening tags, 13 for the words, 5 + 7 for
  // the closing tags. A change of the text has to change both.
  const std::string httpRefusal =
      "HTTP/1.0 401 Access denied\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\n"
      "Content-Security-Policy: frame-ancestors 'none'\r\nContent-Length: 35\r\nContent-Type: text/html\r\n\r\n"
      "<body><h1>Access denied</h1></body>";
  EXPECT_EQ(web.ReadUntil("", std::chrono::milliseconds(0)), httpRefusal);
  // The web port is checked by the same rules; its clients are all browsers.
  LineClient page(webPort_);
  EXPECT_TRUE(page.ClosedByServer());
  EXPECT_EQ(page.ReadUntil("", std::chrono::milliseconds(0)), httpRefusal);
}

TEST_F(ControlServiceTest, PasswordPortChangesThePassword) {
  Start();
  LineClient c(passwordPort_);
  EXPECT_EQ(c.ReadUntil("\r\n"), "200 TAVRIN Password service for Windows NT ready\r\n");
  EXPECT_EQ(c.Ask("USER admin@a.test\r\n", "\r\n"), "200 OK\r\n");
  // The user was added with "pw"; that the change goes through after "PW" shows that case does not
  // matter for the old password here.
  EXPECT_EQ(c.Ask("PASS PW\r\n", "\r\n"), "200 OK\r\n");
  EXPECT_EQ(c.Ask("NEWPASS Fresh-1\r\n", "\r\n"), "200 OK\r\n");
  EXPECT_TRUE(c.ClosedByServer());
  USERSTRUCT u{};
  EXPECT_TRUE(TVR_DB_UserAuthenticate(MailDb(), "admin", "Fresh-1", &u));
  // Clients are served side by side: a silent one holds up nobody.
  LineClient silent(passwordPort_);
  // `silent` stays connected without sending a command while `next` is greeted and served.
  EXPECT_EQ(silent.ReadUntil("\r\n").rfind("200 ", 0), 0u);
  LineClient next(passwordPort_);
  EXPECT_EQ(next.ReadUntil("\r\n").rfind("200 ", 0), 0u);
  EXPECT_EQ(next.Ask("quit\r\n", "\r\n"), "");
  EXPECT_TRUE(next.ClosedByServer());
}

TEST_F(ControlServiceTest, InterrogateReadsAllFourSettingsGroupsAgain) {
  Start();
  using platform::Hive;
  // Written straight to the registry, past the settings in memory, so the values expected below
  // can only come from the handler's reading.
  ASSERT_TRUE(platform::RegWriteString(Hive::LocalMachine, kControlParametersKey, "NoResponse", "*.reloaded.test"));
  ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kSmtpParametersKey, "MaxThreads", 7));
  ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kPop3ParametersKey, "Flags", Pop3FlagWatchdog));
  ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kImap4ParametersKey, "Flags", Imap4FlagWatchdog));
  // Called on the test's own thread, and the checks follow without a wait: the new settings have
  // to be in place when the handler returns.
  ControlServiceHandler(platform::kControlInterrogate);
  EXPECT_EQ(GetServerSettings()->NoResponse, "*.reloaded.test");
  EXPECT_EQ(GetSmtpSettings()->MaxThreads, 7);
  EXPECT_EQ(GetPop3Settings()->Flags, Pop3FlagWatchdog);
  EXPECT_EQ(GetImap4Settings()->Flags, Imap4FlagWatchdog);
  Stop();
  EXPECT_EQ(exit_, 0u);
}

// A service that cannot start its workers, or cannot bind its port, ends
// at once with an exit code for the stopped report.
TEST_F(ControlServiceTest, ServiceThatCannotServeEndsWithAnError) {
  // The run is called directly, without Start, because it returns by itself; a service that did
  // start would block the test here.
  SetWorkerStartFailureForTest(true);
  EXPECT_EQ(RunControlService(), static_cast<uint32_t>(EAGAIN));
  SetWorkerStartFailureForTest(false);

  Start();
  ServerSettingsBlock g = *GetServerSettings();
  // The first run was given its port by the system; naming that number makes the second run ask
  // for a port in use.
  g.Port = controlPort_;  // taken by the running one
  SetServerSettings(g);
  // Saved as well as set, because a starting service loads its settings from the store.
  ASSERT_TRUE(SaveGlobalSettings());
  // The failed run never published its ports, so ClosePorts leaves those of the first run in
  // ControlState, and the Stop in TearDown still reaches them.
  EXPECT_EQ(RunControlService(), static_cast<uint32_t>(EADDRINUSE));
}

}  // namespace
