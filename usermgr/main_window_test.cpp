// The user manager's main window, started offscreen on a flat-file
// database in a temporary home and driven through its real widgets.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <QVBoxLayout>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <ostream>

#include "guikit/control_id.h"
#include "guikit/help_window.h"
#include "guikit/pane.h"
#include "guikit/test_services.h"
#include "guikit/tool_settings.h"
#include "common/settings.h"
#include "platform/ras.h"
#include "platform/registry.h"
#include "usermgr/about.h"
#include "usermgr/app.h"
#include "usermgr/client.h"
#include "usermgr/frame.h"
#include "usermgr/list_window.h"
#include "usermgr/pane_registry.h"
#include "usermgr/session.h"
#include "usermgr/tree_window.h"
#include "usermgr/user_manager_test_support.h"

// Item places as failures show them.
void PrintTo(const QRect& r, std::ostream* os) {
  *os << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
}

namespace usermgr {
namespace {

using guikit::FindControl;
using guikit::IDCANCEL;
using guikit::IDNO;
using guikit::IDYES;
using usermgr_test::Put;

// A user pane reduced to one edit of the user's full name.
class NamePane : public guikit::TPaneDialog {
 public:
  // The record is the same one the tree node holds, so a save shows up in the node's data. The two
  // pointers lead to the fixture's refuse_ and saves_: the fixture must outlive the pane, and a
  // test can change the outcome of a save while the pane is open.
  NamePane(RecordPtr record, bool* refuse, int* saves)
      : TPaneDialog(FormUserPane), record_(std::move(record)), refuse_(refuse), saves_(saves) {
    LoadTabs("General;Extended");
    edit_ = guikit::SetControlId(new QLineEdit, 110);
    auto* box = new QVBoxLayout(TabPage(0));
    box->addWidget(edit_);
    box->addStretch();
    // Nothing else in this class marks the pane as modified. Without this call typing would leave
    // IsModified() false, and SaveRecord would return early without saving.
    WatchInput(edit_);
  }
  // Copies the record into the widgets. The modified mark is cleared last, after setText, so that
  // filling the edit does not count as a change by the user.
  void SetupWindow() override {
    const USERSTRUCT& u = std::get<USERSTRUCT>(*record_);
    Header()->setText(QStringLiteral("User %1@%2").arg(u.Alias, u.Domain));
    edit_->setText(QString::fromLatin1(u.Name));
    RecordDialogSize();
    SetModified(false);
  }
  // An empty name is the only input this pane calls invalid.
  bool IsValid() const override { return !edit_->text().isEmpty(); }
  // True means that nothing is left to save, so an unchanged pane succeeds without being counted.
  // On a refusal both the record and the modified mark stay as they were, and a later attempt
  // starts from the same state.
  bool SaveRecord() override {
    if (!IsModified()) return true;
    // Counted before the refusal is looked at, so saves_ holds the attempts on a changed pane, not
    // the successes.
    ++*saves_;
    if (*refuse_) return false;
    Put(std::get<USERSTRUCT>(*record_).Name, edit_->text().toStdString());
    SetModified(false);
    return true;
  }
  // Public because the tests type into it and read its text directly.
  QLineEdit* edit_;

 private:
  RecordPtr record_;
  bool* refuse_;
  int* saves_;
};

class MainWindowTest : public usermgr_test::UserManagerFixture {
 protected:
  void SetUp() override {
    UserManagerFixture::SetUp();
    // The factory captures this fixture, so it may only be used while the fixture lives. SetUp
    // registers a new one for each test, with that test's own refuse_ and saves_.
    RegisterPane(KindUser, [this](TUserClient&, RecordPtr record) { return new NamePane(record, &refuse_, &saves_); });
    Domain("example.test", 0, "The main domain");
    Domain("nt.test", DomainFlagNtUsers, "Local accounts");
    User("alice", "example.test", "Alice Archer");
    // Bob is the remote user, which gives the Users folder one "Local:" and one "Remote:" entry to
    // show and sort.
    User("bob", "example.test", "Bob Baker", "bob@elsewhere.test", UserFlagRemote);
    List("staff", "example.test", "Everybody");
    Exec("run", "example.test", "/usr/bin/true");
    Auto("away", "example.test", false, "away.txt");
    Route("relay", 1, "relay.test");
  }

