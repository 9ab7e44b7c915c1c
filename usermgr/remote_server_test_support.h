// For the user manager's tests of remote sessions: the real control service
// (tvrctrl) started in a home of its own, beside the user manager's local
// home, with a flat-file database that holds the domains "a.test" and
// "b.test", the full administrator admin@a.test ("AdminPw") and the domain
// administrator boss@b.test ("BossPw"). The user manager's home keeps the
// local domain "local.test" and the control service's Port 32000. A test
// adds records of its own to the server's database in AddServerRecords.
//
// Connect() runs the Connect command through its dialog as a user would.
// The service is stopped by pid when the test ends, also when it fails.
#pragma once

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <cstdlib>
#include <string>

#include "common/records.h"
#include "common/settings.h"
#include "guikit/connect_dialog.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "tests/support/child_process.h"
#include "tests/support/line_client.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "usermgr/commands.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr_test {

// Fills the Connect dialog that opens next and presses Connect.
inline void AnswerConnectDialog(const std::string& host, int port, const std::string& login,
                                const std::string& password, bool remember) {
  guikit::OnNextModal([=](QWidget* d) {
    guikit::FindControl<QLineEdit>(d, guikit::kConnectHostId)->setText(QString::fromLatin1(host.c_str()));
    guikit::FindControl<QLineEdit>(d, guikit::kConnectPortId)->setText(QString::number(port));
    guikit::FindControl<QLineEdit>(d, guikit::kConnectLoginId)->setText(QString::fromLatin1(login.c_str()));
    guikit::FindControl<QLineEdit>(d, guikit::kConnectPasswordId)->setText(QString::fromLatin1(password.c_str()));
    guikit::FindControl<QCheckBox>(d, guikit::kConnectRememberId)->setChecked(remember);
    guikit::FindControl<QPushButton>(d, guikit::IDOK)->click();
  });
}

template <typename Base = UserManagerFixture>
class RemoteServerFixture : public Base {
 protected:
  void SetUp() override {
    // The server's home is TAVRIN_HOME here (serverHome_ was made after
    // the local one): its settings, database and the service itself.
    ServerSettingsBlock g;
    g.HostName = "mail.a.test";
    g.Domain = "a.test";
    g.ConfigPath = serverHome_ / "config";
    g.LogPath = serverHome_ / "log";
    g.TempPath = serverHome_ / "temp";
    g.CachePath = serverHome_ / "cache";
    g.MailPath = serverHome_ / "mail";
    g.EncryptPasswords = 1;
    g.Port = 0;  // the system chooses; the service writes what it bound
    g.PasswordPort = 0;
    g.WebPort = 0;
    for (const std::string& dir : {g.ConfigPath + "/b.test", g.LogPath, g.TempPath, g.CachePath, g.MailPath + "/b.test"})
      ASSERT_TRUE(platform::MakeDirs(dir)) << dir;
    SetServerSettings(g);
    ASSERT_TRUE(SaveGlobalSettings());
    ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, g.ConfigPath.c_str(), 0, true), 1);
    for (const char* name : {"a.test", "b.test"}) {
      DOMAINSTRUCT d{};
      tavrin_test::SetText(d.Name, name);
      ASSERT_GE(TVR_DB_SaveDomain(1, &d), 0);
    }
    ServerUser("admin", "a.test", "AdminPw", UserFlagAdmin);
    ServerUser("boss", "b.test", "BossPw", UserFlagAdmin | UserFlagAdminDomainOnly);
    ServerUser("alice", "a.test", "AlicePw", 0);
    AddServerRecords();
    TVR_DB_CloseDatabase(nullptr);
    std::string err;
    ASSERT_TRUE(server_.Start({platform::TavrinBin() + "/tvrctrl", "-noservice"}, {serverHome_ / "console.txt", -1}, err))
        << err;
    ASSERT_TRUE(tavrin_test::WaitUntil([&] {
      std::string text;
      if (!platform::ReadFile(serverHome_ / "run/TavrinControl.port", text)) return false;
      port_ = std::atoi(text.c_str());
      return port_ > 0;
    })) << ServerConsole();

    // From here on the user manager's own installation.
    setenv("TAVRIN_HOME", this->home_.path().c_str(), 1);
    SetServerSettings(ServerSettingsBlock());
    Base::SetUp();
    ASSERT_TRUE(platform::RegWriteDword(platform::Hive::LocalMachine, kControlParametersKey, "Port", 32000));
    this->Domain("local.test");
  }
  void TearDown() override {
    Base::TearDown();
    server_.Stop();
  }

  // More records of the server's database (handle 1), stored before the
  // service starts.
  virtual void AddServerRecords() {}
  static void ServerUser(const char* alias, const char* domain, const char* password, int32_t flags) {
    USERSTRUCT u{};
    tavrin_test::SetText(u.Alias, alias);
    tavrin_test::SetText(u.Domain, domain);
    tavrin_test::SetText(u.Password, password);
    tavrin_test::SetText(u.Account, alias);
    tavrin_test::SetText(u.Mailbox, std::string(domain) + "/" + alias);
    u.Flags = flags;
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0) << alias;
  }
  std::string ServerConsole() {
    std::string text;
    platform::ReadFile(serverHome_ / "console.txt", text);
    return text;
  }
  // Connects through the Connect dialog; the boxes shown stay in Boxes().
  void Connect(const std::string& login, const std::string& password, bool remember = false) {
    AnswerConnectDialog("127.0.0.1", port_, login, password, remember);
    this->Command(usermgr::CmConnect);
    EXPECT_FALSE(guikit::ModalActionPending());
  }
  // A line of the server's answer to a GETSTREAM of the full administrator,
  // on a connection of its own.
  std::string AskServer(const std::string& command) {
    tavrin_test::LineClient c(port_);
    c.ReadUntil("Username: ");
    c.Ask("admin@a.test\r\n", "Password: ");
    if (c.Ask("AdminPw\r\n", ">") != "Login OK\r\n>") return "no login";
    return c.Ask(command + "\r\n", "\r\n");
  }

  tavrin_test::TempHome serverHome_;
  tavrin_test::ChildProcess server_;
  int port_ = 0;
};

}  // namespace usermgr_test
