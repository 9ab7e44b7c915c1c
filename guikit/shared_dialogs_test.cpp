// The small shared dialogs driven through their real widgets: the group
// chooser over this machine's groups and over a control connection, the
// permission list's clicks, the input line and the pick list.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <algorithm>

#include "common/ascii.h"
#include "guikit/control_id.h"
#include "guikit/input_dialogs.h"
#include "guikit/message_box.h"
#include "guikit/nt_user_dialog.h"
#include "guikit/perm_list.h"
#include "guikit/string_table.h"
#include "guikit/test_services.h"
#include "guikit/text.h"
#include "platform/accounts.h"

namespace guikit {
namespace {

std::vector<std::string> Rows(const QListWidget* list) {
  std::vector<std::string> rows;
  for (int r = 0; r < list->count(); ++r) rows.push_back(ToBytes(list->item(r)->text()));
  return rows;
}

// visualItemRect gives viewport coordinates, so the click has to go to the viewport; sent to the
// list itself it would be off by the frame.
void ClickRow(QListWidget* list, int row, Qt::MouseButton button = Qt::LeftButton) {
  QRect r = list->visualItemRect(list->item(row));
  QTest::mouseClick(list->viewport(), button, Qt::NoModifier, r.center());
}

TEST(NtGroupRows, NameAndCommentAndTheNameBackAlone) {
  EXPECT_EQ(NtGroupRow("staff", "Office staff"), "staff  (Office staff)");
  EXPECT_EQ(NtGroupRow("staff", ""), "staff  ()");
  struct {
    std::string row;
    std::string name;
  } cases[] = {
      {"staff  (Office staff)", "staff"},
      {"staff  ()", "staff"},
      {"no comment", "no comment"},
      {"   (only a comment)", ""},  // the blanks go, never past the start
      {"a (b) (c)", "a"},           // the first parenthesis cuts
      {std::string(300, 'g'), std::string(255, 'g')},
  };
  // The 300-letter row has no parenthesis to cut at and shows the length limit of 255. Streaming
  // the row names the failing case.
  for (const auto& c : cases) EXPECT_EQ(NtGroupName(c.row), c.name) << c.row;
}

TEST(NtGroupRows, AServerReplyGivesOneRowPerPiece) {
  using Rows = std::vector<std::string>;
  EXPECT_EQ(SplitNtGroupReply("staff  (Office)|admins  ()|"), (Rows{"staff  (Office)", "admins  ()"}));
  // Empty pieces between bars give no rows, so doubled bars do no harm.
  EXPECT_EQ(SplitNtGroupReply("||a  (x)|||b  (y)"), (Rows{"a  (x)", "b  (y)"}));
  // What follows the last bar, here a line end and a prompt, is not a row.
  EXPECT_EQ(SplitNtGroupReply("a  (x)|\r\n>"), (Rows{"a  (x)"}));
  EXPECT_TRUE(SplitNtGroupReply("").empty());
}

TEST(NtUserDialog, ListsThisMachinesGroupsAndReturnsTheChosenName) {
  TestServices services;
  std::vector<platform::GroupInfo> groups = platform::ListGroups();
  ASSERT_FALSE(groups.empty());
  // The expected rows are built here from the same group list, with the members joined by ", " in
  // the comment's place, so the test fits whatever groups the machine has.
  std::vector<std::string> expected;
  for (const auto& g : groups) {
    std::string members;
    for (const auto& m : g.members) members += (members.empty() ? "" : ", ") + m;
    expected.push_back(g.name + "  (" + members + ")");
  }
  // The dialog sorts without regard to case, so the expected rows need the same order before they
  // are compared one by one.
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return AsciiCompareNoCase(a, b) < 0; });