  // Null when no pane is shown, and also when the pane is not a NamePane. Ask again after another
  // record was shown, because the pane may have been replaced.
  NamePane* Pane() { return dynamic_cast<NamePane*>(Client()->PaneArea()->Pane()); }
  // Selects Alice and makes her pane hold an unsaved change.
  void EditAlice() {
    Expand(Node({"example.test"}));
    Expand(Node({"example.test", "Users"}));
    Select(Node({"example.test", "Users", "alice@example.test"}));
    ASSERT_NE(Pane(), nullptr);
    // The cursor stands at the end after setText, so the edit now reads "Alice Archer!", the text
    // that later checks compare with.
    QTest::keyClicks(Pane()->edit_, "!");
    ASSERT_TRUE(Pane()->IsModified());
  }

  // While true, SaveRecord fails for a changed pane.
  bool refuse_ = false;
  // Attempts to save a changed pane, refused ones included.
  int saves_ = 0;
};

// Follows the list from the server node to a folder, through a sort and a re-read of the database.
// The list depends on the selected node, not on what is expanded.
TEST_F(MainWindowTest, StartsOnTheLocalDatabaseShowingItsDomains) {
  TSDIDecFrame* frame = Start();
  EXPECT_EQ(frame->windowTitle(), "TAVRIN Usermanager -- <local>");
  EXPECT_EQ(FindControl<QTreeWidget>(frame, 100), TreeWindow());
  EXPECT_EQ(FindControl<QWidget>(frame, 200), Client()->ListWindow());
  EXPECT_EQ(TreeWindow()->SelectedNode(), Client()->Tree().Server());
  EXPECT_TRUE(TreeWindow()->ItemOf(Client()->Tree().Server())->isExpanded());
  // The order ignores case: a plain byte order would put "Remote Mail Accounts" and "Static
  // Routes" before "example.test".
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"Auto Responders", "example.test", "nt.test",
                                                   "Remote Mail Accounts", "Static Routes"}));
  // Column 1 holds the description; row 1 is example.test in the order checked above.
  EXPECT_EQ(ListTexts(1)[1], "The main domain");
  // Expanding a node loads its children; the list still shows the selected
  // node's.
  Expand(Node({"example.test"}));
  EXPECT_EQ(ListTexts().size(), 5u);
  QHeaderView* header = Client()->ListWindow()->ReportView()->header();
  EXPECT_EQ(header->model()->headerData(0, Qt::Horizontal).toString(), "Domain Name");
  EXPECT_EQ(header->sectionSize(1), 300);

  // A folder lists its records with the folder's columns; a click on a
  // header sorts the records.
  Select(Node({"example.test", "Users"}));
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"alice@example.test", "bob@example.test"}));
  EXPECT_EQ(ListTexts(2), (std::vector<std::string>{"Local: example.test/alice", "Remote: bob@elsewhere.test"}));
  EXPECT_EQ(header->model()->headerData(1, Qt::Horizontal).toString(), "Full Name");
  // As text "Local: ..." comes before "Remote: ...", so Bob in front of Alice means that column 2
  // now runs in descending order.
  Client()->ListWindow()->Model()->Sort(2);
  EXPECT_EQ(ListTexts(), (std::vector<std::string>{"bob@example.test", "alice@example.test"}));

  // Update reads the database again (and the dial-up entries).
  User("carol", "example.test", "Carol");
  QTest::keyClick(TreeWindow(), Qt::Key_F5);
  Settle();
  // An update puts the selection back on the server, so the folder has to be selected again before
  // its records can be counted.
  EXPECT_EQ(TreeWindow()->SelectedNode(), Client()->Tree().Server());
  Select(Node({"example.test", "Users"}));
  EXPECT_EQ(ListTexts().size(), 3u);
}

