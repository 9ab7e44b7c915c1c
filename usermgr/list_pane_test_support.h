// For the mailing-list pane's window tests: the user manager offscreen on a
// flat-file database with three domains, two users, the list
// staff@example.test with two members and one offered file, and helpers to
// open and drive the pane and to read the member file and file index as the
// list server reads them (fixed rows of 256 and 652 bytes).
#pragma once

#include <QAbstractButton>
#include <QCheckBox>
#include <QRadioButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstring>
#include <string>
#include <vector>

#include "guikit/control_id.h"
#include "platform/files.h"
#include "usermgr/commands.h"
#include "usermgr/entry_tree.h"
#include "usermgr/list_pane.h"
#include "usermgr/record_rules.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr_test {

static_assert(sizeof(LISTMEMBER) == 256, "a member file row");
static_assert(sizeof(LISTFILE) == 652, "a file index row");

// The rows of a member file or file index as the list server reads them:
// whole rows, those with an empty first field skipped.
template <class Row>
std::vector<Row> RowsOnDisk(const std::string& path) {
  std::vector<Row> rows;
  std::string data;
  if (!platform::ReadFile(path, data)) return rows;
  EXPECT_EQ(data.size() % sizeof(Row), 0u) << path;
  for (size_t at = 0; at + sizeof(Row) <= data.size(); at += sizeof(Row)) {
    Row r;
    std::memcpy(&r, data.data() + at, sizeof r);
    if (reinterpret_cast<const char*>(&r)[0] != '\0') rows.push_back(r);
  }
  return rows;
}
// "Address (Name)" of each member on disk.
inline std::vector<std::string> MembersOnDisk(const std::string& path) {
  std::vector<std::string> out;
  for (const LISTMEMBER& m : RowsOnDisk<LISTMEMBER>(path))
    out.push_back(usermgr::FieldText(m.Address) + " (" + usermgr::FieldText(m.Name) + ")");
  return out;
}

class ListPaneFixture : public PaneFixture<usermgr::TListPaneDlg> {
 protected:
  void SetUp() override {
    PaneFixture::SetUp();
    usermgr::RegisterListPane();
    Domain("example.test");
    Domain("a.b");
    Domain("other.test");
    User("alice", "example.test", "Alice Archer");
    User("zed", "example.test", "");
    List("staff", "example.test", "Everybody");
    Member("staff", "m1@x.test", "One");
    Member("staff", "desk@example.test", "Desk (Sales)");
    ListFile("staff", "guide.txt", "The guide");
  }

  std::string StaffMembers() const { return config_ + "/staff.mls"; }
  std::string StaffIndex() const { return config_ + "/staff.mis"; }

  using PaneFixture::Ctl;
  template <typename T = QWidget>
  static T* Ctl(QWidget* dialog, int id) {
    T* w = guikit::FindControl<T>(dialog, id);
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }
  using PaneFixture::Type;
  static void Type(QLineEdit* e, const char* text) { TypeInto(e, text); }
  // Moves the focus on, so the box the focus was in is left.
  void Leave(int nextId) {
    Ctl<QWidget>(nextId)->setFocus();
    Settle();
  }
  // A click as the user gives it; a check box or radio button is hit on
  // its indicator, which a stretched box does not have at its centre.
  static void Click(QWidget* button) {
    ASSERT_NE(button, nullptr);
    QPoint at = button->rect().center();
    if (qobject_cast<QCheckBox*>(button) || qobject_cast<QRadioButton*>(button)) at.setX(6);
    QTest::mouseClick(button, Qt::LeftButton, {}, at);
    Settle();
  }
  void Click(int id) { Click(Ctl<QAbstractButton>(id)); }
  static void Choose(QComboBox* combo, const char* text) { ChooseText(combo, text); }
  void Choose(int id, const char* text) { Choose(Ctl<QComboBox>(id), text); }
  bool Save() { return SavePane(); }
  usermgr::TreeNode* ListNode(const char* alias, const char* domain) {
    return Node({domain, "Mailing Lists", (std::string(alias) + "@" + domain).c_str()});
  }
  void OpenList(const char* alias, const char* domain) {
    Select(ListNode(alias, domain));
    ASSERT_NE(Pane(), nullptr);
  }
  void NewListIn(const char* domain) {
    FocusTreeOn(Node({domain}));
    Command(usermgr::CmNewList);
    ASSERT_NE(Pane(), nullptr);
  }
  std::vector<std::string> Entries(int treeId) { return Ctl<usermgr::TEntryTree>(treeId)->Texts(); }
  void SelectEntry(int treeId, const std::string& text) {
    auto* tree = Ctl<usermgr::TEntryTree>(treeId);
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
      if (tree->topLevelItem(i)->text(0).toStdString() == text) {
        tree->setCurrentItem(tree->topLevelItem(i));
        Settle();
        return;
      }
    ADD_FAILURE() << "no entry " << text;
  }
  bool StoredList(const char* alias, const char* domain, LISTSTRUCT& out) {
    char d[128] = {};
    std::snprintf(d, sizeof d, "%s", domain);
    out = LISTSTRUCT{};
    return TVR_DB_GetList(1, alias, d, &out);
  }
};

}  // namespace usermgr_test
