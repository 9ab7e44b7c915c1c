// The auto-responder pane in the running user manager, offscreen on a
// flat-file database: the dates a save stores and a reopened pane shows,
// the exception masks (the server's for a new responder, no case-only
// duplicates, none beyond the field), global and domain responders and
// their nodes, duplicate names refused and the field placeholders. Records
// are read back through the user database library, as the services read
// them.
#include "usermgr/auto_pane.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdio>

#include "common/settings.h"
#include "guikit/control_id.h"
#include "guikit/input_dialogs.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "platform/registry.h"
#include "usermgr/commands.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr {
namespace {

using guikit::FindControl;
using usermgr_test::Put;

class AutoPaneTest : public usermgr_test::PaneFixture<TAutoPaneDlg> {
 protected:
  void SetUp() override {
    PaneFixture::SetUp();
    RegisterAutoPane();
  }

  void Click(int id) {
    Ctl<QAbstractButton>(id)->click();
    Settle();
  }
  void NewAutoIn(std::initializer_list<const char*> folder) {
    FocusTreeOn(Node(folder));
    Command(CmNewAuto);
    ASSERT_NE(Pane(), nullptr);
  }
  void OpenAuto(std::initializer_list<const char*> path) {
    Select(Node(path));
    ASSERT_NE(Pane(), nullptr);
  }
  std::vector<std::string> Masks() {
    std::vector<std::string> out;
    auto* list = Ctl<QListWidget>(kAutoMasks);
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
  }
  void InsertMask(const std::string& mask) {
    Page(1);
    Type(kAutoMask, mask.c_str());
    Click(kAutoInsert);
  }
  bool Stored(const char* name, const char* domain, AUTOSTRUCT& out) {
    char d[128] = {};
    std::snprintf(d, sizeof d, "%s", domain);
    out = AUTOSTRUCT{};
    return TVR_DB_GetAuto(1, name, d, &out);
  }
};

TEST_F(AutoPaneTest, DatesAreStoredAsDateWordsAndShownWithTheirFullYear) {
  Domain("example.test");
  Start();
  struct Case {
    const char* name;
    const char* day;
    const char* time;
    bool flag;
    int32_t date;
    int32_t dosTime;
    const char* reopened;  // the date edit when the pane opens again
  };
  const Case cases[] = {
      {"feb", "1.2.05", "24:00", true, 12865, 0, "01.02.2005"},
      {"nye", "31.12.99", "12:30", true, (19 << 9) | (12 << 5) | 31, (12 << 11) | (30 << 5), "31.12.1999"},
      {"far", "15.6.2050", "8:00", true, (70 << 9) | (6 << 5) | 15, 8 << 11, "15.06.2050"},
      {"old", "1.1.1975", "10:00", false, 0, 0, ""},
      {"bad", "1.13.2020", "10:00", false, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewAutoIn({"example.test", "Auto Responders"});
    Type(kAutoName, c.name);
    Click(kAutoUseText);
    Ctl<QPlainTextEdit>(kAutoText)->setPlainText("Away");
    Page(1);
    // Expiry as typed; the begin stays "Now".
    EXPECT_FALSE(Enabled(kAutoExpireDay));
    Click(kAutoExpireDate);
    EXPECT_TRUE(Enabled(kAutoExpireDay));
    Type(kAutoExpireDay, c.day);
    Type(kAutoExpireTime, c.time);
    ASSERT_TRUE(SavePane());
    AUTOSTRUCT a;
    ASSERT_TRUE(Stored(c.name, "example.test", a));
    EXPECT_EQ(a.Flags & (AutoFlagExpire | AutoFlagBegin), c.flag ? AutoFlagExpire : 0);
    EXPECT_EQ(a.Flags & AutoFlagText, AutoFlagText);
    if (c.flag) {
      EXPECT_EQ(a.ExpireDate, c.date);
      EXPECT_EQ(a.ExpireTime, c.dosTime);
    }
    Expand(Node({"example.test", "Auto Responders"}));
    OpenAuto({"example.test", "Auto Responders", c.name});
    EXPECT_EQ(Checked(kAutoExpireDate), c.flag);
    EXPECT_EQ(Edit(kAutoExpireDay)->text().toStdString(), c.reopened);
  }
  // The edits take digits and separators only.
  Page(1);
  Click(kAutoBeginDate);
  Type(kAutoBeginDay, "1a.b2.2030x");
  EXPECT_EQ(Edit(kAutoBeginDay)->text().toStdString(), "1.2.2030");
}

TEST_F(AutoPaneTest, MasksStartFromTheServerAndStayWithinTheField) {
  Domain("example.test");
  ASSERT_TRUE(platform::RegWriteString(platform::Hive::LocalMachine, kControlParametersKey, "NoResponse",
                                       "*daemon*;;owner-*"));
  Start();
  NewAutoIn({"example.test", "Auto Responders"});
  EXPECT_EQ(Masks(), (std::vector<std::string>{"*daemon*", "owner-*"}));
  Type(kAutoName, "away");
  // A file in the configuration folder: the store takes no other.
  const std::string file = config_ + "/away.txt";
  Type(kAutoFile, file.c_str());

  EXPECT_FALSE(Enabled(kAutoInsert));
  InsertMask("*DAEMON*");  // only the case differs: nothing is added
  EXPECT_EQ(Masks().size(), 2u);
  EXPECT_EQ(Edit(kAutoMask)->text().toStdString(), "*DAEMON*");
  InsertMask("list-*@example.test");
  EXPECT_EQ(Edit(kAutoMask)->text().toStdString(), "");
  // Up to the field's 511 characters, and not one more.
  InsertMask(std::string(254, 'a'));
  std::string room(511 - (8 + 1 + 7 + 1 + 19 + 1 + 254 + 1), 'b');
  InsertMask(room);
  EXPECT_EQ(Masks().size(), 5u);
  size_t boxes = Boxes().size();
  InsertMask("c");
  ASSERT_EQ(Boxes().size(), boxes + 1);
  EXPECT_EQ(Boxes().back().text,
            "The mask does not fit into the exceptions of the auto responder. Remove some masks first.");
  EXPECT_EQ(Masks().size(), 5u);

  // Remove follows the selection.
  EXPECT_FALSE(Enabled(kAutoRemove));
  Ctl<QListWidget>(kAutoMasks)->setCurrentRow(1);
  Settle();
  EXPECT_TRUE(Enabled(kAutoRemove));
  Click(kAutoRemove);
  ASSERT_TRUE(SavePane());
  AUTOSTRUCT a;
  ASSERT_TRUE(Stored("away", "example.test", a));
  EXPECT_EQ(std::string(a.Mask), "*daemon*;list-*@example.test;" + std::string(254, 'a') + ";" + room);
  EXPECT_EQ(a.Flags, 0);
  EXPECT_EQ(std::string(a.FileName), file);
}

TEST_F(AutoPaneTest, GlobalAndDomainRespondersStandInTheirFolders) {
  Domain("example.test");
  Domain("other.test");
  Auto("taken", "example.test", false);
  Start();
  NewAutoIn({"example.test", "Auto Responders"});
  EXPECT_TRUE(Checked(kAutoSpecial));
  EXPECT_EQ(Ctl<QComboBox>(kAutoDomain)->currentText().toStdString(), "example.test");

  // The folder shows the name already, in another case.
  Type(kAutoName, "TAKEN");
  Type(kAutoFile, (config_ + "/a.txt").c_str());
  ASSERT_TRUE(SavePane());
  EXPECT_EQ(LastBox(), "A record with this name does already exist ! | Record exists");
  EXPECT_TRUE(Enabled(kAutoName));

  // Global: no domain, stored under the server's folder.
  Type(kAutoName, "everyone");
  Click(kAutoGlobal);
  EXPECT_FALSE(Enabled(kAutoDomain));
  ASSERT_TRUE(SavePane());
  AUTOSTRUCT a;
  ASSERT_TRUE(Stored("everyone", "", a));
  EXPECT_EQ(a.Flags, AutoFlagGlobal);
  EXPECT_STREQ(a.Domain, "");
  EXPECT_FALSE(Enabled(kAutoName));
  EXPECT_EQ(Pane()->Header()->text().toStdString(), "  everyone");
  Expand(Node({"Auto Responders"}));
  EXPECT_NE(Node({"Auto Responders", "everyone"}), nullptr);

  // Into a domain: it stands there only.
  Click(kAutoSpecial);
  ChooseText(Ctl<QComboBox>(kAutoDomain), "other.test");
  ASSERT_TRUE(SavePane());
  ASSERT_TRUE(Stored("everyone", "other.test", a));
  EXPECT_EQ(a.Flags, 0);
  EXPECT_EQ(Node({"Auto Responders", "everyone"}), nullptr);
  EXPECT_NE(Node({"other.test", "Auto Responders", "everyone"}), nullptr);
  EXPECT_EQ(Pane()->Header()->text().toStdString(), "  everyone (other.test)");
}

TEST_F(AutoPaneTest, WithoutDomainsAResponderIsGlobal) {
  Start();
  NewAutoIn({"Auto Responders"});
  EXPECT_TRUE(Checked(kAutoGlobal));
  EXPECT_FALSE(Enabled(kAutoSpecial));
  EXPECT_FALSE(Enabled(kAutoDomain));
  Type(kAutoName, "lonely");
  EXPECT_FALSE(Pane()->SaveButton()->isEnabled());  // no answer yet
  Click(kAutoUseText);
  EXPECT_FALSE(Enabled(kAutoFile));
  EXPECT_FALSE(Enabled(kAutoViewFile));

  // Placeholders go behind the text, after one blank.
  guikit::OnNextModal([](QWidget* d) {
    auto* list = FindControl<QListWidget>(d, guikit::kPickListId);
    list->setCurrentItem(list->findItems("%%Subject:%%", Qt::MatchExactly).value(0));
    FindControl<QPushButton>(d, guikit::IDOK)->click();
  });
  Click(kAutoFields);
  EXPECT_EQ(Ctl<QPlainTextEdit>(kAutoText)->toPlainText().toStdString(), "%%Subject:%%");
  Ctl<QPlainTextEdit>(kAutoText)->setPlainText("Re:\nthanks");
  guikit::OnNextModal([](QWidget* d) {
    auto* list = FindControl<QListWidget>(d, guikit::kPickListId);
    list->setCurrentItem(list->findItems("%%From:%%", Qt::MatchExactly).value(0));
    FindControl<QPushButton>(d, guikit::IDOK)->click();
  });
  Click(kAutoFields);
  ASSERT_TRUE(SavePane());
  EXPECT_EQ(LastBox(), "");
  AUTOSTRUCT a;
  ASSERT_TRUE(Stored("lonely", "", a));
  EXPECT_EQ(a.Flags, AutoFlagGlobal | AutoFlagText);
  // A record's text holds no line break.
  EXPECT_STREQ(a.ResText, "Re: thanks %%From:%%");
}

TEST_F(AutoPaneTest, TheFileButtonsBrowseAndOpenTheReplyText) {
  Domain("example.test");
  const std::string away = config_ + "/texts/away.txt";
  Auto("away", "example.test", false, away);
  Start();
  Expand(Node({"example.test", "Auto Responders"}));
  OpenAuto({"example.test", "Auto Responders", "away"});
  Click(kAutoViewFile);
  ASSERT_EQ(services_.launcher().opened.size(), 1u);
  EXPECT_EQ(services_.launcher().opened[0], away);
  services_.launcher().result = false;
  Click(kAutoViewFile);
  EXPECT_EQ(LastBox(), "Cannot open log viewer '" + away + "' ! | ");

  services_.files().answers.push_back(config_ + "/texts/other.txt");
  Click(kAutoBrowseFile);
  ASSERT_EQ(services_.files().requests.size(), 1u);
  EXPECT_EQ(services_.files().requests[0].initialFolder, config_ + "/texts");
  EXPECT_EQ(Edit(kAutoFile)->text().toStdString(), config_ + "/texts/other.txt");
  EXPECT_TRUE(Pane()->SaveButton()->isEnabled());
}

TEST_F(AutoPaneTest, ScreenshotsOfThePages) {
  Domain("example.test");
  Auto("away", "example.test", false, config_ + "/away.txt");
  TSDIDecFrame* frame = Start();
  Expand(Node({"example.test", "Auto Responders"}));
  OpenAuto({"example.test", "Auto Responders", "away"});
  const char* names[] = {"usermgr_auto_pane_responder", "usermgr_auto_pane_options"};
  for (int page = 0; page < 2; ++page) {
    Page(page);
    EXPECT_TRUE(guikit::SaveScreenshot(frame, names[page])) << page;
  }
}

}  // namespace
}  // namespace usermgr