TEST_F(MainWindowTest, ViewStylesComeFromTheToolsFileAndAreKept) {
  // Written before Start, so that the window comes up in this style. The checks below show that
  // "1" is the details view.
  ASSERT_TRUE(guikit::WriteToolString("TVRUSER", "Style", "1"));
  TSDIDecFrame* frame = Start();
  TPaneListWindow* list = Client()->ListWindow();
  EXPECT_EQ(list->CurrentView(), list->ReportView());
  EXPECT_TRUE(Action(CmViewDetails)->isChecked());
  EXPECT_FALSE(Action(CmViewLargeIcons)->isChecked());
  EXPECT_FALSE(list->Model()->index(1, 0).data(Qt::DecorationRole).isNull());

  struct Style {
    int command;
    int style;
    const char* shot;
    QWidget* view;
  } styles[] = {{CmViewLargeIcons, ViewLargeIcons, "usermgr_main_large_icons", list->IconView()},
                {CmViewSmallIcons, ViewSmallIcons, "usermgr_main_small_icons", list->IconView()},
                {CmViewList, ViewList, "usermgr_main_list", list->IconView()},
                {CmViewDetails, ViewDetails, "usermgr_main_details", list->ReportView()}};
  for (const Style& s : styles) {
    Action(s.command)->trigger();
    Settle();
    EXPECT_EQ(Client()->ViewStyleValue(), s.style);
    EXPECT_EQ(list->CurrentView(), s.view);
    EXPECT_TRUE(Action(s.command)->isChecked());
    EXPECT_TRUE(guikit::SaveScreenshot(frame, s.shot));
  }
  // List was the last of the icon view's styles in the loop; its 20 pixel pictures are still set
  // after the switch to Details.
  EXPECT_EQ(list->IconView()->iconSize().width(), 20);
  // Closing must store the style in use at that time: small icons give "2", although the file said
  // "1" at the start.
  Action(CmViewSmallIcons)->trigger();
  frame->close();
  EXPECT_EQ(guikit::GetToolString("TVRUSER", "Style"), "2");
}

// A view lays its items out as that view does, whichever view came before
// it: Large and Small Icons in rows (the second item right of the first),
// List in columns, Details as the table's rows. Every order of the four
// views is tried, each view's places compared with its first showing.
TEST_F(MainWindowTest, EachViewLaysOutItsItemsWhicheverViewCameBefore) {
  // Wide enough for three large icons side by side. In a narrower window the third would wrap to
  // the next row and the checks on r[2] would fail.
  TSDIDecFrame* frame = Start();
  frame->resize(900, 600);
  Settle();
  TPaneListWindow* list = Client()->ListWindow();
  // places() reads rows 0 to 2, so fewer than three items would make the comparisons meaningless.
  ASSERT_GE(list->Model()->rowCount(), 3);
  const std::map<int, const char*> names{{CmViewLargeIcons, "large_icons"},
                                         {CmViewSmallIcons, "small_icons"},
                                         {CmViewList, "list"},
                                         {CmViewDetails, "details"}};
  // The places of the first three items in the view in front.
  auto places = [&] {
    auto* view = qobject_cast<QAbstractItemView*>(list->CurrentView());
    std::vector<QRect> r;
    for (int row = 0; row < 3; ++row) r.push_back(view->visualRect(list->Model()->index(row, 0)));
    return r;
  };
  // Filled during the first order, which shows each of the four views once. The later orders only
  // compare with it.
  std::map<int, std::vector<QRect>> first;  // each view's places when first shown
  std::array<int, 4> order{CmViewLargeIcons, CmViewSmallIcons, CmViewList, CmViewDetails};
  // next_permutation ends when it reaches the highest order, so only a sorted start gives all 4! =
  // 24 orders, whatever the values of the command numbers.
  std::sort(order.begin(), order.end());
  std::string sequence = "start";
  do {
    for (int command : order) {
      sequence += std::string(" > ") + names.at(command);
      SCOPED_TRACE(sequence);
      Action(command)->trigger();
      Settle();
      const std::vector<QRect> r = places();
      if (command == CmViewDetails) {
        EXPECT_EQ(list->CurrentView(), list->ReportView());
        EXPECT_EQ(r[1].left(), r[0].left());
        EXPECT_GT(r[1].top(), r[0].top());
      } else {
        QListView* icons = list->IconView();
        EXPECT_EQ(list->CurrentView(), icons);
        EXPECT_TRUE(icons->isWrapping());
        if (command == CmViewList) {
          EXPECT_EQ(icons->flow(), QListView::TopToBottom);
          EXPECT_EQ(r[1].left(), r[0].left());
          EXPECT_GT(r[1].top(), r[0].top());
        } else {
          EXPECT_EQ(icons->flow(), QListView::LeftToRight);
          EXPECT_EQ(r[1].top(), r[0].top());
          // QRect::right() is left + width - 1, the last column inside the item. An item at 0 with
          // width 80 has right() 79, so the next one must start at 80 or later, without overlap.
          EXPECT_GT(r[1].left(), r[0].right());
          EXPECT_GT(r[2].left(), r[1].right());
        }
      }
      // emplace leaves an existing entry alone, so seen keeps pointing to the places of the first
      // showing and isFirst is false from then on.
      auto [seen, isFirst] = first.emplace(command, r);
      if (!isFirst) {
        EXPECT_EQ(r, seen->second);
      }
      // The test is on the trace and not on the order, so it also catches List as the last view of
      // one order followed by Large Icons as the first of the next.
      if (command == CmViewLargeIcons && sequence.ends_with("list > large_icons")) {
        EXPECT_TRUE(guikit::SaveScreenshot(frame, "usermgr_large_icons_after_list"));
      }
    }
    // The next order starts from the view still on the screen. Keeping its name makes the trace
    // show the real predecessor of the first switch.
    sequence = names.at(order.back());
  } while (std::next_permutation(order.begin(), order.end()));
  for (const auto& [command, name] : names) {
    Action(command)->trigger();
    Settle();
    EXPECT_TRUE(guikit::SaveScreenshot(frame, std::string("usermgr_view_") + name));
  }
}

