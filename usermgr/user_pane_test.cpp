// The user pane in the running user manager, offscreen on a flat-file
// database: new users with their defaults, the refusals with their texts,
// what a save keeps and drops, the choices from the tree, and the records
// read back from disk through the user database library.
#include "usermgr/user_pane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "platform/files.h"
#include "usermgr/commands.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr {
namespace {

using guikit::FindControl;
using usermgr_test::Put;
using usermgr_test::SampleRecord;

class UserPaneTest : public usermgr_test::PaneFixture<TUserPaneDlg> {
 protected:
  void SetUp() override {
    PaneFixture::SetUp();
    RegisterUserPane();
    Domain("example.test", 0, "The main domain");
    Domain("nt.test", DomainFlagNtUsers, "System accounts");
    Domain("other.test");
    User("alice", "example.test", "Alice Archer");
    User("bob", "example.test", "Bob Baker", "bob@elsewhere.test", UserFlagRemote);
    List("staff", "example.test", "Everybody");
    Auto("away", "example.test", false);
    Auto("holiday", "", true);
    Account("acc1", "example.test", false);
    Account("shared1", "example.test", false, true);
    Account("glob1", "", true);
  }

  void Click(int id) {
    QTest::mouseClick(Ctl<QAbstractButton>(id), Qt::LeftButton);
    Settle();
  }
  void Choose(int comboId, const char* text) { ChooseText(Ctl<QComboBox>(comboId), text); }
  bool Save() { return SavePane(); }
  // Opens the Users folder of `domain` and the pane of `alias` in it.
  void OpenUser(const char* alias, const char* domain) {
    Expand(Node({domain}));
    Expand(Node({domain, "Users"}));
    Select(Node({domain, "Users", (std::string(alias) + "@" + domain).c_str()}));
    ASSERT_NE(Pane(), nullptr);
  }
  void NewUserIn(const char* domain) {
    Expand(Node({domain}));
    Expand(Node({domain, "Users"}));
    FocusTreeOn(Node({domain, "Users"}));
    Command(CmNewUser);
    ASSERT_NE(Pane(), nullptr);
  }
  bool Stored(const char* alias, const char* domain, USERSTRUCT& out) {
    char d[128] = {};
    std::snprintf(d, sizeof d, "%s", domain);
    out = USERSTRUCT{};
    return TVR_DB_GetUser(1, alias, d, &out);
  }
};

TEST_F(UserPaneTest, ANewUserTakesItsDefaultsAndIsStored) {
  TSDIDecFrame* frame = Start();
  NewUserIn("example.test");
  EXPECT_EQ(Pane()->objectName(), "id5000");
  EXPECT_EQ(Pane()->Header()->text(), "");
  EXPECT_EQ(Pane()->Tabs()->tabText(0), "User");
  EXPECT_EQ(Pane()->Tabs()->tabText(1), "Options");
  EXPECT_EQ(Ctl<QComboBox>(210)->currentText(), "example.test");
  EXPECT_TRUE(Edit(200)->isEnabled());
  EXPECT_TRUE(Ctl<QRadioButton>(300)->isChecked());
  EXPECT_TRUE(Ctl<QRadioButton>(330)->isChecked());
  EXPECT_TRUE(Ctl<QRadioButton>(691)->isChecked());
  for (int id : {360, 650, 670, 666}) EXPECT_EQ(Edit(id)->text(), "0") << id;
  EXPECT_FALSE(Pane()->SaveButton()->isEnabled());
  // The tree is not touched until the save.
  EXPECT_EQ(ChildTexts(Node({"example.test", "Users"})).size(), 2u);

  // Leaving the alias fills the mailbox and the account.
  Type(200, "carol");
  Edit(220)->setFocus();
  Settle();
  EXPECT_EQ(Ctl<QComboBox>(310)->currentText(), "example.test/carol");
  EXPECT_EQ(Edit(230)->text(), "carol");
  Type(220, "Carol Clark");
  Type(240, "Secret");
  Type(250, "Secret");
  ASSERT_TRUE(Save());
  EXPECT_TRUE(Boxes().empty()) << LastBox();

  USERSTRUCT u;
  ASSERT_TRUE(Stored("carol", "example.test", u));
  EXPECT_STREQ(u.Mailbox, "example.test/carol");
  EXPECT_STREQ(u.Account, "carol");
  EXPECT_STREQ(u.Password, "Secret");
  EXPECT_STREQ(u.Name, "Carol Clark");
  EXPECT_EQ(u.Flags, 0);
  EXPECT_GT(u.Id, 0);
  TreeNode* node = Node({"example.test", "Users", "carol@example.test"});
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Data()->Record, Client()->PaneRecord());
  EXPECT_FALSE(Edit(200)->isEnabled());
  EXPECT_FALSE(Pane()->IsModified());
  (void)frame;
}

