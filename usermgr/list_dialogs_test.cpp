// The mailing-list pane's member, import and file dialogs in the running
// user manager, offscreen on a flat-file database: what they show, what the
// member file and the file index hold afterwards (read as the list server
// reads them), the pane's trees and the record tree's folders, refusals and
// the Remove buttons.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QRadioButton>
#include <QToolButton>
#include <algorithm>
#include <unistd.h>

#include "common/ascii.h"

#include "guikit/file_chooser.h"
#include "guikit/test_services.h"
#include "usermgr/list_member_dialogs.h"
#include "usermgr/list_pane_test_support.h"

namespace usermgr {
namespace {

using usermgr_test::MembersOnDisk;
using usermgr_test::RowsOnDisk;
using V = std::vector<std::string>;

class ListDialogsTest : public usermgr_test::ListPaneFixture {
 protected:
  V MemberFolder(const char* alias = "staff") {
    return ChildTexts(Node({"example.test", "Mailing Lists", (std::string(alias) + "@example.test").c_str(), "Members"}));
  }
  V FileFolder() { return ChildTexts(Node({"example.test", "Mailing Lists", "staff@example.test", "Files"})); }
  static V UserEntries(QWidget* d) { return Ctl<TEntryTree>(d, 400)->Texts(); }
  int BoxesWithText(const std::string& text) {
    return static_cast<int>(std::count_if(Boxes().begin(), Boxes().end(), [&](const auto& b) { return b.text == text; }));
  }
};

TEST_F(ListDialogsTest, MembersAddedByHandOrPickedFromTheLocalUsers) {
  Start();
  OpenList("staff", "example.test");
  Page(2);
  guikit::OnNextModal([this](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "New Mailing List Member...");
    EXPECT_EQ(d->objectName(), "id3500");
    auto* domain = Ctl<QComboBox>(d, 300);
    auto* address = Ctl<QLineEdit>(d, 100);
    auto* name = Ctl<QLineEdit>(d, 200);
    auto* add = Ctl<QPushButton>(d, guikit::IDOK);
    // The first domain in order, not the list's.
    EXPECT_EQ(domain->currentText(), "a.b");
    EXPECT_TRUE(UserEntries(d).empty());
    Choose(domain, "example.test");
    EXPECT_EQ(UserEntries(d), (V{"alice@example.test (Alice Archer)", "zed@example.test"}));
    EXPECT_FALSE(add->isEnabled());

    struct {
      const char* typed;
      bool enabled;
    } steps[] = {{"x", false}, {"x@y", false}, {"x.y", false}, {"new@x.test", true}};
    for (const auto& s : steps) {
      Type(address, s.typed);
      EXPECT_EQ(add->isEnabled(), s.enabled) << s.typed;
    }
    Type(name, "New Person");
    Click(add);
    EXPECT_EQ(address->text(), "");
    EXPECT_EQ(name->text(), "");
    EXPECT_TRUE(address->hasFocus());

    // A picked user fills the boxes from its record and leaves the choices
    // once added, also when the domain is chosen again.
    auto* users = Ctl<TEntryTree>(d, 400);
    users->setCurrentItem(users->topLevelItem(0));
    Settle();
    EXPECT_EQ(address->text(), "alice@example.test");
    EXPECT_EQ(name->text(), "Alice Archer");
    Click(add);
    EXPECT_EQ(UserEntries(d), (V{"zed@example.test"}));
    Choose(domain, "a.b");
    Choose(domain, "example.test");
    EXPECT_EQ(UserEntries(d), (V{"zed@example.test"}));

    // The member file refuses an address with a blank: nothing is shown
    // and the boxes keep it for a correction. The refusal names the box
    // as the dialog labels it.
    Type(address, "bad address@x.test");
    Click(add);
    EXPECT_EQ(LastBox(), "The member 'bad address@x.test' could not be stored in the member file.\n\nMail address: a member's address is "
            "one word, never empty | Error");
    EXPECT_EQ(address->text(), "bad address@x.test");
    EXPECT_TRUE(guikit::SaveScreenshot(d, "usermgr_list_member_dialog"));
    Click(Ctl<QPushButton>(d, guikit::IDCANCEL));
  });
  Click(kListAddMember);
  EXPECT_FALSE(guikit::ModalActionPending());