// Every view opens the folder it shows, chosen afresh by a click: by a
// double click, by Return and by Accounts > Open.
TEST_F(MainWindowTest, EveryViewOpensWhatItShowsByMouseReturnAndMenu) {
  enum Means { DoubleClick, ReturnKey, Menu };
  struct Style {
    int command;
    const char* name;
  } styles[] = {{CmViewLargeIcons, "large_icons"}, {CmViewSmallIcons, "small_icons"},
                {CmViewList, "list"}, {CmViewDetails, "details"}};
  struct {
    Means means;
    const char* name;
  } ways[] = {{DoubleClick, "double_click"}, {ReturnKey, "return"}, {Menu, "menu"}};
  TSDIDecFrame* frame = Start();
  TPaneListWindow* list = Client()->ListWindow();
  // Four styles by three ways make twelve rounds in one running window, so each round has to undo
  // what the one before left behind.
  for (const Style& s : styles) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(s.name) + " by " + way.name);
      Action(s.command)->trigger();
      Expand(Node({"example.test"}));
      // The round before ended inside Users. Selecting the domain again brings its folders back
      // into the list.
      Select(Node({"example.test"}));
      Activate();
      auto* view = qobject_cast<QAbstractItemView*>(list->CurrentView());
      ASSERT_NE(view, nullptr);
      int row = -1;
      // Looked up by text because the row depends on the sorting. A row of -1 after the loop means
      // that the folder is not listed.
      for (int r = 0; r < list->Model()->rowCount(); ++r)
        if (list->Model()->index(r, 0).data().toString() == "Users") row = r;
      ASSERT_GE(row, 0);
      // A fresh selection, as a user's click makes it.
      list->Selection()->clearSelection();
      // visualRect is in the coordinates of the viewport, so the mouse events go to the viewport.
      // The Return key below goes to the view itself.
      const QPoint at = view->visualRect(list->Model()->index(row, 0)).center();
      QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
      Settle();
      EXPECT_EQ(list->SelectedItems().size(), 1u);
      EXPECT_TRUE(Action(CmOpen)->isEnabled());
      switch (way.means) {
        case DoubleClick: QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at); break;
        case ReturnKey: QTest::keyClick(view, Qt::Key_Return); break;
        case Menu:
          if (Action(CmOpen)->isEnabled()) Action(CmOpen)->trigger();
          break;
      }
      Settle();
      // All three ways must end alike: the tree moves to the folder and the list shows the
      // folder's records.
      EXPECT_EQ(TreeWindow()->SelectedNode(), Node({"example.test", "Users"}));
      EXPECT_EQ(ListTexts(), (std::vector<std::string>{"alice@example.test", "bob@example.test"}));
      if (way.means == DoubleClick) {
        EXPECT_TRUE(guikit::SaveScreenshot(frame, std::string("usermgr_opened_in_") + s.name));
      }
    }
  }
}

