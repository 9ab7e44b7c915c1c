// The record commands in the running user manager, offscreen on a flat-file
// database: new records in the selected domain, copy, cut and paste within
// and across domains, the clipboard block of another instance, deletes with
// their questions (the domain cascade among them) and a delete the database
// refuses, Open and Properties from the list, and the hand-overs to other
// dialogs and the control panel applet.
#include "usermgr/record_commands.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QClipboard>
#include <QLibrary>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>

#include "guikit/control_id.h"
#include "guikit/message_box.h"
#include "guikit/test_services.h"
#include "usermgr/commands.h"
#include "usermgr/record_clipboard.h"
#include "usermgr/user_manager_test_support.h"
#include "usermgr/user_pane.h"

namespace usermgr {
namespace {

using guikit::FindControl;
using guikit::IDNO;
using guikit::IDYES;

class RecordCommandsTest : public usermgr_test::UserManagerFixture {
 protected:
  // The records are written before a test calls Start, so the tree finds them when it is first
  // read. Only the user pane is registered, and the first test relies on this when it expects New
  // Route to leave the pane area empty.
  void SetUp() override {
    UserManagerFixture::SetUp();
    RegisterUserPane();
    Domain("a.test");
    Domain("b.test");
    Domain("empty.test");
    for (const char* alias : {"alice", "amy", "andy"}) User(alias, "a.test", alias);
    User("bert", "b.test", "Bert");
    List("news", "a.test");
    Auto("aaway", "a.test", false);
    Exec("arun", "a.test", "/bin/true");
    Account("aacc", "a.test", false);
    Route("relay", 1, "relay.test");
  }