  V shown{"alice@example.test (Alice Archer)", "desk@example.test (Desk (Sales))", "m1@x.test (One)",
          "new@x.test (New Person)"};
  EXPECT_EQ(Entries(kListMemberTree), shown);
  EXPECT_EQ(MemberFolder(), shown);
  EXPECT_EQ(MembersOnDisk(StaffMembers()), (V{"m1@x.test (One)", "desk@example.test (Desk (Sales))",
                                              "new@x.test (New Person)", "alice@example.test (Alice Archer)"}));
  EXPECT_TRUE(Pane()->IsModified());

  // The member whose name holds "(" leaves the file as well as both trees.
  EXPECT_FALSE(Ctl(kListRemoveMember)->isEnabled());
  SelectEntry(kListMemberTree, "desk@example.test (Desk (Sales))");
  EXPECT_TRUE(Ctl(kListRemoveMember)->isEnabled());
  Click(kListRemoveMember);
  EXPECT_EQ(MembersOnDisk(StaffMembers()),
            (V{"m1@x.test (One)", "new@x.test (New Person)", "alice@example.test (Alice Archer)"}));
  shown.erase(shown.begin() + 1);
  EXPECT_EQ(Entries(kListMemberTree), shown);
  EXPECT_EQ(MemberFolder(), shown);
  EXPECT_FALSE(Ctl(kListRemoveMember)->isEnabled());

