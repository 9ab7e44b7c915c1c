// The mailing-list pane in the running user manager, offscreen on a
// flat-file database: a new list with its proposed and default side files,
// refusals, a list moved to another domain, what a save keeps of a stored
// list's Flags and permission words, and the records read back from disk.
#include "usermgr/list_pane.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <algorithm>
#include <QLabel>
#include <QRadioButton>

#include "guikit/perm_list.h"
#include "guikit/test_services.h"
#include "usermgr/list_pane_test_support.h"

namespace usermgr {
namespace {

using usermgr_test::MembersOnDisk;
using usermgr_test::SampleRecord;

class ListPaneTest : public usermgr_test::ListPaneFixture {};

TEST_F(ListPaneTest, ANewListProposesItsFilesAndOpensItsAddButtonsOnceStored) {
  Start();
  const std::string config = State().ServerConfigPath;
  ASSERT_FALSE(config.empty());
  NewListIn("example.test");
  EXPECT_EQ(Pane()->objectName(), "id5100");
  EXPECT_EQ(Pane()->Header()->text(), "");
  std::vector<std::string> tabs;
  for (int i = 0; i < Pane()->Tabs()->count(); ++i) tabs.push_back(Pane()->Tabs()->tabText(i).toStdString());
  EXPECT_EQ(tabs, (std::vector<std::string>{"Maling list", "Options", "Members", "Index"}));
  EXPECT_EQ(Ctl<QComboBox>(210)->currentText(), "example.test");
  EXPECT_EQ(Ctl<QComboBox>(310)->currentText(), "a.b");  // the first domain, not the list's
  for (int id : {440, 460}) EXPECT_EQ(Edit(id)->text(), "0") << id;
  for (int id : {420, 425, 430, 445, 450, 465, 500, 510}) EXPECT_FALSE(Ctl<QCheckBox>(id)->isChecked()) << id;
  auto* perms = Ctl<guikit::PermList>(650);
  ASSERT_EQ(perms->count(), 7);
  EXPECT_EQ(perms->item(0)->text().section('\t', 0, 0), "Send messages to the list");
  for (int row = 0; row < 7; ++row) EXPECT_EQ(perms->GetPermission(row), 0) << row;
  for (int id : {kListImport, kListAddMember, kListAddFile, kListRemoveMember, kListRemoveFile})
    EXPECT_FALSE(Ctl(id)->isEnabled()) << id;
  EXPECT_FALSE(Pane()->SaveButton()->isEnabled());

  // Leaving the description before an alias is typed proposes names with
  // an empty alias part; they begin with the folder, so they stay.
  Choose(210, "a.b");
  Type(220, "The News");
  Leave(300);
  EXPECT_EQ(Edit(700)->text().toStdString(), config + "/_a_b.mls");
  EXPECT_EQ(Edit(710)->text().toStdString(), config + "/_a_b.mis");
  Type(200, "news");
  Leave(220);
  EXPECT_EQ(Edit(700)->text().toStdString(), config + "/_a_b.mls");

  // Boxes emptied (or beginning with "." or "_") take the proposal.
  Page(1);
  Type(700, "");
  Type(710, "_old.mis");
  Page(0);
  Type(200, "news");
  Leave(220);
  EXPECT_EQ(Edit(700)->text().toStdString(), config + "/news_a_b.mls");
  EXPECT_EQ(Edit(710)->text().toStdString(), config + "/news_a_b.mis");
  EXPECT_FALSE(Pane()->SaveButton()->isEnabled());  // no owner yet

  struct {
    const char* owner;
    bool valid;
  } owners[] = {{"two words", false}, {"me@there", false}, {"boss", true}};
  for (const auto& o : owners) {
    Type(300, o.owner);
    EXPECT_EQ(Pane()->SaveButton()->isEnabled(), o.valid) << o.owner;
  }
  Click(430);
  Type(440, "250");
  Choose(520, "The address of the mailing list");
  ASSERT_TRUE(Save());
  EXPECT_TRUE(Boxes().empty()) << LastBox();

  LISTSTRUCT l;
  ASSERT_TRUE(StoredList("news", "a.b", l));
  EXPECT_STREQ(l.Name, "The News");
  EXPECT_EQ(std::string(l.MemberFile), config + "/news_a_b.mls");
  EXPECT_EQ(std::string(l.IndexFile), config + "/news_a_b.mis");
  EXPECT_STREQ(l.OwnerAlias, "boss");
  EXPECT_STREQ(l.OwnerDomain, "a.b");
  EXPECT_EQ(l.Flags, ListFlagMaxSize | ListFlagToList);
  EXPECT_EQ(l.MaxSize, 250);
  EXPECT_EQ(l.OwnerPerm | l.MemberPerm | l.AllPerm, 0);
  TreeNode* node = ListNode("news", "a.b");
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->Data()->Record, Client()->PaneRecord());
  // Stored now: the alias is fixed and members and files can be added,
  // without reopening the pane.
  EXPECT_FALSE(Edit(200)->isEnabled());
  for (int id : {kListImport, kListAddMember, kListAddFile}) EXPECT_TRUE(Ctl(id)->isEnabled()) << id;
  EXPECT_FALSE(Pane()->IsModified());
}

TEST_F(ListPaneTest, EmptiedFilesTakeTheirDefaultsAndDuplicatesAreRefused) {
  Start();
  const std::string config = State().ServerConfigPath;
  NewListIn("example.test");
  Type(200, "digest");
  Type(300, "boss");
  Leave(220);
  Page(1);
  Type(700, "");
  Type(710, "");
  ASSERT_TRUE(Save());
  LISTSTRUCT l;
  ASSERT_TRUE(StoredList("digest", "example.test", l));
  EXPECT_EQ(std::string(l.MemberFile), config + "/digest.mls");
  EXPECT_EQ(std::string(l.IndexFile), config + "/digest.mis");
  // The boxes show the names the save gave, so members go to that file.
  EXPECT_EQ(Edit(700)->text().toStdString(), config + "/digest.mls");

  // An alias the domain's Mailing Lists folder already shows.
  services_.boxes().answers = {guikit::IDNO};
  NewListIn("example.test");
  Type(200, "STAFF");
  Type(300, "boss");
  Leave(220);
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "A record with this name does already exist ! | Record exists");
  EXPECT_EQ(Boxes().back().flags, guikit::MB_ICONEXCLAMATION);
  EXPECT_TRUE(Pane()->IsModified());
  EXPECT_TRUE(Edit(200)->isEnabled());
  ASSERT_TRUE(StoredList("staff", "example.test", l));
  EXPECT_STREQ(l.Name, "Everybody");
  EXPECT_FALSE(Ctl(kListAddMember)->isEnabled());
}