  QWidget parent;
  parent.setGeometry(100, 100, 500, 400);
  parent.show();
  // The string is both input and output: its text selects the first row, and OK overwrites it.
  // "ROO" differs from "root" in case and length, so it shows that a prefix matches in either
  // case.
  std::string name = "ROO";
  NtUserDialog dialog(&parent, kNtUserDialogId, name, 0);
  EXPECT_EQ(dialog.windowTitle(), "Choose Usergroup");
  EXPECT_EQ(dialog.objectName(), "id5600");
  QListWidget* list = FindControl<QListWidget>(&dialog, 100);
  ASSERT_EQ(list, dialog.GroupList());
  EXPECT_EQ(Rows(list), expected);
  // The row the buffer begins is preselected, but choosing needs the user.
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_TRUE(AsciiStartsWithNoCase(ToBytes(list->currentItem()->text()), "root  ("));
  EXPECT_FALSE(dialog.ChooseButton()->isEnabled());
  int root = list->currentRow();
  // Selecting a different row first makes this a real change of selection, which enables the
  // button. The click on the root row afterwards makes "root" the result; a second group has to
  // exist for this.
  ClickRow(list, root == 0 ? 1 : 0);
  EXPECT_TRUE(dialog.ChooseButton()->isEnabled());
  ClickRow(list, root);

  // The handler is set up before Execute, which returns only once the dialog has been closed.
  OnNextModal([](QWidget* d) {
    EXPECT_TRUE(SaveScreenshot(d, "guikit_nt_group_chooser"));
    FindControl<QPushButton>(d, IDOK)->click();
  });
  EXPECT_EQ(dialog.Execute(), IDOK);
  EXPECT_EQ(name, "root");
}

TEST(NtUserDialog, AsksTheServerOnAnOpenConnection) {
  TestServices services;
  // The dialog gets sv[0]; the test plays the server on sv[1].
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const char reply[] = "staff  (Office staff)|Admins  ()|";
  // The reply has to be waiting before the dialog is built, because the constructor asks and reads
  // on this same thread and would otherwise wait for data nobody sends. The length leaves out the
  // terminating zero.
  ASSERT_EQ(write(sv[1], reply, sizeof reply - 1), static_cast<ssize_t>(sizeof reply - 1));
  shutdown(sv[1], SHUT_WR);  // no line end follows the reply: the end of data ends it

  std::string name = "nobody";
  NtUserDialog dialog(nullptr, kNtUserDialogId, name, sv[0]);
  // Only the write side of sv[1] was shut down, so the request can still be read from it. One zero
  // byte is held back to end the string for the comparison.
  char request[64] = {};
  ASSERT_GT(read(sv[1], request, sizeof request - 1), 0);
  EXPECT_STREQ(request, "GETSTREAM NTUSERS\r\n");
  // The rows stand in sorted order, not in the order of the reply.
  EXPECT_EQ(Rows(dialog.GroupList()), (std::vector<std::string>{"Admins  ()", "staff  (Office staff)"}));
  EXPECT_EQ(dialog.GroupList()->currentItem(), nullptr);  // no row begins with the buffer

  // A double click chooses; a comment-less group still gives its bare name.
  OnNextModal([](QWidget* d) {
    QListWidget* list = FindControl<QListWidget>(d, 100);
    // Row 0 is "Admins  ()" after sorting, so the result below also shows that the empty comment
    // is cut off.
    DoubleClickAt(list->viewport(), list->visualItemRect(list->item(0)).center());
  });
  EXPECT_EQ(dialog.Execute(), IDOK);
  EXPECT_EQ(name, "Admins");
  // The test opened both ends and closes both itself.
  close(sv[0]);
  close(sv[1]);
}