  // A folder of a domain, loaded.
  TreeNode* Folder(const char* domain, const char* folder) {
    // The outer node is expanded first. The path is looked up anew at each step, so the pointer
    // returned is the node as it stands after loading.
    Expand(Node({domain}));
    Expand(Node({domain, folder}));
    return Node({domain, folder});
  }
  // Asks the database directly, so a test can tell what is stored from what the tree shows. It
  // uses handle 1, the flat-file database, whatever State().Database holds at the time. The output
  // is written even when nothing was found, so check the result before reading it.
  bool StoredUser(const char* alias, const char* domain, USERSTRUCT* out = nullptr) {
    char d[128] = {};
    std::snprintf(d, sizeof d, "%s", domain);
    USERSTRUCT u{};
    bool found = TVR_DB_GetUser(1, alias, d, &u);
    if (out) *out = u;
    return found;
  }
  // Returns a default block when the clipboard has no MIME data. The decoder's result is not
  // passed on, so callers judge the block by its fields.
  ClipboardBlock ClipboardNow() {
    ClipboardBlock b;
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    if (m == nullptr) return b;
    QByteArray bytes = m->data(kRecordClipboardFormat);
    DecodeClipboardBlock(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), b);
    return b;
  }
  // Saves the open user pane after a change of the full name.
  void SaveOpenPane(const char* name) {
    // A failed ASSERT leaves this helper only, not the test that called it, so callers check the
    // stored record afterwards. Selecting all first makes the typed name replace the old one, and
    // the typing is what has to enable the Save button.
    auto* pane = Client()->PaneArea()->Pane();
    ASSERT_NE(pane, nullptr);
    auto* e = FindControl<QLineEdit>(pane, 220);
    e->selectAll();
    QTest::keyClicks(e, name);
    ASSERT_TRUE(pane->SaveButton()->isEnabled());
    pane->SaveButton()->click();
    Settle();
  }
  // An index past the end gives "(none)" instead of reading outside the vector, so an expectation
  // about a missing box fails with a readable text.
  std::string Box(size_t i) { return i < Boxes().size() ? Boxes()[i].text + " | " + Boxes()[i].caption : "(none)"; }
};

TEST_F(RecordCommandsTest, NewRecordsTakeTheSelectedDomain) {
  Start();
  // A folder of another kind is selected on purpose: the new user takes its domain from the path
  // above the folder, not from a user node.
  FocusTreeOn(Folder("a.test", "Executables"));
  Command(CmNewUser);
  ASSERT_NE(Client()->PaneRecord(), nullptr);
  EXPECT_STREQ(std::get<USERSTRUCT>(*Client()->PaneRecord()).Domain, "a.test");
  EXPECT_TRUE(Client()->PaneShown());
  EXPECT_EQ(ChildTexts(Node({"a.test", "Users"})).size(), 1u);  // "~": the tree is not changed

  // The server node lies in no domain, so the new record's domain is empty.
  FocusTreeOn(Client()->Tree().Server());
  Command(CmNewUser);
  EXPECT_STREQ(std::get<USERSTRUCT>(*Client()->PaneRecord()).Domain, "");
  // A kind whose pane is not registered leaves the pane area empty.
  Command(CmNewRoute);
  EXPECT_EQ(Client()->PaneArea()->Pane(), nullptr);
  EXPECT_TRUE(Client()->PaneShown());
}

TEST_F(RecordCommandsTest, CopyTakesTheLastSelectedItemAndPasteMovesItToTheSelectedDomain) {
  Start();
  // The target folder is loaded before anything is copied, so the paste meets a folder that
  // already shows bert.
  TreeNode* bUsers = Folder("b.test", "Users");
  Select(Folder("a.test", "Users"));
  ASSERT_EQ(ListTexts(), (std::vector<std::string>{"alice@a.test", "amy@a.test", "andy@a.test"}));
  // The rows are given as 2, 0, 1, and row 2 (andy) is the one expected on the clipboard. "Last"
  // therefore means the lowest row in the list, not the last one named here.
  SelectListRows({2, 0, 1});
  Client()->EvCommand(CmCopy);  // as the accelerator would; the menu item wants one item
  ClipboardBlock block = ClipboardNow();
  EXPECT_EQ(block.Name, "andy@a.test");
  EXPECT_EQ(block.Kind, KindUser);
  EXPECT_EQ(block.IsRecord, 1);
  EXPECT_TRUE(Action(CmPaste)->isEnabled());
  // Kept to compare with the node's record after the paste.
  RecordPtr andy = Node({"a.test", "Users", "andy@a.test"})->Data()->Record;

  FocusTreeOn(bUsers);
  Command(CmPaste);
  EXPECT_TRUE(Boxes().empty()) << Box(0);
  EXPECT_EQ(ChildTexts(Node({"a.test", "Users"})), (std::vector<std::string>{"alice@a.test", "amy@a.test"}));
  TreeNode* moved = Node({"b.test", "Users", "andy@b.test"});
  ASSERT_NE(moved, nullptr);
  // The moved node holds the same record object, not a duplicate, so the pointer taken before the
  // paste sees the new domain too.
  EXPECT_EQ(moved->Data()->Record, andy);
  EXPECT_STREQ(std::get<USERSTRUCT>(*andy).Domain, "b.test");
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"andy@b.test", "bert@b.test"}));
  // Nothing is written until the pane stores it.
  EXPECT_TRUE(StoredUser("andy", "a.test"));
  // Selecting the moved node opens its pane, and saving there completes the move: andy is stored
  // under b.test and the entry under a.test goes away. Until then the database still has the old
  // one.
  Select(moved);
  SaveOpenPane("Andy Moved");
  USERSTRUCT u;
  ASSERT_TRUE(StoredUser("andy", "b.test", &u));
  EXPECT_STREQ(u.Name, "Andy Moved");
  EXPECT_FALSE(StoredUser("andy", "a.test"));
}

TEST_F(RecordCommandsTest, PasteOntoTheRecordsOwnDomainIsRefusedAndChangesNothing) {
  Start();
  TreeNode* alice = Node({"a.test", "Users", "alice@a.test"});
  Folder("a.test", "Users");
  alice = Node({"a.test", "Users", "alice@a.test"});
  FocusTreeOn(alice);
  Command(CmCopy);
  RecordPtr record = alice->Data()->Record;
  FocusTreeOn(Node({"a.test", "Users"}));
  Command(CmPaste);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Box(0), "A record with this name does already exist ! | Record exists");
  EXPECT_EQ(Boxes()[0].flags, guikit::MB_ICONEXCLAMATION);
  EXPECT_STREQ(std::get<USERSTRUCT>(*record).Domain, "a.test");
  // Comparing pointers shows that the refused paste did not remove the node and build it again.
  EXPECT_EQ(Node({"a.test", "Users", "alice@a.test"}), alice);

  // With the server selected the record goes to the server's own folder
  // of its kind, without a domain.
  FocusTreeOn(Client()->Tree().Server());
  Command(CmPaste);
  // The count is still 1 from the refusal above, so this second paste of the same clipboard
  // content raised no message.
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_NE(Node({"Users", "alice@"}), nullptr);
  EXPECT_STREQ(std::get<USERSTRUCT>(*record).Domain, "");
  EXPECT_EQ(Node({"a.test", "Users", "alice@a.test"}), nullptr);
}