// A file name its field cannot hold is never taken cut: a chosen file is
// refused with the reason and the box keeps its name; a proposed name that
// would not fit is not proposed, and the save refuses the default it would
// give.
TEST_F(ListPaneTest, AFileNameItsFieldCannotHoldIsRefusedNotCut) {
  Start();
  OpenList("staff", "example.test");
  Page(1);
  const QString before = Edit(700)->text();
  const std::string chosen = State().ServerConfigPath + "/" + std::string(300 - State().ServerConfigPath.size(), 'f');
  services_.files().answers = {chosen};
  Click(705);
  EXPECT_EQ(LastBox(), "Value too long: the file " + chosen + " takes at most 259 characters | Error");
  EXPECT_EQ(Edit(700)->text(), before);
  EXPECT_FALSE(Pane()->IsModified());

  // A configuration folder deep enough that a list's default names do not
  // fit their fields.
  const std::string config = State().ServerConfigPath + "/" + std::string(200, 'g');
  State().ServerConfigPath = config;
  services_.boxes().answers = {guikit::IDNO};
  NewListIn("example.test");
  const std::string alias(30, 'a');
  Type(200, alias.c_str());
  Type(300, "boss");
  Leave(220);
  Page(1);
  EXPECT_EQ(Edit(700)->text(), "");
  EXPECT_EQ(Edit(710)->text(), "");
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "Value too long: the member file " + config + "/" + alias + ".mls takes at most 259 characters"
                       " | Error");
  LISTSTRUCT l;
  EXPECT_FALSE(StoredList(alias.c_str(), "example.test", l));
}