// A default its field cannot hold is not filled in cut (it would be
// another user's login name or mailbox): the field stays empty for the
// user to give.
TEST_F(UserPaneTest, ADefaultItsFieldCannotHoldIsNotFilledIn) {
  Start();
  NewUserIn("example.test");
  struct {
    size_t alias;
    const char* mailbox;  // "": none; else "example.test/" and the alias
    bool account;
  } rows[] = {{80, "yes", true}, {81, "yes", false}, {114, "yes", false}, {115, "", false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.alias);
    const std::string alias(r.alias, 'a');
    Type(230, "");
    Ctl<QComboBox>(310)->setEditText("");
    Type(200, alias.c_str());
    Edit(220)->setFocus();
    Settle();
    EXPECT_EQ(Ctl<QComboBox>(310)->currentText().toStdString(), *r.mailbox ? "example.test/" + alias : "");
    EXPECT_EQ(Edit(230)->text().toStdString(), r.account ? alias : "");
  }
}

TEST_F(UserPaneTest, TypedMailboxAndAccountStayAndNoDomainFillsNothing) {
  Start();
  NewUserIn("example.test");
  Ctl<QComboBox>(310)->setEditText("shared/box");
  Type(230, "cc");
  Type(200, "carol");
  Edit(220)->setFocus();
  Settle();
  EXPECT_EQ(Ctl<QComboBox>(310)->currentText(), "shared/box");
  EXPECT_EQ(Edit(230)->text(), "cc");

  // With the server node selected the new user has no domain (the changes
  // above are dropped).
  services_.boxes().answers = {guikit::IDNO};
  FocusTreeOn(Client()->Tree().Server());
  Command(CmNewUser);
  EXPECT_EQ(Ctl<QComboBox>(210)->currentIndex(), -1);
  Type(200, "dave");
  Edit(220)->setFocus();
  Settle();
  EXPECT_EQ(Ctl<QComboBox>(310)->currentText(), "");
  EXPECT_EQ(Edit(230)->text(), "");
  EXPECT_FALSE(Pane()->SaveButton()->isEnabled());  // no domain chosen
}

TEST_F(UserPaneTest, RefusalsNameTheirReasonAndStoreNothing) {
  Start();
  NewUserIn("example.test");
  USERSTRUCT u;

  // An alias that the domain's loaded Users folder already holds.
  Type(200, "ALICE");
  Edit(220)->setFocus();
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "A record with this name does already exist ! | Record exists");
  EXPECT_EQ(Boxes().back().flags, guikit::MB_ICONEXCLAMATION);
  EXPECT_TRUE(Pane()->IsModified());

  // Passwords that differ only in letter case are two passwords.
  Type(200, "carol");
  Type(230, "carol");
  Type(240, "Secret");
  Type(250, "secret");
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "The specified password entries are not identical ! | Password ?");

  // A login account another user has.
  Type(250, "Secret");
  Type(230, "Alice");
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "A record with this account name already exists ! | Record exists");

  // Copy addresses: each must be valid, a separator at the end names an
  // empty address.
  Type(230, "carol");
  Type(400, "a@one.test, b@two.test;");
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "The adress '' is not valid ! | Error");
  EXPECT_EQ(Boxes().back().flags, guikit::MB_OK);
  Type(400, "a@one.test, b@two.test");
  Type(410, "postmaster");
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "The adress 'postmaster' is not valid ! | Error");
  Type(410, "");

  // The user database refuses a mailbox folder outside the mail store, as
  // it does for every program, and says why, naming the box as the pane
  // does.
  Ctl<QComboBox>(310)->setEditText("../outside");
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "The record could not be stored in the user database. Nothing was changed.\n\nLocal mailbox: "
                       "\"../outside\" does not lie in the mail folder | Error");
  EXPECT_FALSE(Stored("carol", "example.test", u));
  Ctl<QComboBox>(310)->setEditText("example.test/carol");

  // A remote address must be one.
  Click(370);
  Type(380, "somewhere");
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "The adress 'somewhere' is not valid ! | Error");
  EXPECT_FALSE(Stored("carol", "example.test", u));
  EXPECT_EQ(Node({"example.test", "Users", "carol@example.test"}), nullptr);

  size_t boxes = Boxes().size();
  Type(380, "carol@elsewhere.test");
  ASSERT_TRUE(Save());
  EXPECT_EQ(Boxes().size(), boxes) << LastBox();
  ASSERT_TRUE(Stored("carol", "example.test", u));
  EXPECT_EQ(u.Flags, UserFlagRemote);
  EXPECT_STREQ(u.Mailbox, "carol@elsewhere.test");
  EXPECT_STREQ(u.CopyIn, "a@one.test, b@two.test");
}