TEST_F(RecordCommandsTest, CutDeletesTheRecordAndAPasteStoresItAnew) {
  Start();
  Folder("b.test", "Users");
  Folder("a.test", "Users");
  FocusTreeOn(Node({"a.test", "Users", "amy@a.test"}));
  // Answers are queued before the command, because the question is asked and answered while the
  // command runs.
  services_.boxes().answers = {IDYES};
  Command(CmCut);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Box(0), "Are you shure that you want to delete this records. | Delete ?");
  // The flags make the second button, No, the default, so pressing Enter by habit does not delete.
  EXPECT_EQ(Boxes()[0].flags, guikit::MB_YESNO | guikit::MB_ICONQUESTION | guikit::MB_DEFBUTTON2);
  EXPECT_FALSE(StoredUser("amy", "a.test"));
  EXPECT_EQ(Node({"a.test", "Users", "amy@a.test"}), nullptr);
  // Cut fills the clipboard although the record is gone from both tree and database. The paste
  // below depends on that.
  EXPECT_EQ(ClipboardNow().Name, "amy@a.test");

  FocusTreeOn(Node({"b.test", "Users"}));
  Command(CmPaste);
  TreeNode* pasted = Node({"b.test", "Users", "amy@b.test"});
  ASSERT_NE(pasted, nullptr);  // the key survived the delete
  Select(pasted);
  SaveOpenPane("Amy Again");
  USERSTRUCT u;
  ASSERT_TRUE(StoredUser("amy", "b.test", &u));
  EXPECT_STREQ(u.Name, "Amy Again");
  EXPECT_FALSE(StoredUser("amy", "a.test"));
}