// The counterpart of the stored style "1", where the same report view has pictures and the Details
// command is checked.
TEST_F(MainWindowTest, AnUnknownStyleLeavesTheReportViewWithoutPictures) {
  ASSERT_TRUE(guikit::WriteToolString("TVRUSER", "Style", "9"));
  Start();
  TPaneListWindow* list = Client()->ListWindow();
  EXPECT_EQ(list->CurrentView(), list->ReportView());
  EXPECT_TRUE(list->Model()->index(0, 0).data(Qt::DecorationRole).isNull());
  for (int id : {CmViewLargeIcons, CmViewSmallIcons, CmViewList, CmViewDetails})
    EXPECT_FALSE(Action(id)->isChecked()) << id;
}

// The stored place is x, y, width, height and a last number, which is 5 after closing a normal
// window and 3 after closing a maximised one. Closing writes it, so each value prepared by hand is
// written after the close and before the next Start.
TEST_F(MainWindowTest, TheWindowPlaceIsSavedAndRestored) {
  TSDIDecFrame* frame = Start();
  EXPECT_FALSE(guikit::HasToolKey("TVRUSER", "Window"));
  frame->setGeometry(40, 50, 720, 460);
  Settle();
  frame->close();
  EXPECT_EQ(guikit::GetToolString("TVRUSER", "Window"), "40 50 720 460 5");

  ASSERT_TRUE(guikit::WriteToolString("TVRUSER", "Window", "60 70 640 420 5"));
  frame = Start();
  EXPECT_EQ(frame->geometry(), QRect(60, 70, 640, 420));
  EXPECT_FALSE(frame->isMaximized());
  frame->showMaximized();
  Settle();
  frame->close();
  // The rectangle is still the one from before maximising, not the size of the screen, so the
  // window can later be restored to it.
  EXPECT_EQ(guikit::GetToolString("TVRUSER", "Window"), "60 70 640 420 3");

  frame = Start();
  EXPECT_TRUE(frame->windowState() & Qt::WindowMaximized);
  frame->close();

  // A window closed while minimised keeps its place on the screen.
  frame = Start();
  // The stored state was maximised, so the window came up that way. It has to be normal first for
  // setGeometry to set the place that minimising must then preserve.
  frame->setWindowState(Qt::WindowNoState);
  frame->setGeometry(40, 50, 720, 460);
  frame->showMinimized();
  Settle();
  frame->close();
  // Stored with 5 like a normal window, so the next start does not come up minimised.
  EXPECT_EQ(guikit::GetToolString("TVRUSER", "Window"), "40 50 720 460 5");

  ASSERT_TRUE(guikit::WriteToolString("TVRUSER", "Window", "1 2 3"));  // malformed: the defaults
  frame = Start();
  // Taking the three numbers one after the other would make 3 the width.
  EXPECT_NE(frame->geometry().width(), 3);
}

TEST_F(MainWindowTest, AtExitTheServerIsToldToReloadAndTheSessionEnds) {
  int sv[2];
  // sv[0] becomes the program's control connection and sv[1] plays the server at the other end.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const char reply[] = "New values saved to service.\r\n>";
  // The answer is put into the socket in advance because the test and the program share one
  // thread: nobody could write it while close() waits for it. The - 1 leaves out the terminating
  // zero of the string, so the data ends with the ">" prompt.
  ASSERT_EQ(write(sv[1], reply, sizeof reply - 1), static_cast<ssize_t>(sizeof reply - 1));
  TSDIDecFrame* frame = Start();
  State().ControlSocket = sv[0];
  State().ReloadRequested = true;
  EXPECT_TRUE(Action(CmDisconnect)->isEnabled());
  frame->close();
  EXPECT_EQ(State().ControlSocket, 0);
  EXPECT_EQ(State().Database, 0);
  std::string got;
  char buf[64];
  // read returns 0 only once the program's end is closed and the data is used up. If the exit left
  // the socket open, this loop would block instead of ending.
  for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  EXPECT_EQ(got, "SAVE\r\nQUIT\r\n");  // then the end of the connection
  close(sv[1]);
  // Put back by hand, so that the request does not stay set after this test.
  State().ReloadRequested = false;
}