TEST(NtUserDialog, CancelLeavesTheBufferAndAnEmptyReplyAnEmptyList) {
  TestServices services;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Nothing was written before the shutdown, so the dialog meets the end of data at once and has
  // no rows to show.
  shutdown(sv[1], SHUT_WR);
  std::string name = "mail";
  NtUserDialog dialog(nullptr, kNtUserDialogId, name, sv[0]);
  EXPECT_EQ(dialog.GroupList()->count(), 0);
  OnNextModal([](QWidget* d) { FindControl<QPushButton>(d, IDCANCEL)->click(); });
  EXPECT_EQ(dialog.Execute(), IDCANCEL);
  // "mail" was passed in as the buffer and has to survive Cancel unchanged.
  EXPECT_EQ(name, "mail");
  close(sv[0]);
  close(sv[1]);
}

// Gives each test an empty permission list in a shown window. The pictures are prepared but not
// attached, so a test can check the list without them first.
class PermListTest : public testing::Test {
 protected:
  void SetUp() override {
    // AddPermission takes these ids and shows the texts behind them.
    ASSERT_TRUE(strings_.Parse("20100\tMay send to the list\n20101\tMay read the archive\n20102\tMay join\n"));
    window_.resize(320, 160);
    list_ = new PermList(&window_, 700, strings_);
    list_->setGeometry(0, 0, 320, 160);
    window_.show();
    // Clicks are aimed by the rows' rectangles, so the window has to be on screen and laid out
    // before a test starts.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
  }

  // The order of these members matters: they are destroyed from the bottom up, so window_ and the
  // list it owns go before the pictures and strings the list was given.
  StringTable strings_;
  std::vector<QPixmap> images_ = StandardPermissionImages(16);
  QWidget window_;
  PermList* list_ = nullptr;
};

TEST_F(PermListTest, RowsHoldTheirStateAfterATab) {
  EXPECT_EQ(list_->AddPermission(20100, 4), 0);
  EXPECT_EQ(list_->AddPermission(20101, 0), 1);
  EXPECT_EQ(list_->item(0)->text(), "May send to the list\t4");
  EXPECT_EQ(list_->GetPermission(0), 4);
  EXPECT_EQ(list_->GetPermission(1), 0);
  // A row that does not exist reads as 0, the same as a denied one; so does a row without a tab,
  // below.
  EXPECT_EQ(list_->GetPermission(7), 0);
  list_->addItem(QStringLiteral("no state"));
  EXPECT_EQ(list_->GetPermission(2), 0);
  EXPECT_EQ(list_->SetPermission(0, 1), 0);
  EXPECT_EQ(list_->item(0)->text(), "May send to the list\t1");
  // Setting reports a missing row with -1, while success gives 0.
  EXPECT_EQ(list_->SetPermission(9, 1), -1);

  // Without pictures a click only selects, and the rows keep the font's height.
  ClickRow(list_, 0);
  EXPECT_EQ(list_->GetPermission(0), 1);
  list_->SetImageList(&images_);
  // With pictures attached a row is the picture's 16 pixels plus 3.
  EXPECT_EQ(list_->visualItemRect(list_->item(0)).height(), 16 + 3);
  EXPECT_EQ(FindControl<PermList>(&window_, 700), list_);
}