TEST_F(UserPaneTest, AnInvalidPaneKeepsSaveDisabledAndIsDroppedWithoutAQuestion) {
  Start();
  NewUserIn("example.test");
  for (const char* alias : {"two words", "a@b", ""}) {
    Type(200, alias);
    Type(230, "x");
    Ctl<QComboBox>(310)->setEditText("box");
    EXPECT_FALSE(Pane()->SaveButton()->isEnabled()) << alias;
  }
  Type(200, "eve");
  EXPECT_TRUE(Pane()->SaveButton()->isEnabled());
  Click(370);  // remote without an address
  EXPECT_FALSE(Pane()->SaveButton()->isEnabled());
  Select(Node({"example.test", "Users", "alice@example.test"}));
  EXPECT_TRUE(Boxes().empty()) << LastBox();
  EXPECT_EQ(Ctl<QLineEdit>(200)->text(), "alice");
}

TEST_F(UserPaneTest, AStoredUserKeepsWhatThePaneDoesNotShowChange) {
  USERSTRUCT before{};
  {
    USERSTRUCT u = SampleRecord<USERSTRUCT>("frank", "example.test");
    u.Flags = UserFlagPopLookup | UserFlagListManager | UserFlagAdminDomainOnly | UserFlagLimit;
    u.Limit = 0;
    Put(u.Responder, "holiday");  // a global responder the tree has not read
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
    before = u;
  }
  Start();
  OpenUser("frank", "example.test");
  EXPECT_EQ(Pane()->Header()->text(), "  Jane Doe, frank@example.test");
  EXPECT_FALSE(Edit(200)->isEnabled());
  EXPECT_EQ(Edit(240)->text(), "######");  // one "#" per character, never the password
  EXPECT_EQ(Edit(250)->text(), "######");
  // A limit flag without a size: the box is clear, the size field enabled.
  EXPECT_FALSE(Ctl<QCheckBox>(350)->isChecked());
  EXPECT_TRUE(Edit(360)->isEnabled());
  EXPECT_EQ(Ctl<QComboBox>(610)->currentText(), "holiday");
  EXPECT_FALSE(Ctl<QCheckBox>(690)->isChecked());
  EXPECT_TRUE(Ctl<QRadioButton>(692)->isChecked());

  Type(220, "Frank Fisher");
  ASSERT_TRUE(Save());
  USERSTRUCT u;
  ASSERT_TRUE(Stored("frank", "example.test", u));
  EXPECT_STREQ(u.Password, before.Password);  // not edited: kept
  EXPECT_STREQ(u.Name, "Frank Fisher");
  EXPECT_STREQ(u.Responder, "holiday");
  EXPECT_STREQ(u.MailAccount, before.MailAccount);
  // Bits the pane does not show are gone; the domain-only choice stays
  // without the administrator bit.
  EXPECT_EQ(u.Flags & (UserFlagPopLookup | UserFlagListManager), 0);
  EXPECT_EQ(u.Flags & (UserFlagAdmin | UserFlagAdminDomainOnly), UserFlagAdminDomainOnly);
  EXPECT_EQ(u.Id, before.Id);

  // Administrator for this domain only: both bits.
  Pane()->ShowTabPage(1);
  Click(690);
  EXPECT_TRUE(Ctl<QRadioButton>(692)->isEnabled());
  ASSERT_TRUE(Save());
  ASSERT_TRUE(Stored("frank", "example.test", u));
  EXPECT_EQ(u.Flags & (UserFlagAdmin | UserFlagAdminDomainOnly), UserFlagAdmin | UserFlagAdminDomainOnly);
  Click(691);
  ASSERT_TRUE(Save());
  ASSERT_TRUE(Stored("frank", "example.test", u));
  EXPECT_EQ(u.Flags & (UserFlagAdmin | UserFlagAdminDomainOnly), UserFlagAdmin);
}

