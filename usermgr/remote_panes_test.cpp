// The record panes over a remote session with the real control service: a
// mailing list made on the server with its members and offered files (the
// member file and file index checked on the server's disk as its list
// server reads them), a domain administrator kept inside its domain's
// folder, and "Execute now" of a remote mail account, also after the
// connection was cut.
#include <gtest/gtest.h>

#include "guikit/test_services.h"
#include "platform/registry.h"
#include "usermgr/account_pane.h"
#include "usermgr/list_pane_test_support.h"
#include "usermgr/remote_server_test_support.h"

namespace usermgr {
namespace {

using usermgr_test::MembersOnDisk;
using usermgr_test::RowsOnDisk;
using V = std::vector<std::string>;

class RemoteListTest : public usermgr_test::RemoteServerFixture<usermgr_test::ListPaneFixture> {
 protected:
  // Adds one member through the member dialog.
  void AddMember(const char* address, const char* name) {
    guikit::OnNextModal([=](QWidget* d) {
      Type(Ctl<QLineEdit>(d, 100), address);
      Type(Ctl<QLineEdit>(d, 200), name);
      Click(Ctl<QPushButton>(d, guikit::IDOK));
      Click(Ctl<QPushButton>(d, guikit::IDCANCEL));
    });
    Click(kListAddMember);
    EXPECT_FALSE(guikit::ModalActionPending());
  }
  // Offers one file through the files dialog.
  void AddFile(const char* name, const std::string& path) {
    guikit::OnNextModal([=](QWidget* d) {
      Type(Ctl<QLineEdit>(d, 50), name);
      Type(Ctl<QLineEdit>(d, 100), path.c_str());
      Click(Ctl<QPushButton>(d, guikit::IDOK));
      Click(Ctl<QPushButton>(d, guikit::IDCANCEL));
    });
    Click(kListAddFile);
    EXPECT_FALSE(guikit::ModalActionPending());
  }
  // A new list `alias` of `domain` saved with the proposed file names.
  void NewList(const char* domain, const char* alias) {
    Expand(Node({domain}));
    NewListIn(domain);
    Type(200, alias);
    Leave(220);
    Type(220, "Remote news");
    Leave(300);
    Type(300, "admin");
    ASSERT_TRUE(Save());
  }
};

TEST_F(RemoteListTest, AListOfTheServerWithItsMembersAndFiles) {
  Start();
  Connect("admin@a.test", "AdminPw");
  ASSERT_TRUE(Boxes().empty()) << LastBox();
  const std::string config = serverHome_ / "config";
  NewList("a.test", "news");
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  // Named in the server's folder, and stored there.
  EXPECT_EQ(Edit(700)->text().toStdString(), config + "/news_a_test.mls");
  EXPECT_EQ(Edit(710)->text().toStdString(), config + "/news_a_test.mis");
  EXPECT_EQ(AskServer("GETSTREAM LIST news|a.test").rfind("news|a.test|Remote news|" + config + "/news_a_test.mls|", 0),
            0u);

  Page(2);
  AddMember("ann@x.test", "Ann");
  AddMember("desk@x.test", "Desk (Sales)");
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  const std::string members = config + "/news_a_test.mls";
  EXPECT_EQ(MembersOnDisk(members), (V{"ann@x.test (Ann)", "desk@x.test (Desk (Sales))"}));
  SelectEntry(kListMemberTree, "desk@x.test (Desk (Sales))");
  Click(kListRemoveMember);
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  EXPECT_EQ(MembersOnDisk(members), (V{"ann@x.test (Ann)"}));
  EXPECT_EQ(Entries(kListMemberTree), (V{"ann@x.test (Ann)"}));

  Page(3);
  AddFile("faq.txt", config + "/lists/faq.txt");
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  std::vector<LISTFILE> files = RowsOnDisk<LISTFILE>(config + "/news_a_test.mis");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0].FileName, "faq.txt");
  EXPECT_STREQ(files[0].Path, "lists/faq.txt") << "kept relative to the server's folder";

  // The list read back from the server shows what the pane wrote.
  Command(CmDisconnect);
  Connect("admin@a.test", "AdminPw");
  Expand(Node({"a.test"}));
  Expand(Node({"a.test", "Mailing Lists"}));
  OpenList("news", "a.test");
  EXPECT_EQ(Entries(kListMemberTree), (V{"ann@x.test (Ann)"}));
  EXPECT_EQ(Entries(kListFileTree), (V{"faq.txt ()"}));
}