TEST_F(MainWindowTest, CommandsFollowTheFocusedWindow) {
  Start();
  EXPECT_TRUE(Action(CmConnect)->isEnabled());
  EXPECT_FALSE(Action(CmDisconnect)->isEnabled());
  EXPECT_TRUE(Action(CmNewUser)->isEnabled());
  EXPECT_TRUE(Action(CmNewRoute)->isEnabled());
  EXPECT_FALSE(Action(CmPaste)->isEnabled());

  TreeWindow()->setFocus();
  Select(Node({"example.test", "Users"}));
  // The enabled commands depend on the window with the focus. It is set again after each
  // selection, so the checks speak for the tree wherever selecting left the focus.
  TreeWindow()->setFocus();
  EXPECT_FALSE(Action(CmDelete)->isEnabled());  // a folder
  EXPECT_FALSE(Action(CmProperties)->isEnabled());
  EXPECT_TRUE(Action(CmOpen)->isEnabled());
  Select(Node({"example.test"}));
  TreeWindow()->setFocus();
  EXPECT_TRUE(Action(CmDelete)->isEnabled());  // a domain
  EXPECT_TRUE(Action(CmProperties)->isEnabled());
  EXPECT_FALSE(Action(CmCopy)->isEnabled());

  // In the list: one record selected.
  Select(Node({"example.test", "Executables"}));
  TPaneListWindow* list = Client()->ListWindow();
  list->CurrentView()->setFocus();
  // Rows selects the whole row, which counts as one item in the table as well as in the icon view.
  // ClearAndSelect drops whatever was selected before.
  list->Selection()->setCurrentIndex(list->Model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Settle();
  EXPECT_TRUE(Action(CmCopy)->isEnabled());
  EXPECT_TRUE(Action(CmDelete)->isEnabled());
  EXPECT_FALSE(Action(CmOpen)->isEnabled());

  // A folder selected in the list opens, and cannot be copied.
  Select(Node({"example.test"}));
  list->CurrentView()->setFocus();
  list->Selection()->setCurrentIndex(list->Model()->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  Settle();
  EXPECT_TRUE(Action(CmOpen)->isEnabled());
  EXPECT_FALSE(Action(CmCopy)->isEnabled());
  EXPECT_FALSE(Action(CmDelete)->isEnabled());

  // A handled command runs; Back goes up one level.
  int opened = 0;
  // The handler refers to a local variable, so it must not run after this test has returned.
  Client()->SetCommandHandler(CmOpen, [&] { ++opened; });
  // Open is still enabled here from the folder selected in the list above; a disabled action would
  // ignore trigger() and leave opened at 0.
  Action(CmOpen)->trigger();
  EXPECT_EQ(opened, 1);
  Select(Node({"example.test", "Users"}));
  Client()->EvCommand(CmBack);
  Settle();
  EXPECT_EQ(TreeWindow()->SelectedNode(), Node({"example.test"}));
}

// Goes through each answer to the question in turn: Cancel, Yes with a refused save (twice), Yes
// with a successful one, and No. The answer is set before each selection that makes the program
// ask.
TEST_F(MainWindowTest, AChangedPaneIsOfferedForSavingBeforeAnotherRecordIsShown) {
  TSDIDecFrame* frame = Start();
  EditAlice();
  EXPECT_TRUE(Client()->PaneShown());
  EXPECT_EQ(FindControl<guikit::TPaneDialog>(frame, 5000), Pane());
  guikit::SaveScreenshot(frame, "usermgr_user_pane");
  NamePane* alicePane = Pane();
  TreeNode* bob = Node({"example.test", "Users", "bob@example.test"});

  services_.boxes().answers = {IDCANCEL};
  Select(bob);
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].text, "The current record was changed. Would you like to save it ?");
  EXPECT_EQ(services_.boxes().shown[0].caption, "Save changes ?");
  EXPECT_EQ(services_.boxes().shown[0].flags, guikit::MB_YESNOCANCEL | guikit::MB_ICONQUESTION);
  EXPECT_EQ(Pane(), alicePane);  // Cancel: the pane and its change stay
  EXPECT_EQ(Pane()->edit_->text(), "Alice Archer!");

  // The tree stays on the record the pane shows: choosing another again
  // asks again. A refused save keeps the pane, and the tree on its record,
  // also after a click on a folder.
  TreeNode* alice = Node({"example.test", "Users", "alice@example.test"});
  // The current node and the highlighted items are separate things in a tree widget, so both are
  // checked: the highlight could move to another record while the current node goes back.
  auto onAlice = [&] {
    EXPECT_EQ(TreeWindow()->SelectedNode(), alice);
    EXPECT_EQ(TreeWindow()->selectedItems(), QList<QTreeWidgetItem*>{TreeWindow()->ItemOf(alice)});
  };
  onAlice();
  refuse_ = true;
  services_.boxes().answers = {IDYES};
  Select(bob);
  // The first attempt: the Cancel before it never reached SaveRecord.
  EXPECT_EQ(saves_, 1);
  EXPECT_EQ(Pane(), alicePane);
  onAlice();
  services_.boxes().answers = {IDYES};
  QTreeWidgetItem* users = TreeWindow()->ItemOf(Node({"example.test", "Users"}));
  // A real click instead of Select, so that the mouse handling of the tree takes part in putting
  // the selection back.
  QTest::mouseClick(TreeWindow()->viewport(), Qt::LeftButton, {}, TreeWindow()->visualItemRect(users).center());
  Settle();
  EXPECT_EQ(saves_, 2);
  EXPECT_EQ(Pane(), alicePane);
  EXPECT_TRUE(Client()->PaneShown());
  onAlice();
  guikit::SaveScreenshot(frame, "usermgr_refused_save_stays_on_the_record");

  refuse_ = false;
  services_.boxes().answers = {IDYES};
  Select(bob);
  EXPECT_EQ(saves_, 3);
  // Alice's pane has given way to Bob's, so alicePane must not be used from here on.
  ASSERT_NE(Pane(), nullptr);
  EXPECT_EQ(Pane()->edit_->text(), "Bob Baker");
  EXPECT_EQ(TreeWindow()->SelectedNode(), bob);
  // Read from the tree's node, which shows that the save reached the shared record and not just
  // the pane.
  EXPECT_STREQ(RecordAs<USERSTRUCT>(*alice->Data())->Name, "Alice Archer!");

  // No drops the change; selecting a folder brings the list back.
  QTest::keyClicks(Pane()->edit_, "?");
  services_.boxes().answers = {IDNO};
  Select(Node({"example.test", "Users"}));
  EXPECT_FALSE(Client()->PaneShown());
  EXPECT_EQ(Client()->PaneArea()->Pane(), nullptr);
  EXPECT_EQ(Client()->ListWindow()->isVisible(), true);
  // The typed "?" was only in the edit; nothing but SaveRecord copies it to the record.
  EXPECT_STREQ(RecordAs<USERSTRUCT>(*bob->Data())->Name, "Bob Baker");
  // One Cancel, three Yes and one No make five questions. Showing Bob after the successful save
  // and selecting the folder after No asked nothing more.
  EXPECT_EQ(services_.boxes().shown.size(), 5u);
}