// A password set in the pane ends the file a tool kept the old one in;
// a file holding another password stays.
TEST_F(UserPaneTest, ANewPasswordRemovesTheFileOfTheOldOne) {
  struct Case {
    const char* alias;
    const char* held;  // what the user's password file holds
    bool stays;
  } cases[] = {{"gina", "gina-made\n", false}, {"hank", "another password\n", true}};
  for (const Case& c : cases) {
    USERSTRUCT u{};
    Put(u.Alias, c.alias);
    Put(u.Domain, "example.test");
    Put(u.Mailbox, std::string("example.test/") + c.alias);
    Put(u.Account, c.alias);
    Put(u.Password, std::string(c.alias) + "-made");
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
    ASSERT_TRUE(platform::WriteFileAtomic(config_ + "/" + c.alias + "@example.test.password", c.held, 0600));
  }
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.alias);
    OpenUser(c.alias, "example.test");
    Type(240, "Chosen-1");
    Type(250, "Chosen-1");
    ASSERT_TRUE(Save());
    EXPECT_TRUE(Boxes().empty()) << LastBox();
    USERSTRUCT u;
    ASSERT_TRUE(Stored(c.alias, "example.test", u));
    EXPECT_STREQ(u.Password, "Chosen-1");
    EXPECT_EQ(access((config_ + "/" + c.alias + "@example.test.password").c_str(), F_OK) == 0, c.stays);
  }
}

TEST_F(UserPaneTest, ADomainAdministratorCannotGrantAdministratorRights) {
  State().FullAdminSession = false;
  Start();
  OpenUser("alice", "example.test");
  EXPECT_FALSE(Ctl<QCheckBox>(690)->isEnabled());
  EXPECT_FALSE(Ctl<QRadioButton>(691)->isEnabled());
  Ctl<QCheckBox>(690)->setChecked(true);  // whatever the disabled box shows
  Ctl<QRadioButton>(691)->setChecked(true);
  Type(220, "Alice A.");
  ASSERT_TRUE(Save());
  USERSTRUCT u;
  ASSERT_TRUE(Stored("alice", "example.test", u));
  EXPECT_EQ(u.Flags & (UserFlagAdmin | UserFlagAdminDomainOnly), 0);
}

TEST_F(UserPaneTest, ADomainOfSystemAccountsTakesNoAccountOrPassword) {
  Start();
  NewUserIn("example.test");
  for (int id : {230, 240, 250}) EXPECT_TRUE(Edit(id)->isEnabled()) << id;
  Choose(210, "nt.test");
  for (int id : {230, 240, 250}) EXPECT_FALSE(Edit(id)->isEnabled()) << id;
  Choose(210, "other.test");
  for (int id : {230, 240, 250}) EXPECT_TRUE(Edit(id)->isEnabled()) << id;
}

TEST_F(UserPaneTest, ChoicesComeFromTheTreeAndAMoveToAnotherDomainMovesTheNode) {
  Start();
  Expand(Node({"other.test"}));
  Expand(Node({"other.test", "Users"}));
  OpenUser("alice", "example.test");
  auto* mailbox = Ctl<QComboBox>(310);
  EXPECT_EQ(mailbox->findText("example.test/alice"), 0);
  EXPECT_EQ(mailbox->count(), 1);  // bob forwards: no mailbox of his
  EXPECT_GE(Ctl<QComboBox>(630)->findText("staff@example.test"), 0);
  EXPECT_GE(Ctl<QComboBox>(610)->findText("away"), 0);
  std::vector<std::string> domains;
  for (int i = 0; i < Ctl<QComboBox>(210)->count(); ++i)
    domains.push_back(Ctl<QComboBox>(210)->itemText(i).toStdString());
  EXPECT_EQ(domains, (std::vector<std::string>{"example.test", "nt.test", "other.test"}));

  Choose(210, "other.test");
  EXPECT_TRUE(Pane()->SaveButton()->isEnabled());
  ASSERT_TRUE(Save());
  USERSTRUCT u;
  EXPECT_TRUE(Stored("alice", "other.test", u));
  EXPECT_FALSE(Stored("alice", "example.test", u));
  EXPECT_EQ(Node({"example.test", "Users", "alice@example.test"}), nullptr);
  EXPECT_NE(Node({"other.test", "Users", "alice@other.test"}), nullptr);
}

