// The tools' remote paths against the real control service (tvrctrl in a
// temporary home, logged in as a full administrator): the directory
// chooser browsing the server's configuration folder, dot-directories in
// full, and a support message of several lines holding "|" arriving whole
// in the server's queue file.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>
#include <QLineEdit>
#include <QTreeWidget>
#include <filesystem>

#include "common/settings.h"
#include "control/control_testkit_test.h"
#include "guikit/control_id.h"
#include "guikit/dir_chooser.h"
#include "guikit/test_services.h"
#include "mailproc/maildb.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/child_process.h"
#include "tests/support/line_client.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "userdb/tvr_db.h"
#include "usermgr/session.h"
#include "usermgr/support_wizard.h"

namespace usermgr {
namespace {

using guikit::FindControl;

// The test process and the service share one home, so the tests can make folders and read queue
// files directly on the server's disk. The session is set up without the Connect command: the
// fixture logs in with a line client and puts that client's socket into State(), where the tools
// look for a remote session.
class RemoteToolsTest : public testing::Test {
 protected:
  void SetUp() override {
    ServerSettingsBlock g = control_test::UseTestSettings(home_);
    // The service is a separate process and gets these settings only from disk, so they must be
    // saved before it starts.
    SetServerSettings(g);
    ASSERT_TRUE(SaveGlobalSettings());
    ASSERT_TRUE(LoadGlobalSettings());
    ASSERT_NE(OpenServiceUserDatabase(), 0);
    control_test::AddTestUser("admin", "a.test", "AdminPw", UserFlagAdmin);
    // The administrator has to be stored and the database closed here before the service opens the
    // same files.
    TVR_DB_CloseDatabase(nullptr);
    std::string err;
    ASSERT_TRUE(server_.Start({platform::TavrinBin() + "/tvrctrl", "-noservice"}, {home_ / "console.txt", -1}, err))
        << err;
    int port = 0;
    // The port is known only from the file the service writes at startup; until that file can be
    // read, the wait goes on.
    ASSERT_TRUE(tavrin_test::WaitUntil([&] {
      std::string text;
      if (!platform::ReadFile(home_ / "run/TavrinControl.port", text)) return false;
      port = std::stoi(text);
      return port > 0;
    }));
    client_ = std::make_unique<tavrin_test::LineClient>(port);
    ASSERT_NE(client_->ReadUntil("Username: ").find("ready at"), std::string::npos);
    ASSERT_EQ(client_->Ask("admin\r\n", "Password: "), "Password: ");
    // The reply may end in a prompt or in another question. Waiting for either lets a refused
    // password fail the next assertion at once, since a question holds no ">".
    ASSERT_TRUE(client_->Send("AdminPw\r\n"));
    ASSERT_NE(client_->ReadUntilOneOf({">", ": "}).find(">"), std::string::npos);
    // Only the number is lent: client_ still owns the socket. The prompt has been read by now, so
    // the next reply starts clean.
    State().ControlSocket = client_->fd();
  }
  void TearDown() override {
    // The state lets go of the socket number before client_ is destroyed, so the session never
    // points at a closed descriptor.
    State() = UserManagerState{};
    client_.reset();
    server_.Stop();
    SetServerSettings(ServerSettingsBlock());
  }

  guikit::TestServices services_;
  // Members are destroyed in reverse order, so the client and the process object go before the
  // home they work in.
  tavrin_test::TempHome home_;
  tavrin_test::ChildProcess server_;
  std::unique_ptr<tavrin_test::LineClient> client_;
};

TEST_F(RemoteToolsTest, TheChooserBrowsesTheServersFolders) {
  std::string config = GetServerSettings()->ConfigPath;
  for (const char* d : {".config/deep", "sub", ".x"}) ASSERT_TRUE(platform::MakeDirs(config + "/" + d));
  std::string path = config;
  guikit::ChooseDirDialog d(nullptr, path, State().ControlSocket, "mail.a.test");
  EXPECT_EQ(d.windowTitle().toStdString(), "Choose directory <mail.a.test>");
  EXPECT_EQ(FindControl<QComboBox>(&d, guikit::kDriveListId)->itemData(0).toString().toStdString(), "3\t/\t");
  // The server lists only its own folders: the levels above are followed
  // all the same, down to the configuration folder.
  QTreeWidgetItem* item = d.Tree()->currentItem();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(d.NodePath(item), config);
  std::vector<std::string> names;
  for (int i = 0; i < item->childCount(); ++i) names.push_back(item->child(i)->text(0).toStdString());
  // The comparison covers order too: "." sorts before letters, which makes index 0 ".config" and
  // index 2 "sub" below.
  EXPECT_EQ(names, (std::vector<std::string>{".config", ".x", "sub"}));
  QTreeWidgetItem* dot = item->child(0);
  ASSERT_EQ(dot->childCount(), 1);
  // A placeholder child makes the unread folder expandable. Expanding swaps it for the real
  // listing, so the count stays 1 and only the text shows the change.
  EXPECT_EQ(dot->child(0)->text(0).toStdString(), "~");
  dot->setExpanded(true);
  ASSERT_EQ(dot->childCount(), 1);
  EXPECT_EQ(dot->child(0)->text(0).toStdString(), "deep");
  // A leaf reached through the listing gets no children.
  QTreeWidgetItem* sub = item->child(2);
  emit d.Tree()->itemDoubleClicked(sub, 0);
  EXPECT_EQ(sub->childCount(), 0);
  EXPECT_TRUE(guikit::SaveScreenshot(&d, "usermgr_dir_chooser_remote"));
}

TEST_F(RemoteToolsTest, ASupportMessageOfSeveralLinesArrivesWhole) {
  guikit::SupportDlg d(nullptr, "admin@a.test", SessionSupportSender());
  FindControl<QLineEdit>(&d, guikit::kSupportAddress)->setText("help@vendor.test");
  // The text holds what a line protocol could break on: line ends, a line that reads like a
  // command, and the "|" that separates fields.
  FindControl<QPlainTextEdit>(&d, guikit::kSupportDescription)
      ->setPlainText("Mail stops | sometimes\nNOOP\nthird line with | two | bars");
  FindControl<QPushButton>(&d, guikit::kSupportSend)->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].caption, "Support messages");

  std::vector<std::string> queued;
  for (const auto& e : std::filesystem::directory_iterator(GetServerSettings()->MailPath + "/forward"))
    if (e.path().extension() == ".out") queued.push_back(e.path().string());
  // Exactly one queue file shows that the line breaks did not split the message into several.
  ASSERT_EQ(queued.size(), 1u);
  std::string message;
  ASSERT_TRUE(platform::ReadFile(queued[0], message));
  EXPECT_NE(message.find("help@vendor.test"), std::string::npos);
  // Each line is searched for separately, so the check does not depend on the line ends used in
  // the queue file.
  for (const char* line : {"Mail stops | sometimes", "NOOP", "third line with | two | bars"})
    EXPECT_NE(message.find(line), std::string::npos) << line;
}

}  // namespace
}  // namespace usermgr
