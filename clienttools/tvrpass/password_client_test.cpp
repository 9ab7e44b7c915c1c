/*
 * Tests the password changer at three levels: the bare dialogue over a socket pair, the command
 * line, and the dialogs. A Script holds what the fake server says; Serve plays it on a socket pair
 * and OneShotServer plays it on a loopback port for one client. Both record the received lines
 * from a thread, so a test joins that thread before it looks at them. The command line and dialog
 * tests find server and port in the tool settings and read the message boxes recorded by
 * TestServices.
 */
#include "clienttools/tvrpass/password_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLineEdit>
#include <QPushButton>
#include <thread>

#include "clienttools/help/help_window.h"
#include "clienttools/net/client_connection.h"
#include "clienttools/tvrpass/pass_dialog.h"
#include "clienttools/tvrpass/pass_program.h"
#include "guikit/control_id.h"
#include "guikit/test_services.h"
#include "guikit/tool_settings.h"
#include "tests/support/loopback.h"
#include "tests/support/socket_pair_peer.h"

namespace tvrpass {
namespace {

using guikit::FindControl;

// The greeting goes out unasked; after that each reply is sent only when one more line has come
// in, so the number of replies also limits how many lines are recorded.
struct Script {
  std::string greeting;
  std::vector<std::string> replies;  // to USER, PASS, NEWPASS
  // A silent server: what it says before the silence is in the socket
  // before the client starts, and the client waits briefly.
  bool silent = false;
};

// Serves `script` to one client on `peer`, recording the lines it got.
void Serve(tavrin_test::SocketPairPeer& peer, const Script& script, std::vector<std::string>& got) {
  // Sent from the calling thread, so the text is already waiting when the client starts its short
  // wait.
  if (script.silent) peer.Send(script.greeting);
  // `script` is copied into the thread, but `peer` and `got` are references and must outlive it.
  peer.Start([&peer, script, &got] {
    // Sending byte by byte makes the client put the greeting together from pieces.
    if (!script.silent) peer.SendBytewise(script.greeting);
    std::string line;
    for (const std::string& reply : script.replies) {
      // The client hung up early, as it does after a refusal; what was recorded so far is the
      // result.
      if (!peer.ReadLine(line)) return;
      got.push_back(line);
      peer.Send(reply);
    }
  });
}

TEST(PasswordDialogue, AnswersAndTheirErrorTexts) {
  struct Row {
    const char* name;
    Script script;
    bool changed;
    std::string error;
    // A refusal stops the client before its next command: a refused greeting gives 0 lines, a
    // refused USER gives 1. The silent row gives 2, because its greeting already holds the answer
    // to USER and the silence begins after PASS.
    size_t lines;  // lines the server got
  } rows[] = {
      {"changed", {"200 ready\r\n", {"200 OK\r\n", "200 OK\r\n", "200 OK\r\n"}}, true, "", 3},
      {"bad user", {"200 ready\r\n", {"200 OK\r\n", "200 OK\r\n", "500 Invalid user\r\n"}}, false,
       "The username is incorrect !", 3},
      {"bad password", {"200 ready\r\n", {"200 OK\r\n", "200 OK\r\n", "500 Invalid password\r\n"}}, false,
       "The old password is incorrect", 3},
      {"other refusal", {"200 ready\r\n", {"200 OK\r\n", "200 OK\r\n", "500 Cannot save the new password\r\n"}},
       false, "500 Cannot save the new password", 3},
      {"greeting", {"421 go away\r\n", {}}, false, "Syntaxerror", 0},
      {"user refused", {"200 ready\r\n", {"500 Syntax error\r\n"}}, false, "Syntaxerror", 1},
      {"silent", {"200 ready\r\n200 OK\r\n", {"", ""}, true}, false, "The server does not responce !", 2},
  };
  for (const Row& r : rows) {
    tavrin_test::SocketPairPeer peer;
    std::vector<std::string> got;
    Serve(peer, r.script, got);
    // The silent row must run into its time limit, so that limit is short; the other rows get 30
    // seconds so that a slow machine does not fail them.
    clienttools::ClientConnection conn(r.script.silent ? 300 : 30000);
    // The connection gets a duplicate descriptor, so closing it leaves the peer's own one open.
    conn.Adopt(dup(peer.client()));
    // The dialogue uses only the first three values; server, port and wait matter to
    // ChangePasswordRemote.
    PasswordChange change{"joe", "old pw", "new pw", "", 106, 30000};
    std::string error;
    EXPECT_EQ(RunPasswordDialogue(conn, change, error), r.changed) << r.name;
    EXPECT_EQ(error, r.error) << r.name;
    conn.Close();
    // The thread must have ended before `got` is compared.
    peer.Join();
    std::vector<std::string> sent = {"USER joe", "PASS old pw", "NEWPASS new pw"};
    // Cuts the full exchange down to the commands this row gets to send.
    sent.resize(r.lines);
    EXPECT_EQ(got, sent) << r.name;
  }
}

// A password server on loopback that accepts one client and answers it.
class OneShotServer {
 public:
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns. The thread is started in the constructor body, when all members it uses
  // already exist.
  explicit OneShotServer(Script script) : socket_(tavrin_test::LoopbackSocket::Listening()) {
    thread_ = std::thread([this, script] {
      int fd = accept(socket_.fd(), nullptr, nullptr);
      if (fd < 0) return;
      tavrin_test::SocketPairPeer unused;
      std::string pending;
      auto readLine = [&](std::string& line) {
        char c;
        line.clear();
        // One byte at a time, so nothing after the line end is taken from the socket. CR is
        // dropped, and an end of the connection before LF counts as no line.
        while (recv(fd, &c, 1, 0) == 1) {
          if (c == '\n') return true;
          if (c != '\r') line += c;
        }
        return false;
      };
      (void)send(fd, script.greeting.data(), script.greeting.size(), MSG_NOSIGNAL);
      std::string line;
      for (const std::string& reply : script.replies) {
        if (!readLine(line)) break;
        lines.push_back(line);
        (void)send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      close(fd);
    });
  }
  ~OneShotServer() {
    socket_.Close();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return socket_.port(); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Written by the thread; read it only after Join.
  std::vector<std::string> lines;

 private:
  tavrin_test::LoopbackSocket socket_;
  std::thread thread_;
};

const Script kAccepting{"200 ready\r\n", {"200 OK\r\n", "200 OK\r\n", "200 OK\r\n"}};

// No server runs here, so each row has to fail on its words alone. Wrong words give code 1 and a
// refused port gives 2. "-m" hides the box about missing or differing entries, but the one about a
// bad port still appears.
TEST(PassCommandLine, RefusalsBeforeAnyConnection) {
  guikit::TestServices services;
  struct Row {
    std::vector<std::string> words;
    int code;
    std::vector<std::string> boxes;
  } rows[] = {
      {{"joe", "old", "new1", "new2"}, 1, {"Error: The two entries for new password are not identical"}},
      {{"-m", "joe", "old", "new1", "new2"}, 1, {}},
      {{"-m"}, 1, {}},
      {{"-h127.0.0.1"}, 1, {"Error: No username is given"}},
      {{"-x", "joe", "old", "new"}, 1, {"Syntaxerror"}},
      {{"-m", "-pabc", "joe", "old", "new"}, 2, {"-pabc: a port is a whole number from 1 to 65535"}},
      {{"-p99999", "joe", "old", "new"}, 2, {"-p99999: a port is a whole number from 1 to 65535"}},
  };
  for (const Row& r : rows) {
    // The boxes pile up across rows, so each row starts with an empty list.
    services.boxes().shown.clear();
    EXPECT_EQ(RunPassCommandLine(r.words), r.code) << r.words[0];
    std::vector<std::string> texts;
    for (const auto& b : services.boxes().shown) texts.push_back(b.text);
    EXPECT_EQ(texts, r.boxes) << r.words[0];
  }
}

TEST(PassCommandLine, ChangesAndRemembersTheServer) {
  guikit::TestServices services;
  // Settings left by an earlier run would otherwise supply a server or an account.
  unlink(guikit::ToolSettingsPath().c_str());
  {
    OneShotServer server(kAccepting);
    EXPECT_EQ(RunPassCommandLine({"-h127.0.0.1", "-p" + std::to_string(server.port()), "joe", "old pw", "new pw"}),
              0);
    server.Join();
    EXPECT_EQ(server.lines, (std::vector<std::string>{"USER joe", "PASS old pw", "NEWPASS new pw"}));
  }
  ASSERT_EQ(services.boxes().shown.size(), 1u);
  EXPECT_EQ(services.boxes().shown[0].text, "The password is changed !");
  EXPECT_EQ(guikit::GetToolString(kPassSection, "PWHost"), "127.0.0.1");
  EXPECT_EQ(guikit::GetToolString(kPassSection, "User"), "joe");

  // The next run finds server and port in the settings; a refusal fails it.
  OneShotServer refusing({"200 ready\r\n", {"200 OK\r\n", "200 OK\r\n", "500 Invalid password\r\n"}});
  // Only the port is replaced; the host is still the one the first run stored. The command below
  // names neither, so it reaches this server only through the settings.
  guikit::WriteToolString(kPassSection, "PWPort", std::to_string(refusing.port()));
  EXPECT_EQ(RunPassCommandLine({"ann", "bad", "new"}), 1);
  refusing.Join();
  ASSERT_EQ(services.boxes().shown.size(), 2u);
  EXPECT_EQ(services.boxes().shown[1].text, "The password could not changed with follow error:\nThe old password is incorrect");
  EXPECT_EQ(services.boxes().shown[1].caption, "Error !");
  EXPECT_EQ(guikit::GetToolString(kPassSection, "User"), "joe") << "only a change is remembered";
}

TEST(PassDialogs, ChangeWaitsForNameAndOldPasswordAndComparesTheNewOnes) {
  guikit::TestServices services;
  unlink(guikit::ToolSettingsPath().c_str());
  // Written before the dialog is built, which fills its account field from it.
  guikit::WriteToolString(kPassSection, "User", "joe");
  PassDialog dialog;
  dialog.show();
  // Control numbers: 101 account, 102 old password, 103 new password, 104 its confirmation, 105
  // the change button.
  auto* change = FindControl<QPushButton>(&dialog, 105);
  EXPECT_EQ(FindControl<QLineEdit>(&dialog, 101)->text(), "joe");
  // The account alone is not enough; the old password is still empty.
  EXPECT_FALSE(change->isEnabled());
  FindControl<QLineEdit>(&dialog, 102)->setText("old");
  EXPECT_TRUE(change->isEnabled());
  FindControl<QLineEdit>(&dialog, 103)->setText("one");
  FindControl<QLineEdit>(&dialog, 104)->setText("two");
  guikit::SaveScreenshot(&dialog, "tvrpass_main_dialog");
  // "one" and "two" differ, so the click shows a box and the dialog stays open.
  change->click();
  ASSERT_EQ(services.boxes().shown.size(), 1u);
  EXPECT_EQ(services.boxes().shown[0].caption, "Password !");
  EXPECT_TRUE(dialog.isVisible());

  OneShotServer server(kAccepting);
  // The dialog already exists when these are written, so it has to read server and port at the
  // click, not when it is built.
  guikit::WriteToolString(kPassSection, "PWHost", "127.0.0.1");
  guikit::WriteToolString(kPassSection, "PWPort", std::to_string(server.port()));
  FindControl<QLineEdit>(&dialog, 104)->clear();  // an empty confirmation is not compared
  change->click();
  server.Join();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(services.boxes().shown.back().text, "The password is changed !");

  PassSettingsDialog settings;
  settings.show();
  EXPECT_EQ(FindControl<QLineEdit>(&settings, 100)->text(), "127.0.0.1");
  FindControl<QLineEdit>(&settings, 100)->setText("mail.x.test");
  FindControl<QLineEdit>(&settings, 200)->setText("2106");
  guikit::SaveScreenshot(&settings, "tvrpass_settings_dialog");
  // Button 1 stores both fields, host (100) and port (200).
  FindControl<QPushButton>(&settings, 1)->click();
  EXPECT_EQ(guikit::GetToolString(kPassSection, "PWHost"), "mail.x.test");
  EXPECT_EQ(guikit::GetToolString(kPassSection, "PWPort"), "2106");

  clienttools::HelpWindow help(PassHelpPage());
  help.show();
  EXPECT_EQ(help.windowTitle(), "Tavrin Password");
  guikit::SaveScreenshot(&help, "tvrpass_help");
}

}  // namespace
}  // namespace tvrpass
