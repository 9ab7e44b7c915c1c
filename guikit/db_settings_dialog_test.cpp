// The database settings dialog over a temporary installation: what it
// writes into the control key (the password scrambled, Flags with the ODBC
// bit), nothing on an unchanged OK, the question on Cancel after a change,
// the enabling of OK, and a write that fails keeping the dialog open.
#include "guikit/db_settings_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "common/scramble.h"
#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "platform/files.h"
#include "platform/home.h"
#include "platform/registry.h"
#include "tests/support/temp_home.h"

namespace guikit {
namespace {

using platform::Hive;

// Each test starts with a key that selects database files. The server settings are shared by the
// whole process, so they are reset before and after each test to keep one test's result out of the
// next.
class DbSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::RegWriteString(Hive::LocalMachine, kControlParametersKey, "ConfigPath", home_ / "config"));
    // Two bits other than SysFlagOdbcUsers, there to show that the dialog preserves what it does
    // not edit.
    ASSERT_TRUE(platform::RegWriteDword(Hive::LocalMachine, kControlParametersKey, "Flags", 0x3));
    SetServerSettings(ServerSettingsBlock());
  }
  void TearDown() override { SetServerSettings(ServerSettingsBlock()); }

  // Flattens the key into one string, with pieces such as "Flags=3;", so that comparing two
  // snapshots notices a value added, removed or altered.
  std::string KeyText() {
    std::string text;
    std::vector<platform::RegValue> values;
    platform::RegReadKey(Hive::LocalMachine, kControlParametersKey, values);
    for (const auto& v : values) text += v.name + "=" + (v.type == platform::RegType::Dword ? std::to_string(v.dword) : v.text) + ";";
    return text;
  }
  // Sends real key events because setText() would not raise textEdited, and the dialog would not
  // see a change. Selecting everything first makes the typed text replace the old.
  void Type(QWidget* d, int id, const char* text) {
    auto* e = FindControl<QLineEdit>(d, id);
    e->setFocus();
    e->selectAll();
    QTest::keyClicks(e, text);
  }
  bool Enabled(QWidget* d, int id) { return FindControl<QWidget>(d, id)->isEnabled(); }

  TestServices services_;
  tavrin_test::TempHome home_;
};

TEST_F(DbSettingsTest, AnOdbcSourceIsWrittenWithItsPasswordScrambled) {
  TSettingsDlg d(nullptr);
  EXPECT_TRUE(FindControl<QRadioButton>(&d, 100)->isChecked());
  EXPECT_EQ(FindControl<QLineEdit>(&d, 110)->text().toStdString(), home_ / "config");
  EXPECT_FALSE(Enabled(&d, 210));
  EXPECT_FALSE(d.SettingsChanged());
  EXPECT_TRUE(SaveScreenshot(&d, "guikit_database_settings"));

  FindControl<QRadioButton>(&d, 200)->click();
  EXPECT_TRUE(Enabled(&d, 210));
  EXPECT_FALSE(Enabled(&d, 110));
  // No source named: OK waits, whatever the directory holds.
  EXPECT_FALSE(Enabled(&d, IDOK));
  Type(&d, 210, "tavrin_users");
  Type(&d, 220, "mail");
  Type(&d, 230, "pw;x");
  EXPECT_TRUE(Enabled(&d, IDOK));
  FindControl<QPushButton>(&d, IDOK)->click();
  EXPECT_EQ(d.result(), QDialog::Accepted);

  // Reads back through the registry, which also checks that scrambling and unscrambling return the
  // same password.
  DatabaseSettings s = ReadDatabaseSettings();
  EXPECT_EQ(s.flags, 0x3u | SysFlagOdbcUsers);
  EXPECT_EQ(s.source, "tavrin_users");
  EXPECT_EQ(s.login, "mail");
  EXPECT_EQ(s.password, "pw;x");
  std::string stored;
  // Fetches the raw value, since ReadDatabaseSettings() would return it already unscrambled.
  ASSERT_TRUE(platform::RegReadString(Hive::LocalMachine, kControlParametersKey, "ODBCUserPass", 51, stored));
  EXPECT_NE(stored, "pw;x");
  EXPECT_EQ(stored, ScrambleText("pw;x", false));
  // The settings in memory follow at once.
  EXPECT_EQ(GetServerSettings()->ODBCUserSource, "tavrin_users");
  EXPECT_EQ(GetServerSettings()->Flags & SysFlagOdbcUsers, SysFlagOdbcUsers);
}

TEST_F(DbSettingsTest, UnchangedWritesNothingAndCancelAsksAfterAChange) {
  std::string before = KeyText();
  {
    TSettingsDlg d(nullptr);
    FindControl<QPushButton>(&d, IDOK)->click();
    EXPECT_EQ(d.result(), QDialog::Accepted);
  }
  EXPECT_EQ(KeyText(), before);
  // A write always includes ODBCUserPass, even when it is empty, so its absence is further proof
  // that OK wrote nothing.
  EXPECT_FALSE(platform::RegValueType(Hive::LocalMachine, kControlParametersKey, "ODBCUserPass") ==
               platform::RegType::String);

  // Switching over and back is a change: Cancel asks; No writes nothing.
  TSettingsDlg d(nullptr);
  FindControl<QRadioButton>(&d, 200)->click();
  FindControl<QRadioButton>(&d, 100)->click();
  // The answer has to be queued before the click, because the click runs reject() and its question
  // before it returns.
  services_.boxes().answers = {IDNO};
  FindControl<QPushButton>(&d, IDCANCEL)->click();
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].text, "The current record was changed. Would you like to save it ?");
  EXPECT_EQ(services_.boxes().shown[0].caption, "Save changes ?");
  EXPECT_EQ(d.result(), QDialog::Rejected);
  EXPECT_EQ(KeyText(), before);
}

TEST_F(DbSettingsTest, AWriteThatFailsIsReportedAndTheDialogStays) {
  TSettingsDlg d(nullptr);
  Type(&d, 110, "/srv/tavrin/config");
  // The fault covers only this click. It is cleared before the checks so that the second OK can
  // succeed.
  platform::SetFileFaultForTest(platform::FileFault::Create, EACCES);
  FindControl<QPushButton>(&d, IDOK)->click();
  platform::ClearFileFaultForTest();
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].text,
            "The settings could not be written to this machine's control settings. Nothing was changed.");
  // The result starts at 0 and would be Accepted (1) had Ok() gone on to accept().
  EXPECT_EQ(d.result(), 0);
  EXPECT_EQ(ReadDatabaseSettings().configPath, home_ / "config");
  // A later OK writes.
  FindControl<QPushButton>(&d, IDOK)->click();
  // The failed attempt left changed_ set, so this click writes again instead of merely closing.
  EXPECT_EQ(ReadDatabaseSettings().configPath, "/srv/tavrin/config");
}

}  // namespace
}  // namespace guikit