TEST_F(RemoteListTest, ADomainAdministratorsListStaysInItsDomainsFolder) {
  Start();
  Connect("boss@b.test", "BossPw");
  ASSERT_TRUE(Boxes().empty()) << LastBox();
  const std::string folder = serverHome_ / "config/b.test";
  NewList("b.test", "club");
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  EXPECT_EQ(Edit(700)->text().toStdString(), folder + "/club_b_test.mls");
  EXPECT_EQ(AskServer("GETSTREAM LIST club|b.test").rfind("club|b.test|", 0), 0u);

  Page(2);
  AddMember("ann@x.test", "Ann");
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  EXPECT_EQ(MembersOnDisk(folder + "/club_b_test.mls"), (V{"ann@x.test (Ann)"}));

  // A file offered from outside the domain's folders would let the list
  // server's GET hand out any file of the server: refused, and said why.
  Page(3);
  AddFile("secrets", "/etc/passwd");
  EXPECT_EQ(LastBox(),
            "The file 'secrets' could not be stored in the file index.\n\n"
            "Full path: \"/etc/passwd\" does not lie in the configuration folder of b.test | Error");
  EXPECT_TRUE(Entries(kListFileTree).empty());
  EXPECT_TRUE(RowsOnDisk<LISTFILE>(folder + "/club_b_test.mis").empty());
  size_t boxes = Boxes().size();
  AddFile("rules", folder + "/rules.txt");
  EXPECT_EQ(Boxes().size(), boxes) << LastBox();
  std::vector<LISTFILE> files = RowsOnDisk<LISTFILE>(folder + "/club_b_test.mis");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_STREQ(files[0].FileName, "rules");
}

class RemoteAccountTest : public usermgr_test::RemoteServerFixture<usermgr_test::PaneFixture<TAccountPaneDlg>> {
 protected:
  void SetUp() override {
    RemoteServerFixture::SetUp();
    RegisterAccountPane();
  }
  void AddServerRecords() override {
    ACCOUNTSTRUCT a = tavrin_test::SampleRecord<ACCOUNTSTRUCT>("acc1", "a.test");
    a.Flags = 0;
    ASSERT_GE(TVR_DB_SaveAccount(1, &a), 0);
  }
  std::string ServerUpdate(const char* key) {
    tavrin_test::HomeSwitch server(serverHome_.path());
    std::string update;
    platform::RegReadString(platform::Hive::LocalMachine, key, "Update", 256, update);
    return update;
  }
};

TEST_F(RemoteAccountTest, ExecuteNowAsksTheServerAndACutConnectionBringsTheLocalSessionBack) {
  Start();
  Connect("admin@a.test", "AdminPw");
  ASSERT_TRUE(Boxes().empty()) << LastBox();
  Expand(Node({"a.test"}));
  Expand(Node({"a.test", "Remote Mail Accounts"}));
  Select(Node({"a.test", "Remote Mail Accounts", "acc1"}));
  ASSERT_NE(Pane(), nullptr);
  Page(1);
  ASSERT_TRUE(Enabled(kAccountExecuteNow));
  Ctl<QAbstractButton>(kAccountExecuteNow)->click();
  Settle();
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  EXPECT_EQ(ServerUpdate(kPop3ParametersKey), "acc1");
  EXPECT_GT(State().ControlSocket, 0);

  server_.Stop();
  Ctl<QAbstractButton>(kAccountExecuteNow)->click();
  Settle();
  EXPECT_EQ(LastBox(), "The connection to the remote server is lost. The user manager works on this machine's "
                       "user database again. | Error");
  EXPECT_EQ(State().ControlSocket, 0);
  EXPECT_EQ(Pane(), nullptr);
  EXPECT_EQ(Client()->Tree().Server()->Text(), "<local>");
  EXPECT_NE(Node({"local.test"}), nullptr);
}

// A folder read over a connection that was cut is not shown empty: the user
// is told the connection is lost, and the local session comes back.
TEST_F(RemoteAccountTest, AFolderReadOverACutConnectionIsNotShownEmpty) {
  Start();
  Connect("admin@a.test", "AdminPw");
  ASSERT_TRUE(Boxes().empty()) << LastBox();
  Expand(Node({"a.test"}));
  server_.Stop();
  Expand(Node({"a.test", "Remote Mail Accounts"}));
  Settle();
  EXPECT_EQ(LastBox(), "The connection to the remote server is lost. The user manager works on this machine's "
                       "user database again. | Error");
  EXPECT_EQ(Boxes().size(), 1u) << "told once";
  EXPECT_EQ(State().ControlSocket, 0);
  EXPECT_EQ(Client()->Tree().Server()->Text(), "<local>");
  EXPECT_NE(Node({"local.test"}), nullptr);
}

}  // namespace
}  // namespace usermgr