TEST_F(RecordCommandsTest, ABlockOfAnotherInstanceOrAStaleOneIsRefused) {
  Start();
  Folder("a.test", "Users");
  FocusTreeOn(Node({"a.test", "Users", "alice@a.test"}));
  Command(CmCopy);
  // Alice's block is saved here, and the second copy then replaces her as the held record. Her
  // block is still well formed, but its handle no longer counts.
  ClipboardBlock stale = ClipboardNow();
  QByteArray token = QGuiApplication::clipboard()->mimeData()->data(kRecordClipboardInstanceFormat);
  FocusTreeOn(Node({"a.test", "Users", "amy@a.test"}));
  Command(CmCopy);

  // Each case breaks one thing. The first two pair the current block with a wrong or absent token;
  // the third pairs a valid token with the old handle. The blocks are read while amy's copy is
  // still on the clipboard, before the loop overwrites it.
  struct {
    const char* what;
    ClipboardBlock block;
    QByteArray token;
  } cases[] = {
      {"another instance's block", ClipboardNow(), QByteArray("4242-00000000000000000000000000000000")},
      {"a block without a token", ClipboardNow(), QByteArray()},
      {"a handle no longer held", stale, token},
  };
  FocusTreeOn(Folder("b.test", "Users"));
  for (const auto& c : cases) {
    std::string bytes = EncodeClipboardBlock(c.block);
    // The clipboard takes ownership of the MIME object, so it is not deleted here and each case
    // needs a new one.
    auto* mime = new QMimeData;
    mime->setData(kRecordClipboardFormat, QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (!c.token.isEmpty()) mime->setData(kRecordClipboardInstanceFormat, c.token);
    QGuiApplication::clipboard()->setMimeData(mime);
    size_t before = Boxes().size();
    Command(CmPaste);
    ASSERT_EQ(Boxes().size(), before + 1) << c.what;
    EXPECT_EQ(Boxes().back().text,
              "The record on the clipboard was copied in another user manager and cannot be pasted here.")
        << c.what;
    EXPECT_EQ(ChildTexts(Node({"b.test", "Users"})), std::vector<std::string>{"bert@b.test"}) << c.what;
  }
  EXPECT_NE(Node({"a.test", "Users", "alice@a.test"}), nullptr);
}

TEST_F(RecordCommandsTest, ADomainDeleteAsksForEachFolderWithRecordsAndNoStopsIt) {
  Start();
  FocusTreeOn(Node({"a.test"}));
  // The first Yes answers the general delete question, the next two answer folder questions, and
  // No comes at the third folder: four boxes in all.
  services_.boxes().answers = {IDYES, IDYES, IDYES, IDNO};
  Command(CmDelete);
  ASSERT_EQ(Boxes().size(), 4u);
  // Starts at 1 because box 0 is the general question, which has a different text.
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(Box(i),
              "This domain contains active records. Are you sure that you want to delete this domain and all records "
              "inside ? | Cannot delete !");
    EXPECT_EQ(Boxes()[i].flags, guikit::MB_YESNO | guikit::MB_ICONQUESTION | guikit::MB_DEFBUTTON2);
  }
  // No at the third folder question: nothing deleted.
  EXPECT_NE(Node({"a.test"}), nullptr);
  // Users were answered with Yes or No before the end, yet alice is still stored: deleting starts
  // only after all folder questions have been answered with Yes.
  EXPECT_TRUE(StoredUser("alice", "a.test"));
  DOMAINSTRUCT d{};
  EXPECT_TRUE(TVR_DB_GetDomain(1, "a.test", &d));
  char domain[128] = "a.test";
  LISTSTRUCT l{};
  EXPECT_TRUE(TVR_DB_GetList(1, "news", domain, &l));

  // Yes to all five folders: the domain and everything in it goes.
  services_.boxes().answers = {IDYES, IDYES, IDYES, IDYES, IDYES, IDYES};
  FocusTreeOn(Node({"a.test"}));
  Command(CmDelete);
  // Four boxes from the first attempt, then one general question and five folder questions.
  EXPECT_EQ(Boxes().size(), 4u + 6u);
  EXPECT_EQ(Node({"a.test"}), nullptr);
  EXPECT_FALSE(TVR_DB_GetDomain(1, "a.test", &d));
  for (const char* alias : {"alice", "amy", "andy"}) EXPECT_FALSE(StoredUser(alias, "a.test")) << alias;
  // The buffer is filled again before each lookup, because the call receives it as writable memory
  // and its content is not relied on afterwards.
  std::snprintf(domain, sizeof domain, "a.test");
  EXPECT_FALSE(TVR_DB_GetList(1, "news", domain, &l));
  AUTOSTRUCT a{};
  std::snprintf(domain, sizeof domain, "a.test");
  EXPECT_FALSE(TVR_DB_GetAuto(1, "aaway", domain, &a));
  EXECSTRUCT e{};
  std::snprintf(domain, sizeof domain, "a.test");
  EXPECT_FALSE(TVR_DB_GetExec(1, "arun", domain, &e));
  ACCOUNTSTRUCT c{};
  std::snprintf(domain, sizeof domain, "a.test");
  EXPECT_FALSE(TVR_DB_GetAccount(1, "aacc", domain, &c));
  EXPECT_TRUE(StoredUser("bert", "b.test"));
  // The selected node was deleted, so the selection moves up to the server.
  EXPECT_EQ(TreeWindow()->SelectedNode(), Client()->Tree().Server());
}

TEST_F(RecordCommandsTest, ADomainWithEmptyFoldersGoesAfterOneQuestion) {
  Start();
  FocusTreeOn(Node({"empty.test"}));
  services_.boxes().answers = {IDYES};
  Command(CmDelete);
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Node({"empty.test"}), nullptr);
  DOMAINSTRUCT d{};
  EXPECT_FALSE(TVR_DB_GetDomain(1, "empty.test", &d));
}