  // A remove the member file refuses (it went meanwhile) keeps the entry.
  ASSERT_EQ(::unlink(StaffMembers().c_str()), 0);
  SelectEntry(kListMemberTree, "m1@x.test (One)");
  Click(kListRemoveMember);
  EXPECT_EQ(LastBox(), "The record could not be deleted from the user database. It is kept. | Error");
  EXPECT_EQ(Entries(kListMemberTree), shown);
  EXPECT_EQ(MemberFolder(), shown);
}

// A user picked and then typed over is not the member added: the user
// stays among the choices, and the address typed is the member.
TEST_F(ListDialogsTest, APickedUserTypedOverStaysAmongTheChoices) {
  Start();
  OpenList("staff", "example.test");
  Page(2);
  guikit::OnNextModal([this](QWidget* d) {
    auto* address = Ctl<QLineEdit>(d, 100);
    auto* name = Ctl<QLineEdit>(d, 200);
    Choose(Ctl<QComboBox>(d, 300), "example.test");
    auto* users = Ctl<TEntryTree>(d, 400);
    ASSERT_EQ(UserEntries(d), (V{"alice@example.test (Alice Archer)", "zed@example.test"}));
    users->setCurrentItem(users->topLevelItem(0));
    Settle();
    EXPECT_EQ(address->text(), "alice@example.test");
    Type(address, "ann@far.example");
    Type(name, "Ann Far");
    Click(Ctl<QPushButton>(d, guikit::IDOK));
    EXPECT_EQ(UserEntries(d), (V{"alice@example.test (Alice Archer)", "zed@example.test"}));
    EXPECT_TRUE(guikit::SaveScreenshot(d, "usermgr_list_member_typed_over"));
    // Typed by hand, a local user's address leaves the choices too.
    Type(address, "zed@example.test");
    Click(Ctl<QPushButton>(d, guikit::IDOK));
    EXPECT_EQ(UserEntries(d), (V{"alice@example.test (Alice Archer)"}));
    Click(Ctl<QPushButton>(d, guikit::IDCANCEL));
  });
  Click(kListAddMember);
  EXPECT_FALSE(guikit::ModalActionPending());
  EXPECT_EQ(MembersOnDisk(StaffMembers()),
            (V{"m1@x.test (One)", "desk@example.test (Desk (Sales))", "ann@far.example (Ann Far)", "zed@example.test ()"}));
}

TEST_F(ListDialogsTest, ImportOptionsOverCrLfAndLfFiles) {
  struct {
    const char* what;
    std::string content;
    int order, separator, delimiter;  // the radio buttons to check
    V onDisk;                         // the member file afterwards, in file order
    int refused;
  } rows[] = {
      {"address first, tab, LF", "a@x.test\tAnn\nb@x.test\n\nNo Address\nbad address@x.test\tBad\nc@x.test\tCy\n", 200,
       300, 400, V{"a@x.test (Ann)", "b@x.test ()", "c@x.test (Cy)"}, 1},
      {"address first, semicolon, quotes, CRLF", "\"a@x.test\";\"Ann A\"\r\n\"c@x.test\"\r\nJust a name\r\n", 200, 310,
       420, V{"a@x.test (Ann A)", "c@x.test ()"}, 0},
      // The comma inside "Doe, Ann" splits it: what is read as the address
      // (Ann","d@x.test) is no plain address, and no member.
      {"name first, comma, quotes, LF", "\"Doe, Ann\",\"d@x.test\"\n\"Bo\",\"b@x.test\"\n", 210, 320, 420,
       V{"b@x.test (Bo)"}, 1},
      {"name first, comma, apostrophes, CRLF", "'Ann','a@x.test'\r\n'Ann','A@X.TEST'\r\n", 210, 320, 410,
       V{"a@x.test (Ann)"}, 0},
      // Cut, an address would be another one, a name another's.
      {"columns longer than their fields", "a@x.test\n" + std::string(121, 'y') + "@x.test\tLong\nb@x.test\t" +
       std::string(128, 'n') + "\n", 200, 300, 400, V{"a@x.test ()"}, 2},
  };
  for (size_t i = 0; i < std::size(rows); ++i) List("imp" + std::to_string(i), "example.test");
  Start();

  auto runImport = [this](const std::string& file, int order, int separator, int delimiter) {
    guikit::OnNextModal([&](QWidget* d) {
      auto* start = Ctl<QPushButton>(d, guikit::IDOK);
      EXPECT_FALSE(start->isEnabled());
      for (int id : {200, 300, 400}) EXPECT_TRUE(Ctl<QRadioButton>(d, id)->isChecked()) << id;
      // A file that cannot be read: nothing happens, the dialog stays.
      Type(Ctl<QLineEdit>(d, 100), (file + ".missing").c_str());
      Click(start);
      EXPECT_TRUE(d->isVisible());
      Type(Ctl<QLineEdit>(d, 100), file.c_str());
      for (int id : {order, separator, delimiter}) Click(Ctl<QRadioButton>(d, id));
      Click(start);
      EXPECT_FALSE(d->isVisible());
    });
    Click(kListImport);
    EXPECT_FALSE(guikit::ModalActionPending());
  };

  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& r = rows[i];
    std::string alias = "imp" + std::to_string(i), text = config_ + "/" + alias + ".txt";
    ASSERT_TRUE(platform::WriteFileAtomic(text, r.content));
    services_.boxes().answers = {guikit::IDNO};  // the previous list's changes
    OpenList(alias.c_str(), "example.test");
    Page(2);
    size_t boxesBefore = Boxes().size();
    runImport(text, r.order, r.separator, r.delimiter);
    EXPECT_EQ(MembersOnDisk(config_ + "/" + alias + ".mls"), r.onDisk) << r.what;
    V sorted = r.onDisk;
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
      return AsciiCompareNoCase(a, b) < 0;
    });
    EXPECT_EQ(Entries(kListMemberTree), sorted) << r.what;
    EXPECT_EQ(MemberFolder(alias.c_str()), sorted) << r.what;
    EXPECT_TRUE(Pane()->IsModified()) << r.what;
    // The refusals are told once, at the end.
    ASSERT_EQ(Boxes().size(), boxesBefore + (r.refused ? 1 : 0)) << r.what;
    if (r.refused) {
      EXPECT_EQ(LastBox(), std::to_string(r.refused) + " of the members read could not be stored in the member file. | Error");
    }
  }

  // The same file again adds only an address present under another name
  // (the same text in other letter case, as in the last row, is no new
  // member).
  ASSERT_TRUE(platform::WriteFileAtomic(config_ + "/imp0.txt", rows[0].content + "a@x.test\tAnna\n"));
  services_.boxes().answers = {guikit::IDNO};
  OpenList("imp0", "example.test");
  Page(2);
  runImport(config_ + "/imp0.txt", 200, 300, 400);
  V again = rows[0].onDisk;
  again.push_back("a@x.test (Anna)");
  EXPECT_EQ(MembersOnDisk(config_ + "/imp0.mls"), again);
  EXPECT_EQ(Entries(kListMemberTree), (V{"a@x.test (Ann)", "a@x.test (Anna)", "b@x.test ()", "c@x.test (Cy)"}));
}

TEST_F(ListDialogsTest, ImportDialogScreenshot) {
  Start();
  OpenList("staff", "example.test");
  Page(2);
  guikit::OnNextModal([](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "Import from text file");
    EXPECT_EQ(d->objectName(), "id3550");
    EXPECT_TRUE(guikit::SaveScreenshot(d, "usermgr_list_import_dialog"));
    Click(Ctl<QPushButton>(d, guikit::IDCANCEL));
  });
  Click(kListImport);
  EXPECT_FALSE(guikit::ModalActionPending());
}

