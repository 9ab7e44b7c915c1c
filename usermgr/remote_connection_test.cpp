// Connect and Disconnect in the running user manager: against the real
// control service in a home of its own, as a full administrator and as a
// domain administrator, and against a scripted server for each failure of
// the login, each with its exact message and the local session kept.
#include "usermgr/remote_connection.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <atomic>
#include <optional>
#include <thread>

#include "guikit/remembered_login.h"
#include "guikit/tool_settings.h"
#include "tests/support/loopback.h"
#include "usermgr/remote_server_test_support.h"
#include "usermgr/user_pane.h"

namespace usermgr {
namespace {

using usermgr_test::AnswerConnectDialog;

// A control service that speaks from a script: the banner (none: it hangs
// up at once), then one reply per line it reads; with the replies used up
// it keeps the connection open and silent until the client closes it.
class ScriptedServer {
 public:
  ScriptedServer(std::optional<std::string> banner, std::vector<std::string> replies)
      : listener_(tavrin_test::LoopbackSocket::Listening()) {
    thread_ = std::thread([this, banner = std::move(banner), replies = std::move(replies)] {
      pollfd p{listener_.fd(), POLLIN, 0};
      if (poll(&p, 1, 60000) != 1) return;
      int c = accept(listener_.fd(), nullptr, nullptr);
      if (c < 0) return;
      if (banner) {
        send(c, banner->data(), banner->size(), MSG_NOSIGNAL);
        std::string got;
        size_t next = 0;
        char buf[256];
        for (;;) {
          pollfd q{c, POLLIN, 0};
          if (poll(&q, 1, 60000) != 1) break;
          ssize_t n = recv(c, buf, sizeof buf, 0);
          if (n <= 0) break;
          got.append(buf, static_cast<size_t>(n));
          for (size_t eol; (eol = got.find("\r\n")) != std::string::npos; got.erase(0, eol + 2)) {
            received_.push_back(got.substr(0, eol));
            if (next < replies.size()) send(c, replies[next].data(), replies[next].size(), MSG_NOSIGNAL);
            ++next;
          }
        }
      }
      close(c);
    });
  }
  ~ScriptedServer() { Join(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return listener_.port(); }
  // The lines it read (after Join).
  const std::vector<std::string>& received() const { return received_; }

 private:
  tavrin_test::LoopbackSocket listener_;
  std::thread thread_;
  std::vector<std::string> received_;
};

// What names an open socket, so a test can tell it was closed even when its
// number is reused.
std::pair<dev_t, ino_t> Identity(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

const char kBanner[] = "TAVRIN Control-Service (v3.10 Test) for Windows NT ready at today\r\nUsername: ";

class ConnectFailureTest : public usermgr_test::UserManagerFixture {
 protected:
  void SetUp() override {
    UserManagerFixture::SetUp();
    Domain("local.test");
    // Every reply of a server that answers is waited for, however slow the
    // machine; a case whose server falls silent sets a short limit itself.
    ASSERT_TRUE(platform::RegWriteDword(platform::Hive::LocalMachine, kControlParametersKey, "CommandTimeout", 60));
    ASSERT_TRUE(platform::RegWriteDword(platform::Hive::LocalMachine, kControlParametersKey, "Port", 32000));
  }
  // The local session as it was: no socket, the local tree.
  void ExpectLocalSession(const std::string& what) {
    EXPECT_EQ(State().ControlSocket, 0) << what;
    EXPECT_TRUE(State().FullAdminSession) << what;
    EXPECT_EQ(Client()->Tree().Server()->Text(), "<local>") << what;
    EXPECT_NE(Node({"local.test"}), nullptr) << what;
  }
};

TEST_F(ConnectFailureTest, EachFailureNamesItsReasonAndKeepsTheLocalSession) {
  const std::string old = "The remote is running an older version of the TAVRIN control service. You need "
                          "version 3.1 or higher.";
  struct Case {
    const char* name;
    std::optional<std::string> banner;
    std::vector<std::string> replies;
    std::string reason;
    int32_t commandTimeout = 60;  // seconds; a silent server costs one short wait
  } cases[] = {
      {"no banner", std::nullopt, {}, "General failure !"},
      {"unknown user", kBanner, {"Invalid user name\r\nUsername: "}, "Invalid login name !"},
      {"wrong password", kBanner, {"Password: ", "Invalid password\r\nPassword: "}, "Invalid password !"},
      {"no rights", kBanner, {"Password: ", "You have no permissions to config the software\r\nUsername: "},
       "You have no permission for configuration !"},
      {"silent after the password", kBanner, {"Password: "}, "General failure !", 1},
      {"VERS unknown", kBanner, {"Password: ", "Login OK\r\n>", "Invalid Command\r\n>"}, old},
      {"version 3.0", kBanner, {"Password: ", "Login OK\r\n>", "300\r\n>"}, old},
  };
  Start();
  for (const Case& c : cases) {
    ServerSettingsBlock settings = *GetServerSettings();
    settings.CommandTimeout = c.commandTimeout;
    SetServerSettings(settings);
    ScriptedServer server(c.banner, c.replies);
    size_t boxes = Boxes().size();
    AnswerConnectDialog("127.0.0.1", server.port(), "admin@example.test", "Secret", false);
    Command(CmConnect);
    server.Join();
    ASSERT_EQ(Boxes().size(), boxes + 1) << c.name;
    EXPECT_EQ(LastBox(), "The connection to '127.0.0.1' failed.\n\n" + c.reason + " | Error") << c.name;
    EXPECT_EQ(Boxes().back().flags, guikit::MB_OK | guikit::MB_ICONEXCLAMATION) << c.name;
    ExpectLocalSession(c.name);
    if (c.banner && c.replies.size() > 1) {
      ASSERT_GE(server.received().size(), 2u) << c.name;
      EXPECT_EQ(server.received()[0], "admin@example.test") << c.name;
      EXPECT_EQ(server.received()[1], "Secret") << c.name;
    }
  }

  // Before any dialogue: a port nobody listens on, a name nobody knows.
  {
    tavrin_test::LoopbackSocket closed = tavrin_test::LoopbackSocket::Refusing();
    ASSERT_TRUE(closed.ok());
    AnswerConnectDialog("127.0.0.1", closed.port(), "admin", "pw", false);
    Command(CmConnect);
  }
  EXPECT_EQ(LastBox(), "The connection to '127.0.0.1' failed.\n\nThe host does not respond ! | Error");
  AnswerConnectDialog("no-such-host.invalid", 32000, "admin", "pw", true);
  Command(CmConnect);
  EXPECT_EQ(LastBox(), "The connection to 'no-such-host.invalid' failed.\n\nThe hostname is unknown ! | Error");
  ExpectLocalSession("after the unknown host");

  // The failed attempt is remembered, as the tool's own; the local control
  // service keeps its port.
  guikit::RememberedLogin r = guikit::LoadRememberedLogin(kRememberedLoginSection);
  EXPECT_EQ(r.host, "no-such-host.invalid");
  EXPECT_EQ(r.login, "admin");
  EXPECT_EQ(r.password, "pw");
  EXPECT_EQ(r.port, 32000);
  uint32_t port = 0;
  ASSERT_TRUE(platform::RegReadDword(platform::Hive::LocalMachine, kControlParametersKey, "Port", port));
  EXPECT_EQ(port, 32000u);
  std::string value;
  EXPECT_FALSE(platform::RegReadString(platform::Hive::LocalMachine, kControlParametersKey, "RemoteServer", 128, value));
}

TEST_F(ConnectFailureTest, ThePortTextFallsBackTo32000AndTheDialogShowsWhatWasRemembered) {
  ASSERT_TRUE(guikit::SaveRememberedLogin(kRememberedLoginSection, {"mail.example.test", "admin", "Kept", 4100}));
  Start();
  std::string host, port, password;
  bool remember = false;
  guikit::OnNextModal([&](QWidget* d) {
    host = guikit::FindControl<QLineEdit>(d, guikit::kConnectHostId)->text().toStdString();
    port = guikit::FindControl<QLineEdit>(d, guikit::kConnectPortId)->text().toStdString();
    password = guikit::FindControl<QLineEdit>(d, guikit::kConnectPasswordId)->text().toStdString();
    remember = guikit::FindControl<QCheckBox>(d, guikit::kConnectRememberId)->isChecked();
    // Not a number, and not remembered any more; the name is unknown, so
    // nothing is ever connected.
    guikit::FindControl<QLineEdit>(d, guikit::kConnectHostId)->setText("nowhere.invalid");
    guikit::FindControl<QLineEdit>(d, guikit::kConnectPortId)->setText("abc");
    guikit::FindControl<QCheckBox>(d, guikit::kConnectRememberId)->setChecked(false);
    guikit::FindControl<QPushButton>(d, guikit::IDOK)->click();
  });
  Command(CmConnect);
  EXPECT_EQ(host, "mail.example.test");
  EXPECT_EQ(port, "4100");
  EXPECT_EQ(password, "Kept");
  EXPECT_TRUE(remember);
  guikit::RememberedLogin r = guikit::LoadRememberedLogin(kRememberedLoginSection);
  EXPECT_EQ(r.port, 32000);
  EXPECT_EQ(r.password, "");
  std::string stored;
  EXPECT_FALSE(platform::ReadFile(guikit::RememberedPasswordPath(kRememberedLoginSection), stored));
  ExpectLocalSession("after the unknown host");
}

class RemoteSessionTest : public usermgr_test::RemoteServerFixture<usermgr_test::PaneFixture<TUserPaneDlg>> {
 protected:
  void SetUp() override {
    RemoteServerFixture::SetUp();
    RegisterUserPane();
  }
  void NewUserIn(const char* domain) {
    Expand(Node({domain}));
    Expand(Node({domain, "Users"}));
    FocusTreeOn(Node({domain, "Users"}));
    Command(CmNewUser);
    ASSERT_NE(Pane(), nullptr);
  }
  // A new user typed into the user pane and saved.
  void SaveNewUser(const char* domain, const char* alias, const char* mailbox = nullptr) {
    NewUserIn(domain);
    Type(200, alias);
    Edit(220)->setFocus();
    Settle();
    if (mailbox) Ctl<QComboBox>(310)->setEditText(mailbox);
    Type(240, "Secret");
    Type(250, "Secret");
    ASSERT_TRUE(SavePane());
  }
  std::vector<std::string> ServerChildren() { return ChildTexts(Client()->Tree().Server()); }
};

TEST_F(RemoteSessionTest, AFullAdministratorEditsTheServersDatabaseThenDisconnects) {
  TSDIDecFrame* frame = Start();
  Connect("admin@a.test", "AdminPw", true);
  ASSERT_TRUE(Boxes().empty()) << LastBox();
  const int sock = State().ControlSocket;
  EXPECT_GT(sock, 0);
  const auto identity = Identity(sock);
  EXPECT_TRUE(State().FullAdminSession);
  EXPECT_EQ(State().RemoteServer, "127.0.0.1");
  EXPECT_EQ(State().ServerConfigPath, serverHome_ / "config");
  EXPECT_EQ(Client()->Tree().Server()->Text(), "<127.0.0.1>");
  EXPECT_EQ(frame->windowTitle(), "TAVRIN Usermanager -- <127.0.0.1>");
  EXPECT_EQ(ServerChildren(), (std::vector<std::string>{"a.test", "b.test", "Auto Responders",
                                                         "Remote Mail Accounts", "Static Routes"}));
  EXPECT_TRUE(Action(CmDisconnect)->isEnabled());
  for (int id : {CmNewAuto, CmNewAccount, CmNewRoute}) EXPECT_TRUE(Action(id)->isEnabled()) << id;
  // The local settings are the program's again; the server's key is not
  // this machine's.
  EXPECT_EQ(GetServerSettings()->ConfigPath, home_ / "config");
  Expand(Node({"a.test"}));
  Expand(Node({"a.test", "Users"}));
  EXPECT_NE(Node({"a.test", "Users", "alice@a.test"}), nullptr);

  SaveNewUser("a.test", "carol");
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  EXPECT_EQ(AskServer("GETSTREAM USER carol|a.test").rfind("carol|a.test|", 0), 0u);
  guikit::SaveScreenshot(frame, "usermgr_remote_session");

  // The local control service keeps its port; the tool remembers the
  // connection for itself.
  uint32_t port = 0;
  ASSERT_TRUE(platform::RegReadDword(platform::Hive::LocalMachine, kControlParametersKey, "Port", port));
  EXPECT_EQ(port, 32000u);
  for (const char* name : {"RemoteServer", "RemoteLogin", "RemotePass"}) {
    std::string v;
    EXPECT_FALSE(platform::RegReadString(platform::Hive::LocalMachine, kControlParametersKey, name, 128, v)) << name;
  }
  guikit::RememberedLogin r = guikit::LoadRememberedLogin(kRememberedLoginSection);
  EXPECT_EQ(r.host, "127.0.0.1");
  EXPECT_EQ(r.login, "admin@a.test");
  EXPECT_EQ(r.password, "AdminPw");
  EXPECT_EQ(r.port, port_);

  Command(CmDisconnect);
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  EXPECT_EQ(State().ControlSocket, 0);
  EXPECT_EQ(State().ServerConfigPath, home_ / "config");
  EXPECT_EQ(Client()->Tree().Server()->Text(), "<local>");
  EXPECT_NE(Node({"local.test"}), nullptr);
  EXPECT_EQ(Node({"a.test"}), nullptr);
  EXPECT_FALSE(Action(CmDisconnect)->isEnabled());
  // The socket is closed.
  EXPECT_NE(Identity(sock), identity);
}

TEST_F(RemoteSessionTest, ADomainAdministratorSeesItsDomainAndMeetsTheServersLimits) {
  TSDIDecFrame* frame = Start();
  Connect("boss@b.test", "BossPw");
  ASSERT_TRUE(Boxes().empty()) << LastBox();
  const int sock = State().ControlSocket;
  EXPECT_GT(sock, 0);
  const auto identity = Identity(sock);
  EXPECT_FALSE(State().FullAdminSession);
  EXPECT_EQ(ServerChildren(), (std::vector<std::string>{"b.test"}));
  EXPECT_EQ(State().RasEntryNames, "");  // the server keeps its dial-up entries from it
  for (int id : {CmNewAuto, CmNewAccount, CmNewRoute}) EXPECT_FALSE(Action(id)->isEnabled()) << id;
  EXPECT_TRUE(Action(CmNewUser)->isEnabled());
  guikit::SaveScreenshot(frame, "usermgr_domain_admin_session");

  // Within its domain a user is stored; one whose mailbox lies in another
  // domain's folder is refused by the server, and the pane says so and why,
  // naming the box as the pane labels it.
  SaveNewUser("b.test", "dan");
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  EXPECT_EQ(AskServer("GETSTREAM USER dan|b.test").rfind("dan|b.test|", 0), 0u);
  SaveNewUser("b.test", "eve", "a.test/alice");
  EXPECT_EQ(LastBox(),
            "The record could not be stored in the user database. Nothing was changed.\n\n"
            "Local mailbox: the mailbox \"a.test/alice\" does not lie in the mail folder of b.test | Error");
  EXPECT_TRUE(Pane()->IsModified());
  EXPECT_EQ(AskServer("GETSTREAM USER eve|b.test").rfind("|", 0), 0u);  // the empty record

  // Cancel, and a failed login, keep the session as it is.
  services_.boxes().answers = {guikit::IDNO};  // the unsaved pane is dropped
  ASSERT_TRUE(Client()->ShowRecordList());
  guikit::OnNextModal([](QWidget* d) { guikit::FindControl<QPushButton>(d, guikit::IDCANCEL)->click(); });
  Command(CmConnect);
  EXPECT_EQ(State().ControlSocket, sock);
  size_t boxes = Boxes().size();
  Connect("admin@a.test", "wrong");
  ASSERT_EQ(Boxes().size(), boxes + 1);
  EXPECT_EQ(LastBox(), "The connection to '127.0.0.1' failed.\n\nInvalid password ! | Error");
  EXPECT_EQ(State().ControlSocket, sock);
  EXPECT_FALSE(State().FullAdminSession);
  EXPECT_EQ(ServerChildren(), (std::vector<std::string>{"b.test"}));

  // A new login replaces the session: the old connection is closed.
  Connect("admin@a.test", "AdminPw");
  EXPECT_EQ(Boxes().size(), boxes + 1) << LastBox();
  EXPECT_NE(State().ControlSocket, 0);
  EXPECT_TRUE(State().FullAdminSession);
  EXPECT_EQ(ServerChildren().size(), 5u);
  EXPECT_NE(State().ControlSocket, sock);
  EXPECT_NE(Identity(sock), identity);
}

}  // namespace
}  // namespace usermgr
