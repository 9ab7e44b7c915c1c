// The user manager's main window makes room instead of squeezing: a record
// pane grows the window and leaves the tree its width, the divider stays
// movable, large-icon labels wrap, and F1 in a pane opens the shipped help
// at that pane's page (or says that the help file is missing).
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTextBrowser>
#include <QTreeView>
#include <QFileInfo>
#include <QListView>
#include <QSplitterHandle>
#include <QTextBlock>

#include "guikit/help_window.h"
#include "guikit/launcher.h"
#include "usermgr/domain_dialog.h"
#include "usermgr/list_files_dialog.h"
#include "usermgr/list_member_dialogs.h"
#include "usermgr/list_pane.h"
#include "usermgr/list_window.h"
#include "usermgr/route_pane.h"
#include "usermgr/user_manager_test_support.h"
#include "usermgr/user_pane.h"

namespace usermgr {
namespace {

class WindowFitTest : public usermgr_test::UserManagerFixture {
 protected:
  void SetUp() override {
    UserManagerFixture::SetUp();
    RegisterUserPane();
    RegisterListPane();
    RegisterRoutePane();
    Domain("mail.example.test", 0, "The main domain");
    User("administrator", "mail.example.test", "Alice Archer");
    List("staff", "mail.example.test", "Everybody");
    Route("relay", 1, "relay.example.test");
  }
  void TearDown() override {
    guikit::CloseHelpWindow();
    Settle();
    UserManagerFixture::TearDown();
  }
  int TreeWidth() { return Client()->TreeWindow()->width(); }
  // Waits until the window has made room for the open pane.
  bool PaneFits() {
    return QTest::qWaitFor([this] {
      guikit::TPaneDialog* pane = Client()->PaneArea()->Pane();
      return pane != nullptr && Client()->PaneArea()->width() >= pane->DialogSize().width() &&
             Client()->PaneArea()->height() >= pane->DialogSize().height();
    });
  }
  // Expands the folders on the way and selects the record, as clicks do.
  void Open(std::initializer_list<const char*> path) {
    TreeNode* n = Client()->Tree().Server();
    for (const char* step : path) {
      TreeNode* next = nullptr;
      for (const auto& c : n->Children())
        if (c->Text() == step) next = c.get();
      ASSERT_NE(next, nullptr) << step;
      n = next;
      if (step != *(path.end() - 1)) Expand(n);
    }
    Select(n);
    Settle();
  }
};

TEST_F(WindowFitTest, ARecordPaneGrowsTheWindowAndLeavesTheTreeItsWidth) {
  TSDIDecFrame* frame = Start();
  ASSERT_EQ(frame->size(), QSize(760, 480));
  const int tree = TreeWidth();
  ASSERT_GT(tree, 150);
  struct {
    std::initializer_list<const char*> path;
    const char* shot;
  } records[] = {
      {{"mail.example.test", "Users", "administrator@mail.example.test"}, "usermgr_pane_user_window_grown"},
      {{"mail.example.test", "Mailing Lists", "staff@mail.example.test"}, "usermgr_pane_list_window_grown"},
  };
  for (const auto& r : records) {
    SCOPED_TRACE(r.shot);
    Open(r.path);
    ASSERT_NE(Client()->PaneArea()->Pane(), nullptr);
    ASSERT_TRUE(PaneFits());
    Settle();
    EXPECT_GE(TreeWidth(), tree);
    EXPECT_TRUE(guikit::SaveScreenshot(frame, r.shot));
  }

  // The divider still moves: dragged right, the tree is wider and the
  // window grows again so that the pane keeps its room.
  QSplitterHandle* handle = Client()->handle(1);
  const int before = TreeWidth();
  guikit::DragWidget(handle, handle->rect().center(), handle->mapToGlobal(handle->rect().center()) + QPoint(80, 0));
  Settle();
  EXPECT_GE(TreeWidth(), before + 60);
  EXPECT_TRUE(PaneFits());
  EXPECT_TRUE(guikit::SaveScreenshot(frame, "usermgr_pane_after_divider_drag"));
}

TEST_F(WindowFitTest, AMaximisedWindowIsLeftAsItIs) {
  TSDIDecFrame* frame = Start();
  frame->showMaximized();
  Settle();
  const QSize maximised = frame->size();
  Open({"mail.example.test", "Users", "administrator@mail.example.test"});
  Settle();
  EXPECT_EQ(frame->size(), maximised);
  EXPECT_TRUE(frame->isMaximized());
}

TEST_F(WindowFitTest, LargeIconLabelsWrapInsteadOfBeingCut) {
  User("postmasterofeverydomain", "mail.example.test", "Paul Post");
  TSDIDecFrame* frame = Start();
  Command(CmViewLargeIcons);
  Open({"mail.example.test", "Users"});
  auto* icons = frame->findChild<QListView*>(QStringLiteral("iconView"));
  ASSERT_NE(icons, nullptr);
  ASSERT_TRUE(icons->isVisible());
  ASSERT_GT(icons->model()->rowCount(), 0);
  // Too long for one line under the icon, each is shown whole on several:
  // an address breaks after its "@" and dots, and a local part too long
  // for a line of its own (no dot in it) breaks inside, its "@" kept.
  const QFontMetrics fm(icons->font());
  const QString labels[] = {QStringLiteral("administrator@mail.example.test"),
                            QStringLiteral("postmasterofeverydomain@mail.example.test")};
  for (const QString& label : labels) {
    SCOPED_TRACE(label.toStdString());
    QModelIndex item;
    for (int row = 0; row < icons->model()->rowCount(); ++row)
      if (icons->model()->index(row, 0).data().toString() == label) item = icons->model()->index(row, 0);
    ASSERT_TRUE(item.isValid());
    ASSERT_GT(fm.horizontalAdvance(label), icons->gridSize().width());
    // Laid out as the view lays out a label of the icon grid.
    QStyleOptionViewItem option;
    option.initFrom(icons);
    option.features |= QStyleOptionViewItem::WrapText;
    option.decorationPosition = QStyleOptionViewItem::Top;
    option.rect = QRect(QPoint(0, 0), icons->gridSize());
    const QSize wanted = icons->itemDelegate()->sizeHint(option, item);
    EXPECT_LE(wanted.width(), icons->gridSize().width());
    EXPECT_GE(wanted.height(), 2 * fm.lineSpacing());  // several lines, not one cut short
    EXPECT_LE(wanted.height(), icons->gridSize().height() - icons->iconSize().height());
  }
  EXPECT_TRUE(guikit::SaveScreenshot(frame, "usermgr_large_icons_wrapped"));
}

// A folder name of several words wraps between its words, never inside one:
// "Remote Mail Accounts" shows as "Remote Mail" over "Accounts".
TEST_F(WindowFitTest, LargeIconLabelsBreakBetweenWords) {
  TSDIDecFrame* frame = Start();
  Command(CmViewLargeIcons);
  Open({"mail.example.test"});
  auto* icons = frame->findChild<QListView*>(QStringLiteral("iconView"));
  ASSERT_NE(icons, nullptr);
  ASSERT_TRUE(icons->isVisible());
  auto* labels = dynamic_cast<WrappingLabels*>(icons->itemDelegate());
  ASSERT_NE(labels, nullptr);
  int multiWord = 0;
  for (int row = 0; row < icons->model()->rowCount(); ++row) {
    const QModelIndex item = icons->model()->index(row, 0);
    const QString label = item.data().toString();
    SCOPED_TRACE(label.toStdString());
    if (!label.contains(QLatin1Char(' '))) continue;
    ++multiWord;
    // No break chance inside a word: the label wraps at its blanks, and each
    // word fits a line under the icon whole.
    EXPECT_EQ(labels->ShownText(item), label);
    for (const QString& word : label.split(QLatin1Char(' '), Qt::SkipEmptyParts))
      EXPECT_LT(icons->fontMetrics().horizontalAdvance(word), icons->gridSize().width()) << word.toStdString();
  }
  EXPECT_GE(multiWord, 3);  // "Mailing Lists", "Auto Responders", "Remote Mail Accounts", ...
  EXPECT_TRUE(guikit::SaveScreenshot(frame, "usermgr_large_icons_words"));
}

TEST_F(WindowFitTest, F1InAPaneOpensTheShippedHelpAtThatPanesPage) {
  ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(guikit::HelpPath("usermgr.html"))));
  guikit::SetLauncher(nullptr);  // the program's own launcher: the help window
  Start();
  Open({"mail.example.test", "Users", "administrator@mail.example.test"});
  ASSERT_TRUE(PaneFits());
  QWidget* field = Client()->PaneArea()->Pane()->focusWidget();
  QTest::keyClick(field ? field : Client()->PaneArea()->Pane(), Qt::Key_F1);
  guikit::HelpWindow* help = guikit::CurrentHelpWindow();
  ASSERT_NE(help, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(help));
  EXPECT_TRUE(services_.boxes().shown.empty());
  const QUrl source = help->Browser()->source();
  EXPECT_EQ(source.toLocalFile().toStdString(), guikit::HelpPath("usermgr.html"));
  EXPECT_EQ(source.fragment(), QStringLiteral("5000"));
  // The page of the user pane stands at the top of the window.
  QTextBrowser* b = help->Browser();
  const QTextCursor top = b->cursorForPosition(QPoint(4, 4));
  EXPECT_GT(b->verticalScrollBar()->value(), 0);
  EXPECT_EQ(top.block().text(), QStringLiteral("User"));
  EXPECT_TRUE(guikit::SaveScreenshot(help, "usermgr_help_user_pane"));