TEST_F(ListDialogsTest, ListFilesAddedThroughTheBrowseButton) {
  Start();
  OpenList("staff", "example.test");
  Page(3);
  // Files the lists offer lie in the configuration folder.
  const std::string report = config_ + "/files/report.pdf", notes = config_ + "/other/n.txt";
  services_.files().answers = {report, notes};
  guikit::OnNextModal([this, report, notes](QWidget* d) {
    EXPECT_EQ(d->windowTitle(), "New Mailing List File...");
    EXPECT_EQ(d->objectName(), "id3510");
    auto* name = Ctl<QLineEdit>(d, 50);
    auto* path = Ctl<QLineEdit>(d, 100);
    auto* mime = Ctl<QCheckBox>(d, 300);
    auto* add = Ctl<QPushButton>(d, guikit::IDOK);
    auto* browse = Ctl<QToolButton>(d, 110);
    EXPECT_FALSE(add->isEnabled());
    Type(path, "/srv/files/typed.pdf");
    EXPECT_FALSE(add->isEnabled());  // no name yet

    // The chosen file names the entry after its path's last part.
    Type(path, "");
    Click(browse);
    EXPECT_EQ(services_.files().requests.back().filter, guikit::QtFileFilter("All files (*.*)|*.*"));
    EXPECT_EQ(path->text().toStdString(), report);
    EXPECT_EQ(name->text(), "report.pdf");
    EXPECT_TRUE(add->isEnabled());
    Type(Ctl<QLineEdit>(d, 200), "The report");
    Click(mime);
    Click(add);
    for (QLineEdit* e : {name, path, Ctl<QLineEdit>(d, 200)}) EXPECT_EQ(e->text(), "");
    EXPECT_TRUE(mime->isChecked());  // kept for the next entry

    // A name typed first stays when the file is chosen.
    Type(name, "notes");
    Click(browse);
    EXPECT_EQ(name->text(), "notes");
    EXPECT_EQ(path->text().toStdString(), notes);
    Click(add);

    // The file index refuses a name that would split its control line.
    Type(name, "bad|name");
    Type(path, "x");
    Click(add);
    EXPECT_EQ(LastBox(), "The file 'bad|name' could not be stored in the file index.\n\nFile name: a text holding \"|\" or a line "
            "break cannot travel in a record line | Error");
    EXPECT_EQ(name->text(), "bad|name");
    EXPECT_TRUE(guikit::SaveScreenshot(d, "usermgr_list_files_dialog"));
    Click(Ctl<QPushButton>(d, guikit::IDCANCEL));
  });
  Click(kListAddFile);
  EXPECT_FALSE(guikit::ModalActionPending());

  V shown{"guide.txt (The guide)", "notes ()", "report.pdf (The report)"};
  EXPECT_EQ(Entries(kListFileTree), shown);
  EXPECT_EQ(FileFolder(), shown);
  std::vector<LISTFILE> disk = RowsOnDisk<LISTFILE>(StaffIndex());
  ASSERT_EQ(disk.size(), 3u);
  EXPECT_STREQ(disk[1].FileName, "report.pdf");
  EXPECT_STREQ(disk[1].Path, "files/report.pdf") << "kept relative to the folder";
  EXPECT_STREQ(disk[1].Description, "The report");
  EXPECT_EQ(disk[1].Flags, ListFileFlagMime);
  EXPECT_STREQ(disk[2].FileName, "notes");
  EXPECT_STREQ(disk[2].Path, "other/n.txt");
  EXPECT_EQ(disk[2].Flags, ListFileFlagMime);

  SelectEntry(kListFileTree, "report.pdf (The report)");
  Click(kListRemoveFile);
  disk = RowsOnDisk<LISTFILE>(StaffIndex());
  ASSERT_EQ(disk.size(), 2u);
  EXPECT_STREQ(disk[0].FileName, "guide.txt");
  EXPECT_STREQ(disk[1].FileName, "notes");
  EXPECT_EQ(Entries(kListFileTree), (V{"guide.txt (The guide)", "notes ()"}));
  EXPECT_EQ(FileFolder(), (V{"guide.txt (The guide)", "notes ()"}));
}

}  // namespace
}  // namespace usermgr