// The user database names the field it refuses by its name in the record;
// the pane's box names it as the pane labels it.
TEST_F(ListPaneTest, ARefusalNamesTheFieldAsThePaneLabelsIt) {
  Start();
  OpenList("staff", "example.test");
  Page(1);
  const std::string index = Edit(710)->text().toStdString();
  Type(700, index.c_str());
  ASSERT_TRUE(Save());
  const std::string box = LastBox();
  EXPECT_EQ(box.rfind("The record could not be stored in the user database. Nothing was changed.\n\nFile index: \"" +
                          index + "\" ",
                      0),
            0u)
      << box;
  EXPECT_EQ(box.find("IndexFile"), std::string::npos) << box;
  EXPECT_TRUE(guikit::SaveScreenshot(Pane()->window(), "usermgr_list_refusal_names_the_box"));
  LISTSTRUCT l;
  ASSERT_TRUE(StoredList("staff", "example.test", l));
  EXPECT_STRNE(l.MemberFile, l.IndexFile);
}

TEST_F(ListPaneTest, AListMovedToAnotherDomainIsStoredAndPlacedThere) {
  List("staff", "other.test", "Taken");
  Start();
  OpenList("staff", "example.test");
  RecordPtr record = Client()->PaneRecord();

  // The other domain already has a list of that alias.
  Choose(210, "other.test");
  ASSERT_TRUE(Save());
  EXPECT_EQ(LastBox(), "A record with this name does already exist ! | Record exists");
  EXPECT_TRUE(Pane()->IsModified());
  EXPECT_STREQ(std::get<LISTSTRUCT>(*record).Domain, "example.test");

  Choose(210, "a.b");
  ASSERT_TRUE(Save());
  LISTSTRUCT l;
  EXPECT_TRUE(StoredList("staff", "a.b", l));
  EXPECT_STREQ(l.Name, "Everybody");
  EXPECT_FALSE(StoredList("staff", "example.test", l));
  EXPECT_EQ(ListNode("staff", "example.test"), nullptr);
  ASSERT_NE(ListNode("staff", "a.b"), nullptr);
  EXPECT_EQ(ListNode("staff", "a.b")->Data()->Record, record);
  // Its members follow it: an entry removed now leaves the moved list's
  // folder and the member file.
  Page(2);
  SelectEntry(kListMemberTree, "m1@x.test (One)");
  Click(kListRemoveMember);
  EXPECT_EQ(MembersOnDisk(StaffMembers()), (std::vector<std::string>{"desk@example.test (Desk (Sales))"}));
  EXPECT_EQ(ChildTexts(Node({"a.b", "Mailing Lists", "staff@a.b", "Members"})),
            (std::vector<std::string>{"desk@example.test (Desk (Sales))"}));
}

TEST_F(ListPaneTest, ASaveKeepsOnlyTheFlagsThePaneShows) {
  // Bits the pane has no box for (0x4, 0x20, 0x40, 0x80, above 0x8000), and
  // a size limit whose number is 0.
  LISTSTRUCT hidden = SampleRecord<LISTSTRUCT>("hidden", "example.test");
  hidden.Flags = ListFlagOwnerToFrom | ListFlagMaxSize | ListFlagMaxRecip | 0x4 | 0x20 | 0x40 | 0x80 | 0x10000;
  hidden.MaxSize = 100;
  hidden.MaxRecip = 500;
  LISTSTRUCT zero = SampleRecord<LISTSTRUCT>("zero", "example.test");
  zero.Flags = ListFlagMaxSize;
  zero.MaxSize = 0;
  for (LISTSTRUCT* l : {&hidden, &zero}) {
    StoreRecordPaths(*l, "/srv/lists");  // the sample's files named in the configuration folder
    ASSERT_GE(TVR_DB_SaveList(1, l), 0);
  }
  Start();

  struct {
    const char* alias;
    bool sizeChecked, sizeEnabled, recipChecked;
    int32_t stored;
  } rows[] = {
      {"hidden", true, true, true, ListFlagOwnerToFrom | ListFlagMaxSize | ListFlagMaxRecip},
      {"zero", false, true, false, 0},
  };
  for (const auto& r : rows) {
    services_.boxes().answers = {guikit::IDNO};
    OpenList(r.alias, "example.test");
    EXPECT_EQ(Ctl<QCheckBox>(430)->isChecked(), r.sizeChecked) << r.alias;
    EXPECT_EQ(Edit(440)->isEnabled(), r.sizeEnabled) << r.alias;
    EXPECT_EQ(Ctl<QCheckBox>(450)->isChecked(), r.recipChecked) << r.alias;
    Type(220, "Changed");
    ASSERT_TRUE(Save()) << r.alias;
    LISTSTRUCT l;
    ASSERT_TRUE(StoredList(r.alias, "example.test", l));
    EXPECT_EQ(l.Flags, r.stored) << r.alias;
    EXPECT_STREQ(l.Name, "Changed");
  }
}

