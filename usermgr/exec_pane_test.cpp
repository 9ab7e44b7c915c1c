// The program alias pane in the running user manager, offscreen on a
// flat-file database: the default mailbox, what keeps Save disabled, the
// flags a save rebuilds, the placeholders of the argument line, the
// program browse and duplicate addresses refused. Records are read back
// through the user database library, as the services read them.
#include "usermgr/exec_pane.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>

#include "guikit/control_id.h"
#include "guikit/input_dialogs.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "usermgr/commands.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr {
namespace {

using guikit::FindControl;

class ExecPaneTest : public usermgr_test::PaneFixture<TExecPaneDlg> {
 protected:
  void SetUp() override {
    PaneFixture::SetUp();
    RegisterExecPane();
    Domain("example.test");
    Domain("other.test");
    Exec("filter", "example.test", "/usr/bin/filter");
  }

  void Click(int id) {
    Ctl<QAbstractButton>(id)->click();
    Settle();
  }
  void NewExecIn(const char* domain) {
    Expand(Node({domain}));
    FocusTreeOn(Node({domain, "Executables"}));
    Command(CmNewExec);
    ASSERT_NE(Pane(), nullptr);
  }
  void OpenExec(const char* domain, const char* text) {
    Expand(Node({domain}));
    Expand(Node({domain, "Executables"}));
    Select(Node({domain, "Executables", text}));
    ASSERT_NE(Pane(), nullptr);
  }
  // Leaves the alias edit as the user would, for the next one.
  void LeaveAlias() {
    Edit(kExecName)->setFocus();
    Settle();
  }
  void Placeholder(const char* text) {
    guikit::OnNextModal([text](QWidget* d) {
      auto* list = FindControl<QListWidget>(d, guikit::kPickListId);
      list->setCurrentItem(list->findItems(text, Qt::MatchExactly).value(0));
      FindControl<QPushButton>(d, guikit::IDOK)->click();
    });
    Click(kExecFields);
  }
  bool Stored(const char* alias, const char* domain, EXECSTRUCT& out) {
    char d[128] = {};
    std::snprintf(d, sizeof d, "%s", domain);
    out = EXECSTRUCT{};
    return TVR_DB_GetExec(1, alias, d, &out);
  }
};

TEST_F(ExecPaneTest, ANewAliasGetsItsMailboxAndStoresTheSwitches) {
  Start();
  NewExecIn("example.test");
  EXPECT_EQ(Ctl<QComboBox>(kExecDomain)->currentText().toStdString(), "example.test");
  EXPECT_FALSE(Enabled(kExecMailbox));
  EXPECT_FALSE(Enabled(kExecKeywords));
  Type(kExecApplication, "/usr/bin/sorter");
  Type(kExecAlias, "run me");
  EXPECT_FALSE(Pane()->SaveButton()->isEnabled());  // a blank in the alias
  Type(kExecAlias, "runner@x");
  EXPECT_FALSE(Pane()->SaveButton()->isEnabled());
  Type(kExecAlias, "runner");
  EXPECT_TRUE(Pane()->SaveButton()->isEnabled());
  // Whether or not the message goes to the mailbox.
  LeaveAlias();
  EXPECT_EQ(Edit(kExecMailbox)->text().toStdString(), "example.test/runner");
  // A mailbox that holds text stays.
  ChooseText(Ctl<QComboBox>(kExecDomain), "other.test");
  EXPECT_EQ(Edit(kExecMailbox)->text().toStdString(), "example.test/runner");

  // Placeholders: the first without a blank in front.
  Placeholder("%%Subject:%%");
  Placeholder("%%Messagefile-Name%%");
  EXPECT_EQ(Edit(kExecArguments)->text().toStdString(), "%%Subject:%% %%Messagefile-Name%%");

  Click(kExecUseMailbox);
  EXPECT_TRUE(Enabled(kExecMailbox));
  Click(kExecUseKeywords);
  Ctl<QPlainTextEdit>(kExecKeywords)->setPlainText("ORDER %% order %%\nID %% id %%");
  ASSERT_TRUE(SavePane());
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(Enabled(kExecAlias));
  EXPECT_EQ(Pane()->Header()->text().toStdString(), "  runner@other.test");
  {
    EXECSTRUCT e;
    ASSERT_TRUE(Stored("runner", "other.test", e));
    EXPECT_EQ(e.Flags, ExecFlagMailbox | ExecFlagKeywords);
    EXPECT_STREQ(e.Mailbox, "example.test/runner");
    EXPECT_STREQ(e.Application, "/usr/bin/sorter");
    EXPECT_STREQ(e.Arguments, "%%Subject:%% %%Messagefile-Name%%");
    EXPECT_STREQ(e.Keywords, "ORDER %% order %% ID %% id %%");
  }
  Expand(Node({"other.test"}));
  Expand(Node({"other.test", "Executables"}));
  EXPECT_NE(Node({"other.test", "Executables", "runner@other.test"}), nullptr);

  // Without keywords: the text stays in the record, the flag goes.
  Click(kExecNoKeywords);
  EXPECT_FALSE(Enabled(kExecKeywords));
  ASSERT_TRUE(SavePane());
  EXECSTRUCT e;
  ASSERT_TRUE(Stored("runner", "other.test", e));
  EXPECT_EQ(e.Flags, ExecFlagMailbox);
  EXPECT_STREQ(e.Keywords, "ORDER %% order %% ID %% id %%");
}

TEST_F(ExecPaneTest, AStoredAliasShowsItselfAndRefusesATakenAddress) {
  Start();
  OpenExec("example.test", "filter@example.test");
  EXPECT_EQ(Pane()->Header()->text().toStdString(), "  filter program, filter@example.test");
  EXPECT_FALSE(Enabled(kExecAlias));
  EXPECT_EQ(Edit(kExecApplication)->text().toStdString(), "/usr/bin/filter");

  // The program browse lists every file.
  services_.files().answers.push_back("/opt/tools/filter2");
  Click(kExecBrowse);
  ASSERT_EQ(services_.files().requests.size(), 1u);
  EXPECT_EQ(services_.files().requests[0].filter, "All files (*)");
  EXPECT_EQ(Edit(kExecApplication)->text().toStdString(), "/opt/tools/filter2");
  ASSERT_TRUE(SavePane());
  EXECSTRUCT e;
  ASSERT_TRUE(Stored("filter", "example.test", e));
  EXPECT_STREQ(e.Application, "/opt/tools/filter2");

  NewExecIn("example.test");
  Type(kExecAlias, "FILTER");
  Type(kExecApplication, "/bin/true");
  ASSERT_TRUE(SavePane());
  EXPECT_EQ(LastBox(), "A record with this name does already exist ! | Record exists");
  EXPECT_TRUE(Enabled(kExecAlias));
  EXPECT_TRUE(Pane()->SaveButton()->isEnabled());
}

TEST_F(ExecPaneTest, Screenshot) {
  TSDIDecFrame* frame = Start();
  OpenExec("example.test", "filter@example.test");
  EXPECT_TRUE(guikit::SaveScreenshot(frame, "usermgr_exec_pane"));
}

}  // namespace
}  // namespace usermgr