TEST_F(MainWindowTest, InsideAPaneF1IsItsHelpAndReturnOrEscapeDoNothing) {
  Start();
  EditAlice();
  QTest::keyClick(Pane()->edit_, Qt::Key_F1);
  ASSERT_EQ(services_.launcher().help.size(), 1u);
  EXPECT_EQ(services_.launcher().help[0].command, guikit::HelpCommand::Context);
  // The help context is the pane's own control number, the one under which the window finds it.
  EXPECT_EQ(services_.launcher().help[0].context, 5000);
  EXPECT_EQ(services_.launcher().help[0].file, guikit::HelpPath("usermgr.html"));
  // In an ordinary Qt dialog Return presses the default button and Escape closes the dialog.
  // Embedded in the main window, the pane must neither save nor disappear on these keys.
  for (auto key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) QTest::keyClick(Pane()->edit_, key);
  EXPECT_EQ(saves_, 0);
  EXPECT_TRUE(Pane()->IsModified());
  EXPECT_TRUE(Pane()->isVisible());
  EXPECT_TRUE(app_->MainWindow()->isVisible());

  // Outside a pane F1 is the help's contents.
  TreeWindow()->setFocus();
  QTest::keyClick(TreeWindow(), Qt::Key_F1);
  ASSERT_EQ(services_.launcher().help.size(), 2u);
  EXPECT_EQ(services_.launcher().help[1].command, guikit::HelpCommand::Contents);
  EXPECT_TRUE(app_->MainWindow()->HelpOpened());
}