TEST_F(UserPaneTest, RemoteAccountsAreOfferedOnceAndTheirListIsCutToFit) {
  {
    USERSTRUCT u = SampleRecord<USERSTRUCT>("gina", "example.test");
    u.Flags = 0;
    std::string accounts;
    for (int i = 0; i < 23; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "account%03d", i);
      accounts += (accounts.empty() ? "" : ";") + std::string(name);
    }
    Put(u.MailAccount, accounts);  // 252 characters
    ASSERT_GE(TVR_DB_SaveUser(1, &u), 0);
  }
  Start();
  OpenUser("gina", "example.test");
  Pane()->ShowTabPage(1);
  auto* tree = Ctl<QTreeWidget>(500);
  EXPECT_EQ(tree->topLevelItemCount(), 23);
  EXPECT_FALSE(Ctl<QPushButton>(520)->isEnabled());

  std::vector<std::string> offered;
  for (int round = 0; round < 2; ++round) {
    guikit::OnNextModal([&offered](QWidget* d) {
      auto* list = FindControl<QListWidget>(d, 101);
      offered.clear();
      for (int r = 0; r < list->count(); ++r) offered.push_back(list->item(r)->text().toStdString());
      list->setCurrentRow(0);
      FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(510);
    EXPECT_FALSE(guikit::ModalActionPending());
  }
  EXPECT_EQ(offered, (std::vector<std::string>{"acc1", "glob1"}));  // never the shared one
  EXPECT_EQ(tree->topLevelItemCount(), 24);                          // chosen twice, held once
  EXPECT_EQ(tree->topLevelItem(0)->text(0), "acc1");

  ASSERT_TRUE(Save());
  USERSTRUCT u;
  ASSERT_TRUE(Stored("gina", "example.test", u));
  std::string saved = u.MailAccount;
  EXPECT_EQ(saved.substr(0, 16), "acc1;account000;");
  EXPECT_LE(saved.size(), 254u);
  EXPECT_EQ(saved.substr(saved.size() - 10), "account021");  // the last one no longer fits

  // Remove takes the selected entry.
  tree->setCurrentItem(tree->topLevelItem(0));
  EXPECT_TRUE(Ctl<QPushButton>(520)->isEnabled());
  Click(520);
  EXPECT_EQ(tree->topLevelItemCount(), 23);
  EXPECT_FALSE(Ctl<QPushButton>(520)->isEnabled());
  EXPECT_TRUE(Pane()->IsModified());
}

TEST_F(UserPaneTest, AFailedStoreLeavesTheRecordAndThePane) {
  Start();
  OpenUser("alice", "example.test");
  RecordPtr record = Client()->PaneRecord();
  Type(220, "Alice Changed");
  platform::SetFileFaultForTest(platform::FileFault::Write, ENOSPC, 0, "tvruser.dat");
  bool clicked = Save();
  platform::ClearFileFaultForTest();
  ASSERT_TRUE(clicked);
  EXPECT_EQ(LastBox(), "The record could not be stored in the user database. Nothing was changed. | Error");
  EXPECT_STREQ(std::get<USERSTRUCT>(*record).Name, "Alice Archer");
  EXPECT_TRUE(Pane()->IsModified());
  USERSTRUCT u;
  ASSERT_TRUE(Stored("alice", "example.test", u));
  EXPECT_STREQ(u.Name, "Alice Archer");
}

TEST_F(UserPaneTest, ScreenshotsOfBothTabs) {
  TSDIDecFrame* frame = Start();
  frame->resize(900, 640);
  OpenUser("alice", "example.test");
  Settle();
  EXPECT_TRUE(guikit::SaveScreenshot(frame, "usermgr_user_pane_user_tab"));
  Pane()->ShowTabPage(1);
  Settle();
  EXPECT_TRUE(Ctl<QWidget>(500)->isVisible());
  EXPECT_FALSE(Ctl<QWidget>(200)->isVisible());
  EXPECT_TRUE(guikit::SaveScreenshot(frame, "usermgr_user_pane_options_tab"));
}

}  // namespace
}  // namespace usermgr