TEST_F(PermListTest, AClickOnThePictureOfTheOtherStateSwitchesTheRow) {
  list_->SetImageList(&images_);
  // The starting states cover two allowed values, 4 and 1, and the denied value 0.
  list_->AddPermission(20100, 4);
  list_->AddPermission(20101, 0);
  list_->AddPermission(20102, 1);
  QRect allow = list_->AllowArea(0), deny = list_->DenyArea(0);
  EXPECT_EQ(allow.left(), list_->visualItemRect(list_->item(0)).left() + 3);
  EXPECT_EQ(allow.width(), 16);
  // The deny picture starts one pixel after the 16 pixels of the allow picture.
  EXPECT_EQ(deny.left(), allow.left() + 17);

  // Allowed: the allow picture changes nothing, the deny picture denies.
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, Qt::NoModifier, allow.center());
  // The state stays 4 and is not rewritten as 1: the row already counted as allowed.
  EXPECT_EQ(list_->GetPermission(0), 4);
  EXPECT_EQ(list_->currentRow(), 0);
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, Qt::NoModifier, deny.center());
  EXPECT_EQ(list_->GetPermission(0), 0);
  // Denied: the deny picture changes nothing, the allow picture allows.
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, Qt::NoModifier, list_->DenyArea(1).center());
  EXPECT_EQ(list_->GetPermission(1), 0);
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, Qt::NoModifier, list_->AllowArea(1).center());
  // Allowing a denied row by click stores 1.
  EXPECT_EQ(list_->GetPermission(1), 1);
  EXPECT_EQ(list_->item(1)->text(), "May read the archive\t1");
  // The text, and the row's top pixel, only select.
  ClickRow(list_, 2);
  EXPECT_EQ(list_->currentRow(), 2);
  QRect top = list_->DenyArea(2);
  // The point lies within the deny picture's width but one pixel above it, so only its height
  // keeps the click from denying the row.
  QTest::mouseClick(list_->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(top.center().x(), top.top() - 1));
  EXPECT_EQ(list_->GetPermission(2), 1);
  EXPECT_TRUE(SaveScreenshot(&window_, "guikit_permission_list"));
}

TEST(InputDialogs, TheInputLineIsWrittenOnlyOnOk) {
  TestServices services;
  std::string alias = "first";
  TInputDialog dialog(nullptr, "Alias", "Alias", alias, 255);
  EXPECT_EQ(dialog.windowTitle(), "Alias");
  // The constructor's last argument limits the typed length.
  EXPECT_EQ(FindControl<QLineEdit>(&dialog, 4090)->maxLength(), 255);
  OnNextModal([](QWidget* d) {
    auto* edit = FindControl<QLineEdit>(d, 4090);
    // keyClicks adds to the text already there, so the old value is cleared first.
    edit->clear();
    QTest::keyClicks(edit, "Hostmaster");
    FindControl<QPushButton>(d, IDCANCEL)->click();
  });
  EXPECT_EQ(dialog.Execute(), IDCANCEL);
  // The typed text was dropped, and the same dialog can be run again below.
  EXPECT_EQ(alias, "first");
  OnNextModal([](QWidget* d) {
    auto* edit = FindControl<QLineEdit>(d, 4090);
    edit->clear();
    QTest::keyClicks(edit, "Hostmaster");
    FindControl<QPushButton>(d, IDOK)->click();
  });
  EXPECT_EQ(dialog.Execute(), IDOK);
  EXPECT_EQ(alias, "Hostmaster");
}

TEST(InputDialogs, ThePickListIsSortedWithItsFirstRowPreselected) {
  TestServices services;
  TPickListDialog dialog(nullptr, "Remote Mail Accounts", {"work", "Home", "archive"});
  // Byte order would put "Home" first; the sort ignores case.
  EXPECT_EQ(Rows(dialog.List()), (std::vector<std::string>{"archive", "Home", "work"}));
  EXPECT_EQ(dialog.List()->currentRow(), 0);
  std::string chosen;
  // OK works here without a click, since the first row is already selected.
  OnNextModal([](QWidget* d) { FindControl<QPushButton>(d, IDOK)->click(); });
  ASSERT_TRUE(dialog.Choose(chosen));
  EXPECT_EQ(chosen, "archive");
  OnNextModal([](QWidget* d) {
    QListWidget* list = FindControl<QListWidget>(d, 101);
    // Row 2 is "work" in the sorted list.
    DoubleClickAt(list->viewport(), list->visualItemRect(list->item(2)).center());
  });
  ASSERT_TRUE(dialog.Choose(chosen));
  EXPECT_EQ(chosen, "work");
  OnNextModal([](QWidget* d) { FindControl<QPushButton>(d, IDCANCEL)->click(); });
  EXPECT_FALSE(dialog.Choose(chosen));
}

}  // namespace
}  // namespace guikit
