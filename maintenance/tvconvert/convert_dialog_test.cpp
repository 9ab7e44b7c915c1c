// The converter's dialog driven through its real widgets, offscreen, with
// its questions answered through the message-box service.
#include "maintenance/tvconvert/convert_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>

#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/test_services.h"
#include "guikit/text.h"
#include "maintenance/convert/converter_program.h"
#include "maintenance/convert/convert_test_support.h"
#include "maintenance/toolbase/tool_test_support.h"
#include "platform/registry.h"
#include "tests/support/temp_home.h"

namespace tvconvert {
namespace {

namespace fs = std::filesystem;
using guikit::FindControl;

// Gives each test a home with old tables in old/data and a control key naming old and old/data, so
// source and destination start out equal. The order of the members matters: root_ and data_ are
// built from home_, and dialog_ comes last so that it is destroyed before the message-box service
// and the home.
class ConvertDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    convert_test::WriteSettings(true);
    convert_test::WriteOldTables(data_, convert_test::kTables);
    const auto lm = platform::Hive::LocalMachine;
    platform::RegWriteString(lm, kControlParametersKey, "InstallPath", root_);
    platform::RegWriteString(lm, kControlParametersKey, "ConfigPath", data_);
    // Created after the registry writes because the dialog reads the settings only in its
    // constructor.
    dialog_ = std::make_unique<ConvertDialog>();
  }
  QLineEdit* Edit(int id) { return FindControl<QLineEdit>(dialog_.get(), id); }
  // Typing key by key raises textChanged as a user would, once per character, so RootsChanged also
  // runs on the unfinished paths. The field is cleared first because typing adds to what is there;
  // an empty text just clears it.
  void SetText(int id, const std::string& text) {
    Edit(id)->clear();
    QTest::keyClicks(Edit(id), guikit::Latin1(text));
  }
  void ClickOk() { QTest::mouseClick(FindControl<QPushButton>(dialog_.get(), guikit::IDOK), Qt::LeftButton); }

  tool_test::ToolHome home_{tool_test::Store::Files};
  std::string root_ = home_.home() / "old", data_ = root_ + "/data";
  guikit::TestServices services_;
  std::unique_ptr<ConvertDialog> dialog_;
};

TEST_F(ConvertDialogTest, FoldersFromTheSettingsAndTheCheckBoxFollowsTheRoots) {
  dialog_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog_.get()));
  EXPECT_EQ(dialog_->windowTitle(), "Tvrconvert");
  EXPECT_EQ(Edit(kSourceRootId)->text().toStdString(), root_);
  // InstallPath fills both root fields, and these equal roots are the reason the check box is
  // expected to be disabled below.
  EXPECT_EQ(Edit(kDestRootId)->text().toStdString(), root_);
  EXPECT_EQ(Edit(kSourceDataId)->text().toStdString(), data_);
  EXPECT_EQ(Edit(kDestDataId)->text().toStdString(), data_);
  QCheckBox* include = FindControl<QCheckBox>(dialog_.get(), kIncludeId);
  EXPECT_FALSE(include->isEnabled());
  EXPECT_FALSE(FindControl<QPushButton>(dialog_.get(), guikit::IDOK)->isDefault());
  SetText(kDestRootId, home_.home() / "new");
  EXPECT_TRUE(include->isEnabled());
  include->setChecked(true);
  guikit::SaveScreenshot(dialog_.get(), "tvconvert_dialog");
  // Equal again (one "/" more is the same root): disabled, and the tick no
  // longer counts.
  SetText(kDestRootId, root_ + "/");
  EXPECT_FALSE(include->isEnabled());
}