TEST_F(ListPaneTest, PermissionRowsLandInTheWordOfTheCheckedButton) {
  TSDIDecFrame* frame = Start();
  frame->resize(900, 640);
  OpenList("staff", "example.test");  // owner 127, members 12, anyone 1
  Page(1);
  auto* perms = Ctl<guikit::PermList>(650);
  auto rows = [perms] {
    std::vector<int> states;
    for (int r = 0; r < perms->count(); ++r) states.push_back(perms->GetPermission(r));
    return states;
  };
  auto toggle = [perms](int row, bool allow) {
    QRect area = allow ? perms->AllowArea(row) : perms->DenyArea(row);
    QTest::mouseClick(perms->viewport(), Qt::LeftButton, {}, area.center());
    Settle();
  };
  EXPECT_EQ(rows(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1}));
  EXPECT_FALSE(Pane()->IsModified());

  // Members: Send and Review (12); Add granted as well.
  Click(610);
  EXPECT_EQ(rows(), (std::vector<int>{1, 0, 0, 1, 0, 0, 0}));
  EXPECT_FALSE(Pane()->IsModified());
  toggle(1, true);
  EXPECT_TRUE(Pane()->IsModified());
  // Anyone: Add (1); Send granted, Add denied.
  Click(620);
  EXPECT_EQ(rows(), (std::vector<int>{0, 1, 0, 0, 0, 0, 0}));
  toggle(0, true);
  toggle(1, false);
  ASSERT_TRUE(Save());
  LISTSTRUCT l;
  ASSERT_TRUE(StoredList("staff", "example.test", l));
  EXPECT_EQ(l.OwnerPerm, 127);
  EXPECT_EQ(l.MemberPerm, ListPermSend | ListPermReview | ListPermAdd);
  EXPECT_EQ(l.AllPerm, ListPermSend);
  // The member rows come back as toggled.
  Click(610);
  EXPECT_EQ(rows(), (std::vector<int>{1, 1, 0, 1, 0, 0, 0}));
}

TEST_F(ListPaneTest, ScreenshotsOfThePages) {
  TSDIDecFrame* frame = Start();
  frame->resize(900, 640);
  OpenList("staff", "example.test");
  EXPECT_EQ(Pane()->Header()->text(), "  Everybody, staff@example.test");
  const char* names[] = {"usermgr_list_pane_list", "usermgr_list_pane_options", "usermgr_list_pane_members",
                         "usermgr_list_pane_index"};
  for (int page = 0; page < 4; ++page) {
    Page(page);
    EXPECT_TRUE(guikit::SaveScreenshot(frame, names[page])) << page;
  }
  EXPECT_TRUE(Ctl(kListFileTree)->isVisible());
  EXPECT_FALSE(Ctl(200)->isVisible());
  // The trees show what the record tree shows below the list.
  std::vector<std::string> shown = ChildTexts(Node({"example.test", "Mailing Lists", "staff@example.test", "Members"}));
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(Entries(kListMemberTree), shown);
  EXPECT_EQ(shown, (std::vector<std::string>{"desk@example.test (Desk (Sales))", "m1@x.test (One)"}));
  EXPECT_EQ(Entries(kListFileTree), (std::vector<std::string>{"guide.txt (The guide)"}));
}

}  // namespace
}  // namespace usermgr