  // Help › Contents goes to the top of the same page.
  Action(CmHelpContents)->trigger();
  EXPECT_EQ(guikit::CurrentHelpWindow(), help);
  EXPECT_EQ(b->verticalScrollBar()->value(), 0);
  EXPECT_EQ(b->document()->firstBlock().text(), QStringLiteral("TAVRIN User Manager"));
}

TEST(UserManagerHelp, EveryPaneAndDialogHasItsPageInTheShippedHelp) {
  QFile file(QString::fromStdString(guikit::HelpPath("usermgr.html")));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(file.readAll());
  for (int id : {int(FormUserPane), int(FormListPane), int(FormAutoPane), int(FormExecPane), int(FormAccountPane),
                 int(FormRoutePane), kDomainDialogId, kMemberDialogId, kImportDialogId, kFilesDialogId})
    EXPECT_TRUE(html.contains(QStringLiteral("<a name=\"%1\">").arg(id))) << id;
  EXPECT_TRUE(html.contains(QStringLiteral("<a name=\"using-help\">")));
}

TEST_F(WindowFitTest, AMissingHelpFileIsReported) {
  guikit::SetLauncher(nullptr);
  Start();
  const std::string missing = home_ / "no-help/usermgr.html";
  State().HelpFilePath = missing;
  guikit::TPaneDialog::SetHelpFile(missing);
  Open({"Static Routes", "relay"});
  ASSERT_NE(Client()->PaneArea()->Pane(), nullptr);
  QTest::keyClick(Client()->PaneArea()->Pane(), Qt::Key_F1);
  Action(CmHelpContents)->trigger();
  ASSERT_EQ(services_.boxes().shown.size(), 2u);
  for (const auto& box : services_.boxes().shown) {
    EXPECT_NE(box.text.find(missing), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("missing"), std::string::npos) << box.text;
  }
  EXPECT_EQ(guikit::CurrentHelpWindow(), nullptr);
}

}  // namespace
}  // namespace usermgr