TEST_F(ConvertDialogTest, OkAsksAboutMissingFoldersConvertsAndCloses) {
  dialog_->show();
  const std::string missing = home_.home() / "missing";
  // Only the data folder changes and the roots still match, so a single question is expected.
  SetText(kDestDataId, missing);
  // Cancel on the question: the dialog stays, nothing is converted.
  services_.boxes().answers = {guikit::IDCANCEL};
  ClickOk();
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].text, "The destconfig '" + missing + "' does not exist\nCreate the directory ?\n");
  EXPECT_EQ(services_.boxes().shown[0].caption, "Question");
  // The three-button flags show that the dialog asks with Cancel allowed; without that,
  // BoxPrompter would turn IDCANCEL into No and the conversion would go on.
  EXPECT_EQ(services_.boxes().shown[0].flags, guikit::MB_YESNOCANCEL | guikit::MB_ICONQUESTION);
  EXPECT_TRUE(dialog_->isVisible());
  // The converted user table serves as the sign of a conversion: absent after Cancel, present
  // after the second OK.
  EXPECT_FALSE(fs::exists(data_ + "/tvruser.dat"));

  // No converts into the source data folder, and the results close it.
  services_.boxes().shown.clear();
  services_.boxes().answers = {guikit::IDNO};
  ClickOk();
  // The first box is the same question again, since Cancel created no folder; the second holds the
  // results.
  ASSERT_EQ(services_.boxes().shown.size(), 2u);
  EXPECT_EQ(services_.boxes().shown[1].caption, convert::kResultsCaption);
  // The counts match the old tables that SetUp wrote into the source data folder.
  EXPECT_EQ(services_.boxes().shown[1].text,
            "Results:\nLocal domains: 4\nUsers: 2\nLists: 1\nAutoresponders: 1\nExecutables: 1\nAccounts: 3\n"
            "Routes: 3\n\n");
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_TRUE(fs::exists(data_ + "/tvruser.dat"));
  // Answering No has to leave the folder uncreated, not merely unused.
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(ConvertDialogTest, WithoutASourceOkDoesNothingAndAFailedRunKeepsItOpen) {
  dialog_->show();
  SetText(kSourceRootId, "");
  ClickOk();
  // With an empty source root Ok beeps and returns before it makes a prompter, so no box can
  // appear.
  EXPECT_TRUE(services_.boxes().shown.empty());
  EXPECT_TRUE(dialog_->isVisible());

  SetText(kSourceRootId, root_);
  // The folders are complete again and the control key is untouched, so the dialog's own check
  // passes. The error has to come from the conversion steps behind it, which need this key.
  ASSERT_TRUE(platform::RegDeleteKey(platform::Hive::LocalMachine, kSmtpParametersKey));
  ClickOk();
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].caption, "Error");
  EXPECT_EQ(services_.boxes().shown[0].text, "Error: The service is not installed\n");
  // A failed run must not accept the dialog, so the user can correct the folders and press OK
  // again.
  EXPECT_TRUE(dialog_->isVisible());
  guikit::SaveScreenshot(dialog_.get(), "tvconvert_dialog_after_error");
  QTest::mouseClick(FindControl<QPushButton>(dialog_.get(), guikit::IDCANCEL), Qt::LeftButton);
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
}

// A copied home: its settings hold the folders relative to the home, and the
// dialog offers the copy's own; settings that still name the folders of the
// home it was copied from offer nothing and say whose folders they are.
TEST_F(ConvertDialogTest, FoldersOfTheRunningHomeOnlyWhenTheHomeWasCopied) {
  const auto lm = platform::Hive::LocalMachine;
  // From here the copy is the running home, while home_ lives on as the one the absolute paths
  // belong to. The settings have to be written anew for the copy, and the fixture's dialog_ is of
  // no use here because it was filled from the old ones.
  tavrin_test::TempHome copy;
  convert_test::WriteSettings(true);
  platform::RegWriteString(lm, kControlParametersKey, "InstallPath", "old");
  platform::RegWriteString(lm, kControlParametersKey, "ConfigPath", "old/data");
  {
    // Relative settings are resolved against the running home: "old/data" has to appear as that
    // path below the copy.
    ConvertDialog relative;
    EXPECT_EQ(FindControl<QLineEdit>(&relative, kSourceRootId)->text().toStdString(), copy / "old");
    EXPECT_EQ(FindControl<QLineEdit>(&relative, kDestDataId)->text().toStdString(), copy / "old/data");
  }
  platform::RegWriteString(lm, kControlParametersKey, "InstallPath", root_);
  platform::RegWriteString(lm, kControlParametersKey, "ConfigPath", data_);
  // A second dialog is needed because the first does not read the changed settings again.
  ConvertDialog original(nullptr);
  // ConfigPath feeds both of these fields, so both have to stay empty and carry the same
  // explanation, which names the setting, its path, the home it lies in and the running home.
  for (int id : {kSourceDataId, kDestDataId}) {
    QLineEdit* field = FindControl<QLineEdit>(&original, id);
    EXPECT_EQ(field->text().toStdString(), "");
    EXPECT_EQ(field->placeholderText().toStdString(),
              "ConfigPath " + data_ + " lies in the home " + home_.home().path() + ", not in this home " + copy.path());
  }
  original.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&original));
  guikit::SaveScreenshot(&original, "tvconvert_dialog_other_home");
}

}  // namespace
}  // namespace tvconvert
