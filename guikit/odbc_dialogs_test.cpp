// The ODBC source manager and its login form on temporary sources of this
// machine (SQLite, and PostgreSQL when the test command started one; both
// through the ODBC driver manager): a source without the
// tables is set up after two questions, a set-up source is recognised,
// the caller gets the source with the login typed, and a remote session
// allows only "Choose".
#include "guikit/odbc_dialogs.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "tests/odbc/odbc_test_source.h"
#include "userdb/tvr_db.h"

namespace guikit {
namespace {

using tavrin_odbc_test::Driver;
using tavrin_odbc_test::OdbcTestSource;

class OdbcDialogsTest : public testing::TestWithParam<Driver> {
 protected:
  void SetUp() override {
    TAVRIN_REQUIRE_ODBC_SOURCE(empty_);
    TAVRIN_REQUIRE_ODBC_SOURCE(other_);
  }
  void SelectSource(ChooseDSNDlg& d, const std::string& name) {
    auto items = d.List()->findItems(QString::fromStdString(name), Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << name;
    d.List()->setCurrentItem(items[0]);
  }
  bool Enabled(QWidget* d, int id) { return FindControl<QWidget>(d, id)->isEnabled(); }
  // The login form's answer: `login` and `password` typed, then OK.
  void LoginWith(const char* login, const char* password, std::string* shownTable = nullptr) {
    OnNextModal([=](QWidget* d) {
      if (shownTable) {
        auto* table = FindControl<QLineEdit>(d, kOdbcTableId);
        *shownTable = table->isVisibleTo(d) ? table->text().toStdString() : "(hidden)";
      }
      FindControl<QLineEdit>(d, kOdbcLoginId)->setText(login);
      FindControl<QLineEdit>(d, kOdbcPasswordId)->setText(password);
      FindControl<QPushButton>(d, IDOK)->click();
    });
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& b : services_.boxes().shown) out.push_back(b.text.substr(0, 60) + " | " + b.caption);
    return out;
  }

  TestServices services_;
  OdbcTestSource empty_{GetParam()};
  OdbcTestSource other_{GetParam()};
};

TEST_P(OdbcDialogsTest, ASourceWithoutTablesIsSetUpAfterTwoQuestions) {
  OdbcChoice choice{"no-such-source", "old", "oldpw", ""};
  ChooseDSNDlg d(nullptr, choice, OdbcPurpose::UserDatabase, 0);
  EXPECT_EQ(d.windowTitle().toStdString(), "ODBC Manager");
  // Nothing preselected: nothing to do yet.
  for (int id : {IDOK, kDsnCheckId, kDsnCreateId}) EXPECT_FALSE(Enabled(&d, id)) << id;
  SelectSource(d, empty_.dsn());
  for (int id : {IDOK, kDsnCheckId, kDsnCreateId}) EXPECT_TRUE(Enabled(&d, id)) << id;
  if (GetParam() == Driver::Sqlite) {
    EXPECT_TRUE(SaveScreenshot(&d, "guikit_odbc_manager"));
  }

  // Not set up: asked whether to set it up (20003), then warned (20008);
  // declining the warning leaves it untouched and the dialog open.
  std::string table;
  LoginWith("tavrin", "pw;DRIVER=x", &table);
  services_.boxes().answers = {IDYES, IDNO};
  FindControl<QPushButton>(&d, kDsnCheckId)->click();
  EXPECT_EQ(table, "(hidden)");
  EXPECT_EQ(d.result(), 0);  // still open
  ASSERT_EQ(services_.boxes().shown.size(), 2u);
  EXPECT_EQ(Texts()[0], "The record structure has not this right format to use as TAV | Error");
  EXPECT_EQ(Texts()[1], "This will setup the data source to use with TAVRIN. All exis | Success");
  EXPECT_FALSE(TVR_DB_CheckUserTable(empty_.connect().c_str()));
  EXPECT_EQ(choice.source, "no-such-source");

  // Yes to both: created (20006); the caller gets the source and the login
  // typed. The password with ";" stayed one value of the connect string.
  LoginWith("tavrin", "");
  services_.boxes().answers = {IDYES, IDYES, IDOK};
  FindControl<QPushButton>(&d, kDsnCheckId)->click();
  ASSERT_EQ(services_.boxes().shown.size(), 5u);
  EXPECT_EQ(Texts()[4], "The record structure was created successfully. You can use t | Success");
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(choice.source, empty_.dsn());
  EXPECT_EQ(choice.login, "tavrin");
  EXPECT_TRUE(TVR_DB_CheckUserTable(empty_.connect().c_str()));

  // Now recognised (20002); Yes hands it back.
  OdbcChoice again{empty_.dsn(), "tavrin", "", ""};
  ChooseDSNDlg second(nullptr, again, OdbcPurpose::UserDatabase, 0);
  EXPECT_EQ(second.List()->currentItem()->text().toStdString(), empty_.dsn());
  LoginWith("tavrin", "");
  services_.boxes().answers = {IDYES};
  FindControl<QPushButton>(&second, kDsnCheckId)->click();
  EXPECT_EQ(Texts().back(), "The record structure of this data source is suitable use as  | Success");
  EXPECT_EQ(second.result(), QDialog::Accepted);
}

TEST_P(OdbcDialogsTest, ARemoteSessionOnlyChoosesAndChooseChangesOnlyTheSource) {
  OdbcChoice choice{"", "keep", "keeppw", ""};
  ChooseDSNDlg d(nullptr, choice, OdbcPurpose::UserDatabase, 7);
  SelectSource(d, other_.dsn());
  EXPECT_TRUE(Enabled(&d, IDOK));
  EXPECT_FALSE(Enabled(&d, kDsnCheckId));
  EXPECT_FALSE(Enabled(&d, kDsnCreateId));
  FindControl<QPushButton>(&d, IDOK)->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_EQ(choice.source, other_.dsn());
  EXPECT_EQ(choice.login, "keep");
  EXPECT_EQ(choice.password, "keeppw");
}

TEST_P(OdbcDialogsTest, TheEventLogLoginProposesItsTable) {
  OdbcChoice values{"", "", "", ""};
  ODBCLogin login(nullptr, OdbcPurpose::EventLog, "logs", values);
  auto* table = FindControl<QLineEdit>(&login, kOdbcTableId);
  EXPECT_EQ(table->text().toStdString(), "EventLog");
  EXPECT_EQ(FindControl<QWidget>(&login, 50)->property("text").toString().toStdString(),
            "Please enter here a valid login name and password to connect to data source logs:");
  if (GetParam() == Driver::Sqlite) {
    EXPECT_TRUE(SaveScreenshot(&login, "guikit_odbc_login"));
  }
  OnNextModal([](QWidget* d) {
    FindControl<QLineEdit>(d, kOdbcTableId)->setText("Events2");
    FindControl<QPushButton>(d, IDOK)->click();
  });
  ASSERT_EQ(login.Execute(), IDOK);
  EXPECT_EQ(values.table, "Events2");
}

INSTANTIATE_TEST_SUITE_P(Sources, OdbcDialogsTest, testing::Values(Driver::Sqlite, Driver::Postgres),
                         tavrin_odbc_test::DriverParamName);

}  // namespace
}  // namespace guikit