// An exit may only start once the question about the pane is settled. Until then the database
// stays open and no settings are written.
TEST_F(MainWindowTest, ClosingAsksFirstAndCancelKeepsTheProgramRunning) {
  TSDIDecFrame* frame = Start();
  EditAlice();
  services_.boxes().answers = {IDCANCEL};
  EXPECT_FALSE(frame->close());
  EXPECT_TRUE(frame->isVisible());
  EXPECT_NE(State().Database, 0);  // nothing was torn down
  EXPECT_EQ(Pane()->edit_->text(), "Alice Archer!");

  // Yes counts only if the save works: a refused one has the same effect as Cancel, so the change
  // is not lost.
  refuse_ = true;
  services_.boxes().answers = {IDYES};
  EXPECT_FALSE(frame->close());  // a failed save keeps it running too
  EXPECT_TRUE(frame->isVisible());
  // Its absence shows that the settings are written only after the close is accepted. After the
  // answer No below, both keys exist.
  EXPECT_FALSE(guikit::HasToolKey("TVRUSER", "Style"));

  services_.boxes().answers = {IDNO};
  EXPECT_TRUE(frame->close());
  EXPECT_EQ(State().Database, 0);
  EXPECT_TRUE(guikit::HasToolKey("TVRUSER", "Style"));
  EXPECT_TRUE(guikit::HasToolKey("TVRUSER", "Window"));
  EXPECT_TRUE(services_.launcher().help.empty());  // help never opened: no help call at exit
}

TEST_F(MainWindowTest, HelpOpenedIsClosedAtExit) {
  TSDIDecFrame* frame = Start();
  Action(CmHelpContents)->trigger();
  frame->close();
  // The first call opened the contents, the second is the one made at exit. Without the first
  // there would be none, as the test above checks.
  ASSERT_EQ(services_.launcher().help.size(), 2u);
  EXPECT_EQ(services_.launcher().help[1].command, guikit::HelpCommand::Quit);
}

TEST_F(MainWindowTest, DialUpNamesAreReadAtStartAndOnUpdate) {
  // Written before Start because the names are read at startup. The file's name becomes the
  // entry's name, and each name is followed by a semicolon, also the last: "isp" gives "isp;".
  tavrin_test::WriteTestFile(home_ / "peers/isp", "noauth\n");
  Start();
  EXPECT_EQ(State().RasEntryNames, "isp;");
  tavrin_test::WriteTestFile(home_ / "peers/work", "noauth\n");
  Action(CmUpdate)->trigger();
  Settle();
  EXPECT_EQ(State().RasEntryNames, "isp;work;");
}

TEST_F(MainWindowTest, TheAboutBoxNamesTheVersion) {
  TSDIDecFrame* frame = Start();
  TUserAboutDlg about(frame);
  EXPECT_EQ(about.windowTitle(), "About...");
  // Fatal, because the next line uses the label without checking it.
  ASSERT_NE(FindControl<QLabel>(&about, 900), nullptr);
  EXPECT_EQ(FindControl<QLabel>(&about, 900)->text(), "Version 3.10");
  EXPECT_EQ(about.objectName(), "id22000");
}

}  // namespace
}  // namespace usermgr