TEST_F(RecordCommandsTest, ADeleteTheDatabaseRefusesKeepsTheNode) {
  Start();
  // Loaded while the database still answers, since bert's node could not be read once the session
  // is broken.
  Folder("b.test", "Users");
  // The session to the server broke: every call on it fails.
  int sv[2];
  // Closing the other end makes each exchange on sv[0] fail without a real server. The remote
  // backend uses the socket itself as its database handle, which is why the init call has to
  // return sv[0].
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  close(sv[1]);
  ASSERT_EQ(TVR_DB_InitDatabase(BackendRemote, nullptr, sv[0], true), sv[0]);
  State().Database = sv[0];
  FocusTreeOn(Node({"b.test", "Users", "bert@b.test"}));
  services_.boxes().answers = {IDYES};
  Command(CmDelete);
  // Box 0 is the question and box 1 the error.
  ASSERT_EQ(Boxes().size(), 2u);
  EXPECT_EQ(Box(1), "The record could not be deleted from the user database. It is kept. | Error");
  EXPECT_NE(Node({"b.test", "Users", "bert@b.test"}), nullptr);

  // A domain whose other folders cannot be read now stays too: records
  // that could not be read are not taken for none, and the user is told.
  services_.boxes().answers = {IDYES, IDYES};
  FocusTreeOn(Node({"b.test"}));
  Command(CmDelete);
  Settle();
  // Three more boxes: the general question, the question for the loaded Users folder, and the
  // notice that the database does not answer.
  ASSERT_EQ(Boxes().size(), 5u);
  EXPECT_EQ(Box(4), "The user database does not answer. What is shown may be incomplete; try again later. | Error");
  EXPECT_NE(Node({"b.test", "Users", "bert@b.test"}), nullptr);

  // The flat-file database is opened again as handle 1 before the socket is closed, so the checks
  // below read the real files and show that nothing was deleted.
  ASSERT_EQ(TVR_DB_InitDatabase(BackendFiles, config_.c_str(), 0, true), 1);
  State().Database = 1;
  close(sv[0]);
  EXPECT_TRUE(StoredUser("bert", "b.test"));
  DOMAINSTRUCT d{};
  EXPECT_TRUE(TVR_DB_GetDomain(1, "b.test", &d));
}

TEST_F(RecordCommandsTest, DeletingFromTheListTakesEverySelectedRecordAfterOneQuestion) {
  Start();
  Select(Folder("a.test", "Users"));
  TPaneListWindow* list = Client()->ListWindow();
  (void)list;
  // Row 1 is left out between the two selected rows, so a delete that took the whole range would
  // lose amy and fail.
  SelectListRows({0, 2});
  services_.boxes().answers = {IDYES};
  Command(CmDelete);
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(ListTexts(), std::vector<std::string>{"amy@a.test"});
  EXPECT_EQ(ChildTexts(Node({"a.test", "Users"})), std::vector<std::string>{"amy@a.test"});
  EXPECT_FALSE(StoredUser("alice", "a.test"));
  EXPECT_FALSE(StoredUser("andy", "a.test"));
  EXPECT_TRUE(StoredUser("amy", "a.test"));

  // No keeps them all.
  SelectListRows({0});
  services_.boxes().answers = {IDNO};
  Command(CmDelete);
  EXPECT_TRUE(StoredUser("amy", "a.test"));
}

TEST_F(RecordCommandsTest, OpenAndPropertiesFromTheList) {
  Start();
  // The server's list: a domain opens in the tree.
  Select(Client()->Tree().Server());
  std::vector<std::string> items = ListTexts();
  // The row is found by its text, so it does not depend on what else the server's list shows or in
  // which order.
  int aRow = static_cast<int>(std::find(items.begin(), items.end(), "a.test") - items.begin());
  SelectListRows({aRow});
  Command(CmOpen);
  EXPECT_EQ(TreeWindow()->SelectedNode(), Node({"a.test"}));
  EXPECT_TRUE(TreeWindow()->ItemOf(Node({"a.test"}))->isExpanded());

  // Properties of a domain item: the domain dialog on its record.
  Select(Client()->Tree().Server());
  SelectListRows({aRow});
  std::string title;
  // Set before the command, which does not return until the dialog closes. The callback notes the
  // title and then cancels, so the domain record stays unchanged.
  guikit::OnNextModal([&title](QWidget* d) {
    title = d->windowTitle().toStdString();
    FindControl<QPushButton>(d, guikit::IDCANCEL)->click();
  });
  Command(CmProperties);
  EXPECT_EQ(title, "Edit Domain");

  // Properties of a record item: its node is selected and its pane opens.
  Select(Folder("a.test", "Users"));
  SelectListRows({1});
  Command(CmProperties);
  EXPECT_EQ(TreeWindow()->SelectedNode(), Node({"a.test", "Users", "amy@a.test"}));
  EXPECT_NE(dynamic_cast<TUserPaneDlg*>(Client()->PaneArea()->Pane()), nullptr);
}

