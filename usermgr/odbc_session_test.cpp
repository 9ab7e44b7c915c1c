// The user manager on an ODBC user database (SQLite through the ODBC driver
// manager): a new domain and a new user made through the dialog and the
// pane land in the data source, and a second user with the same login
// account is refused there as on the flat files.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "guikit/control_id.h"
#include "guikit/test_services.h"
#include "tests/odbc/odbc_test_source.h"
#include "usermgr/commands.h"
#include "usermgr/user_manager_test_support.h"
#include "usermgr/user_pane.h"

namespace usermgr {
namespace {

using guikit::FindControl;
using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

class OdbcSessionTest : public usermgr_test::UserManagerFixture {
 protected:
  void SetUp() override {
    UserManagerFixture::SetUp();
    source_ = std::make_unique<OdbcTestSource>(Driver::Sqlite);
    ASSERT_TRUE(TVR_DB_CreateUserTable(source_->connect().c_str()));
    auto lm = platform::Hive::LocalMachine;
    ASSERT_TRUE(platform::RegWriteDword(lm, kControlParametersKey, "Flags", SysFlagOdbcUsers));
    ASSERT_TRUE(platform::RegWriteString(lm, kControlParametersKey, "ODBCUserSource", source_->dsn()));
    ASSERT_TRUE(platform::RegWriteString(lm, kControlParametersKey, "ODBCUserLogin", "tavrin"));
    RegisterUserPane();
  }
  void TearDown() override {
    UserManagerFixture::TearDown();
    source_.reset();
  }

  void Type(QWidget* root, int id, const char* text) {
    auto* e = FindControl<QLineEdit>(root, id);
    ASSERT_NE(e, nullptr) << id;
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
  }
  // A new user of sql.test through the pane; true when the pane stored it.
  bool NewUser(const char* alias, const char* account) {
    FocusTreeOn(Node({"sql.test", "Users"}));
    Command(CmNewUser);
    guikit::TPaneDialog* pane = Client()->PaneArea()->Pane();
    if (pane == nullptr) return false;
    Type(pane, 200, alias);
    Type(pane, 230, account);
    Type(pane, 240, "pw");
    Type(pane, 250, "pw");
    pane->SaveButton()->click();
    Settle();
    return !pane->IsModified();
  }

  std::unique_ptr<OdbcTestSource> source_;
};

TEST_F(OdbcSessionTest, RecordsMadeInTheWindowsLandInTheDataSource) {
  TSDIDecFrame* frame = Start();
  EXPECT_EQ(frame->windowTitle().toStdString(), "TAVRIN Usermanager -- <local '" + source_->dsn() + "'>");
  int db = State().Database;
  ASSERT_NE(db, 0);

  guikit::OnNextModal([this](QWidget* d) {
    Type(d, 100, "sql.test");
    FindControl<QPushButton>(d, guikit::IDOK)->click();
  });
  FocusTreeOn(Client()->Tree().Server());
  Command(CmNewDomain);
  DOMAINSTRUCT d{};
  ASSERT_TRUE(TVR_DB_GetDomain(db, "sql.test", &d));
  EXPECT_STREQ(d.AdminMailbox, "sql.test/admin");
  ASSERT_NE(Node({"sql.test"}), nullptr);
  Expand(Node({"sql.test"}));
  Expand(Node({"sql.test", "Users"}));

  ASSERT_TRUE(NewUser("sam", "sam"));
  char domain[128] = "sql.test";
  USERSTRUCT u{};
  ASSERT_TRUE(TVR_DB_GetUser(db, "sam", domain, &u));
  EXPECT_STREQ(u.Mailbox, "sql.test/sam");
  EXPECT_STREQ(u.Password, "pw");

  EXPECT_FALSE(NewUser("tom", "SAM"));
  ASSERT_FALSE(Boxes().empty());
  EXPECT_EQ(Boxes().back().text, "A record with this account name already exists !");
  std::snprintf(domain, sizeof domain, "sql.test");
  EXPECT_FALSE(TVR_DB_GetUser(db, "tom", domain, &u));
}

}  // namespace
}  // namespace usermgr
