// The directory chooser on a temporary tree of this machine: the levels
// down to the start path, dot-directories, expand buttons before a listing,
// relative start paths, and what the caller's buffer holds after OK and
// Cancel; the remote answers read as they arrive.
#include "guikit/dir_chooser.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "platform/files.h"
#include "platform/home.h"
#include "tests/support/temp_home.h"

namespace guikit {
namespace {

std::vector<std::string> ChildTexts(const QTreeWidgetItem* item) {
  std::vector<std::string> out;
  for (int i = 0; i < item->childCount(); ++i) out.push_back(item->child(i)->text(0).toStdString());
  return out;
}

QTreeWidgetItem* Child(QTreeWidgetItem* item, const std::string& text) {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0).toStdString() == text) return item->child(i);
  return nullptr;
}

TEST(DirectoryListing, RemoteAnswersAreReadAsTheyArrive) {
  // Drives: the first character of each piece, then its type.
  std::vector<DriveItem> drives = ParseDrivesAnswer("/3|A2|\r\n");
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(DriveItemText(drives[0]), "3\t/\t");
  EXPECT_EQ(DriveItemText(drives[1]), "2\tA\t");

  // A listing ends at "." alone, whatever splits it; ".config" is a name.
  const std::string answer =
      ".config|16|0|0|0\r\nmail|4112|0|0|0\r\n..hidden|16|0|0|0\r\n\r\n.\r\nlater|16|0|0|0\r\n";
  for (size_t split = 0; split <= answer.size(); ++split) {
    SCOPED_TRACE(split);
    ListingReader reader;
    reader.Feed(answer.substr(0, split));
    reader.Feed(answer.substr(split));
    ASSERT_TRUE(reader.Done());
    ASSERT_EQ(reader.Entries().size(), 3u);
    EXPECT_EQ(reader.Entries()[0].name, ".config");
    EXPECT_FALSE(reader.Entries()[0].hasSubdirectories);
    EXPECT_EQ(reader.Entries()[1].name, "mail");
    EXPECT_TRUE(reader.Entries()[1].hasSubdirectories);
    EXPECT_EQ(reader.Entries()[2].name, "..hidden");
  }
  ListingReader open;
  open.Feed("a|16|0|0|0\r\n.b");
  EXPECT_FALSE(open.Done());

  EXPECT_EQ(JoinTreePath({}), "/");
  EXPECT_EQ(JoinTreePath({"srv", "mail"}), "/srv/mail");
  EXPECT_EQ(SplitStartPath("/srv//mail/"), (std::vector<std::string>{"srv", "mail"}));
  EXPECT_TRUE(SplitStartPath("srv/mail").empty());
}

class DirChooserTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = home_ / "tree";
    for (const char* d : {"a/b/c", "a/.config/deep", "a/empty", "z"}) ASSERT_TRUE(platform::MakeDirs(root_ + "/" + d));
    ASSERT_TRUE(platform::WriteFileAtomic(root_ + "/a/file.txt", "x"));
  }
  // The item of the temporary tree's root ("tree"), walking from "/".
  QTreeWidgetItem* TreeItem(ChooseDirDialog& d) {
    QTreeWidgetItem* item = d.Tree()->topLevelItem(0);
    for (const std::string& name : SplitStartPath(root_)) {
      item = Child(item, name);
      if (item == nullptr) return nullptr;
    }
    return item;
  }

  TestServices services_;
  tavrin_test::TempHome home_;
  std::string root_;
};

TEST_F(DirChooserTest, TheStartPathOpensLevelByLevel) {
  std::string path = root_ + "/a/b";
  ChooseDirDialog d(nullptr, path);
  EXPECT_EQ(d.windowTitle().toStdString(), "Choose directory");
  EXPECT_EQ(d.PathEdit()->text().toStdString(), root_ + "/a/b");
  QTreeWidgetItem* top = d.Tree()->topLevelItem(0);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->text(0).toStdString(), "/");
  QTreeWidgetItem* tree = TreeItem(d);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(ChildTexts(tree), (std::vector<std::string>{"a", "z"}));
  QTreeWidgetItem* a = Child(tree, "a");
  // Directories only, sorted, dot-directories in full; no file.
  EXPECT_EQ(ChildTexts(a), (std::vector<std::string>{".config", "b", "empty"}));
  EXPECT_TRUE(a->isExpanded());
  QTreeWidgetItem* b = Child(a, "b");
  EXPECT_EQ(d.Tree()->currentItem(), b);
  EXPECT_EQ(ChildTexts(b), (std::vector<std::string>{"c"}));

  // Not listed yet: an expand button where sub-directories wait, none where
  // there are none.
  QTreeWidgetItem* config = Child(a, ".config");
  EXPECT_EQ(ChildTexts(config), (std::vector<std::string>{"~"}));
  EXPECT_EQ(ChildTexts(Child(a, "empty")), std::vector<std::string>{});
  config->setExpanded(true);
  EXPECT_EQ(ChildTexts(config), (std::vector<std::string>{"deep"}));
  d.Tree()->setCurrentItem(Child(config, "deep"));
  EXPECT_EQ(d.PathEdit()->text().toStdString(), root_ + "/a/.config/deep");

  // A directory made since shows on a double click of a leaf.
  ASSERT_TRUE(platform::MakeDirs(root_ + "/a/empty/new"));
  QTreeWidgetItem* empty = Child(a, "empty");
  emit d.Tree()->itemDoubleClicked(empty, 0);
  EXPECT_EQ(ChildTexts(empty), (std::vector<std::string>{"new"}));
  EXPECT_TRUE(SaveScreenshot(&d, "guikit_dir_chooser"));
}

TEST_F(DirChooserTest, MissingAndRelativeStartPaths) {
  // Down to the deepest directory found; the edit keeps the text given.
  std::string missing = root_ + "/a/nothing/below";
  ChooseDirDialog d(nullptr, missing);
  EXPECT_EQ(d.PathEdit()->text().toStdString(), missing);
  QTreeWidgetItem* a = Child(TreeItem(d), "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ChildTexts(a), (std::vector<std::string>{".config", "b", "empty"}));
  EXPECT_EQ(d.Tree()->currentItem(), a);

  std::string relative = "a/b";
  ChooseDirDialog r(nullptr, relative);
  EXPECT_EQ(r.PathEdit()->text().toStdString(), "/");
  EXPECT_EQ(r.Tree()->currentItem(), r.Tree()->topLevelItem(0));
  auto* drives = FindControl<QComboBox>(&r, kDriveListId);
  ASSERT_EQ(drives->count(), 1);
  EXPECT_EQ(drives->itemData(0).toString().toStdString(), "3\t/\t");
}

TEST_F(DirChooserTest, OkGivesTheEditsTextAndCancelKeepsTheCallers) {
  std::string path = root_ + "/z";
  OnNextModal([](QWidget* d) {
    auto* edit = FindControl<QLineEdit>(d, kDirPathId);
    edit->setText("/typed/not/checked");
    FindControl<QPushButton>(d, IDOK)->click();
  });
  EXPECT_TRUE(ChooseDirectory(nullptr, path));
  EXPECT_EQ(path, "/typed/not/checked");

  OnNextModal([this](QWidget* d) {
    FindControl<QLineEdit>(d, kDirPathId)->setText(QString::fromStdString(root_));
    FindControl<QPushButton>(d, IDCANCEL)->click();
  });
  EXPECT_FALSE(ChooseDirectory(nullptr, path));
  EXPECT_EQ(path, "/typed/not/checked");
}

}  // namespace
}  // namespace guikit