TEST_F(RecordCommandsTest, HandOversSayWhatIsMissingAndRunWhatIsThere) {
  Start();
  struct {
    int command;
    const char* text;
  } missing[] = {
      {CmDatabaseSettings, "The database settings dialog is not part of this installation."},
      {CmImportExport, "The import/export dialog is not part of this installation."},
      {CmSupport, "The support message wizard is not part of this installation."},
  };
  // No dialog has been set at this point, so each command has to report its own missing dialog
  // with exactly one box.
  for (const auto& m : missing) {
    size_t before = Boxes().size();
    Command(m.command);
    ASSERT_EQ(Boxes().size(), before + 1);
    EXPECT_EQ(Boxes().back().text, m.text);
  }

  // The settings dialog's OK reopens the local database and reads the tree
  // anew.
  TreeNode* oldServer = Client()->Tree().Server();
  int runs = 0;
  // The lambda counts its runs and returns true, which stands for OK.
  SetDatabaseSettingsDialog([&runs](QWidget*) { return ++runs > 0; });
  // Added after Start, so the tree can show it only after being read again.
  Domain("late.test");
  Command(CmDatabaseSettings);
  // The setting outlives the test while the lambda refers to a local variable, so it is removed
  // before that variable goes away.
  SetDatabaseSettingsDialog(nullptr);
  EXPECT_EQ(runs, 1);
  // The old pointer is only compared, never followed, since its node may be gone after the reload.
  EXPECT_NE(Client()->Tree().Server(), oldServer);
  EXPECT_NE(Node({"late.test"}), nullptr);
  EXPECT_NE(State().Database, 0);

  RecordTree* given = nullptr;
  SetImportExportDialog([&given](QWidget*, RecordTree& tree) { given = &tree; });
  Command(CmImportExport);
  SetImportExportDialog(nullptr);
  EXPECT_EQ(given, &Client()->Tree());
}

TEST_F(RecordCommandsTest, TheControlPanelAppletIsLoadedOnceAndCalled) {
  Start();
  SetControlPanelAppletPath(home_ / "no-such.cpl");
  Command(CmControlPanel);
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(Boxes()[0].text, "The module '" + (home_ / "no-such.cpl") + "' could not be loaded.");
  // A failed load must not mark the applet as loaded, or the correct path set next would not be
  // tried.
  EXPECT_FALSE(State().AppletLoaded);

  SetControlPanelAppletPath(TAVRIN_TEST_APPLET);
  Command(CmControlPanel);
  // Run twice to show that a loaded applet is called again: two calls are counted below, with no
  // further message box.
  Command(CmControlPanel);
  SetControlPanelAppletPath("");
  EXPECT_EQ(Boxes().size(), 1u);
  EXPECT_TRUE(State().AppletLoaded);
  // Opening the same library file again gives the module already in the process, so its counters
  // include the calls made by the command.
  QLibrary applet(TAVRIN_TEST_APPLET);
  auto calls = reinterpret_cast<int (*)()>(applet.resolve("TestAppletCalls"));
  auto last = reinterpret_cast<void (*)(void**, unsigned*, intptr_t*, intptr_t*)>(applet.resolve("TestAppletLastCall"));
  ASSERT_TRUE(calls && last);
  EXPECT_EQ(calls(), 2);
  void* window = nullptr;
  unsigned message = 0;
  // Started at -1 so that the zeros checked below must have come from the applet's record of the
  // call.
  intptr_t p1 = -1, p2 = -1;
  last(&window, &message, &p1, &p2);
  EXPECT_EQ(window, static_cast<void*>(app_->MainWindow()));
  EXPECT_EQ(message, kCplDblClk);
  EXPECT_EQ(p1, 0);
  EXPECT_EQ(p2, 0);
}

}  // namespace
}  // namespace usermgr
