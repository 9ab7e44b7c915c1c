// The user manager's tool bar on its real main window, offscreen: the 17
// buttons, the four styles kept in tvrtools.ini, the buttons' commands and
// enabling following the menu, and the bar docked left, floating and docked
// back.
#include "usermgr/toolbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScreen>
#include <QStatusBar>

#include "guikit/dockable_bar.h"
#include "guikit/harbor.h"
#include "guikit/test_services.h"
#include "guikit/tool_settings.h"
#include "guikit/toolbar_gadgets.h"
#include "usermgr/user_manager_test_support.h"

namespace usermgr {
namespace {

using guikit::AButtonGadget;
using guikit::ADockableControlBar;

// Each helper goes through app_ on every call and keeps no pointer, so none may be used before
// Start(), and all follow the bar when a style command rebuilds it.
class MainToolBarTest : public usermgr_test::UserManagerFixture {
 protected:
  // The base opens the database that Domain() and User() write to, so it must run first. Both
  // records are stored before any test calls Start(); alice is the record the enabling test
  // selects to make Cut available.
  void SetUp() override {
    UserManagerFixture::SetUp();
    Domain("example.test", 0, "The main domain");
    User("alice", "example.test", "Alice Archer");
  }
  TMainToolBar* ToolBar() { return app_->MainWindow()->ToolBar(); }
  ADockableControlBar* Bar() { return ToolBar()->Bar(); }
  // Follows the order of Gadgets() and skips separators and embedded controls, so index i is the
  // i-th button and not the i-th gadget.
  std::vector<AButtonGadget*> Buttons() {
    std::vector<AButtonGadget*> out;
    for (guikit::AGadget* g : Bar()->Gadgets())
      if (auto* b = dynamic_cast<AButtonGadget*>(g)) out.push_back(b);
    return out;
  }
  // The cast is unchecked: pass only an id that belongs to a button.
  AButtonGadget* ButtonFor(int command) { return static_cast<AButtonGadget*>(Bar()->GadgetWithId(command)); }
  // Null while the bar sits in an edge slip, so this also tells docked from floating.
  guikit::AFloatingSlip* Floating() { return qobject_cast<guikit::AFloatingSlip*>(Bar()->parentWidget()); }
  QPoint HarborGlobal(int x, int y) { return ToolBar()->Harbor()->mapToGlobal(QPoint(x, y)); }
};

TEST_F(MainToolBarTest, SeventeenButtonsWithTheirCaptionsPicturesAndCommands) {
  Start();
  ASSERT_NE(ToolBar(), nullptr);
  EXPECT_EQ(Bar()->parentWidget(), ToolBar()->Harbor()->EdgeSlip(guikit::LocTop));
  // The bar starts two pixels outside the slip, which is why the slip's thickness is later
  // expected to be the bar's height less 2: a bar 30 high at y -2 ends at 28.
  EXPECT_EQ(Bar()->pos(), QPoint(-2, -2));
  EXPECT_TRUE(Bar()->GetCaption().empty());
  EXPECT_EQ(Bar()->GetId(), 0);
  struct {
    const char* caption;
    int command;
  } rows[] = {{"Connect..", CmConnect},         {"Disconnect", CmDisconnect},    {"Domain", CmNewDomain},
              {"User", CmNewUser},              {"Mailing list", CmNewList},     {"Responder", CmNewAuto},
              {"Executable", CmNewExec},        {"Remote Acc.", CmNewAccount},   {"Stat. Route", CmNewRoute},
              {"Cut", CmCut},                   {"Copy", CmCopy},                {"Insert", CmPaste},
              {"Lg. Symbols", CmViewLargeIcons}, {"Sm. Symbols", CmViewSmallIcons}, {"Listview", CmViewList},
              {"Details", CmViewDetails},       {"Back", CmBack}};
  std::vector<AButtonGadget*> buttons = Buttons();
  // An ASSERT, because the loop below indexes rows by button and must not run past its 17 entries.
  ASSERT_EQ(buttons.size(), 17u);
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(rows[i].caption);
    EXPECT_EQ(buttons[i]->GetButtonText(), rows[i].caption);
    EXPECT_EQ(buttons[i]->GetCommandId(), rows[i].command);
    // Pictures are numbered by button alone; a separator takes no place in the strip.
    EXPECT_EQ(buttons[i]->GetGlyphIndex(), static_cast<int>(i));
    EXPECT_EQ(buttons[i]->GetButtonStyle(), 2);
  }
  // Separators after buttons 2, 3, 9, 12 and 16.
  std::vector<int> separatorsAfter;
  // Counts the buttons passed so far, and each separator notes that count. Connect.. and
  // Disconnect give 2, Domain makes 3, six more records 9, three clipboard buttons 12 and four
  // views 16, which leaves Back alone at the end.
  int seen = 0;
  for (guikit::AGadget* g : Bar()->Gadgets()) {
    if (dynamic_cast<AButtonGadget*>(g))
      ++seen;
    else if (auto* sep = dynamic_cast<guikit::ASeparatorGadget*>(g)) {
      separatorsAfter.push_back(seen);
      EXPECT_EQ(sep->SeparatorSize, 6);
    }
  }
  EXPECT_EQ(separatorsAfter, (std::vector<int>{2, 3, 9, 12, 16}));
  // One 20-pixel picture for each button side by side, so 340 by 20.
  EXPECT_EQ(ToolBar()->Bitmap().size(), QSize(17 * 20, 20));
  EXPECT_EQ(buttons[0]->GetBounds().size(), QSize(26, 26));
}

TEST_F(MainToolBarTest, AStyleBelowOneActsAsIconsOnly) {
  for (const char* value : {"0", "-3"}) {
    SCOPED_TRACE(value);
    // Written before Start(), since the window has to find the value in the settings when it comes
    // up.
    ASSERT_TRUE(guikit::WriteToolString("TVRUSER", "ToolbarStyle", value));
    Start();
    EXPECT_EQ(ToolBar()->Style(), 2);
    EXPECT_EQ(ToolBar()->Bitmap().width(), 17 * 20);
    EXPECT_EQ(Buttons()[0]->GetBounds().size(), QSize(26, 26));
    EXPECT_TRUE(Action(CmToolbarIcons)->isChecked());
    // Start() constructs the next TUserApp before the assignment to app_ destroys the old one, so
    // the first window is closed here, ahead of the second round.
    app_->MainWindow()->close();
  }
}

TEST_F(MainToolBarTest, TheStyleCommandsRebuildTheBarAndAreKept) {
  TSDIDecFrame* frame = Start();
  struct {
    int command;
    const char* value;
    int style;
    const char* shot;
  } rows[] = {{CmToolbarIconText, "4", 4, "usermgr_toolbar_icon_and_text"},
              {CmToolbarText, "3", 3, "usermgr_toolbar_text_only"},
              {CmToolbarIcons, "2", 2, "usermgr_toolbar_icons_only"},
              {CmToolbarSmallIcons, "1", 1, "usermgr_toolbar_small_icons"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    Command(row.command);
    EXPECT_EQ(guikit::GetToolString("TVRUSER", "ToolbarStyle"), row.value);
    EXPECT_EQ(ToolBar()->Style(), row.style);
    EXPECT_EQ(Buttons().size(), 17u);
    for (int other : {CmToolbarIconText, CmToolbarIcons, CmToolbarText, CmToolbarSmallIcons}) {
      EXPECT_TRUE(Action(other)->isEnabled());
      // Exactly one of the four is checked: the comparison is true only for the command just run.
      EXPECT_EQ(Action(other)->isChecked(), other == row.command) << other;
    }
    // The slip follows the bar's new height.
    EXPECT_EQ(ToolBar()->Harbor()->EdgeSlip(guikit::LocTop)->Thickness(), Bar()->height() - 2);
    EXPECT_TRUE(guikit::SaveScreenshot(frame, row.shot));
  }
  // Small icons: the 16-pixel strip and 19-pixel buttons, after a restart too.
  EXPECT_EQ(ToolBar()->Bitmap().size(), QSize(17 * 16, 16));
  EXPECT_EQ(Buttons()[0]->GetBounds().size(), QSize(19, 19));
  // The second Start() makes a new application object, so style 1 can only come from the stored
  // setting.
  frame->close();
  Start();
  EXPECT_EQ(ToolBar()->Style(), 1);
  EXPECT_TRUE(Action(CmToolbarSmallIcons)->isChecked());
  EXPECT_FALSE(Action(CmToolbarIcons)->isChecked());
  EXPECT_EQ(Buttons()[0]->GetBounds().size(), QSize(19, 19));
}

TEST_F(MainToolBarTest, EveryButtonCanBeReachedInEveryStyleDockedOrFloating) {
  TSDIDecFrame* frame = Start();
  // How the bar wraps depends on the width it gets, so the width is settled before anything is
  // measured.
  ASSERT_EQ(frame->width(), 760);
  const QRect screen = frame->screen()->availableGeometry();
  struct {
    int command;
    const char* docked;
    const char* floating;
  } rows[] = {{CmToolbarText, "usermgr_toolbar_text_only_wrapped", "usermgr_toolbar_text_only_floating"},
              {CmToolbarIconText, "usermgr_toolbar_icon_and_text_wrapped", "usermgr_toolbar_icon_and_text_floating"},
              {CmToolbarIcons, nullptr, nullptr}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    Command(row.command);
    Settle();
    guikit::AEdgeSlip* top = ToolBar()->Harbor()->EdgeSlip(guikit::LocTop);
    // Also proves that the previous round's second ToggleDocking() brought the bar back to the top
    // edge.
    ASSERT_EQ(Bar()->parentWidget(), top);
    // Every button lies inside the part of the slip the window shows.
    ASSERT_EQ(Buttons().size(), 17u);
    for (AButtonGadget* b : Buttons()) {
      // Button bounds are in the bar's coordinates. They are mapped to the slip because the bar is
      // shifted against it and can reach beyond it: a button may lie inside the bar and still be
      // cut off by the slip.
      const QRect inSlip(Bar()->mapTo(top, b->GetBounds().topLeft()), b->GetBounds().size());
      EXPECT_TRUE(top->rect().contains(inSlip)) << b->GetId();
      EXPECT_TRUE(frame->rect().contains(QRect(Bar()->mapTo(frame, b->GetBounds().topLeft()), inSlip.size())));
    }
    EXPECT_EQ(top->Thickness(), Bar()->height() - 2);
    if (row.docked != nullptr) {
      EXPECT_TRUE(guikit::SaveScreenshot(frame, row.docked));
    }

    // Floating, the bar is no wider than the screen.
    Bar()->ToggleDocking();
    // Settle() delivers posted events and deferred deletions, so the new parent and size are final
    // before they are read.
    Settle();
    ASSERT_NE(Floating(), nullptr);
    EXPECT_LE(Floating()->width(), screen.width());
    for (AButtonGadget* b : Buttons()) EXPECT_TRUE(Bar()->rect().contains(b->GetBounds())) << b->GetId();
    if (row.floating != nullptr) {
      EXPECT_TRUE(guikit::SaveScreenshot(Floating(), row.floating));
    }
    // Docked again, as the next row's first ASSERT expects.
    Bar()->ToggleDocking();
    Settle();
  }
}

TEST_F(MainToolBarTest, ButtonsRunTheFramesCommandsAndFollowTheMenusEnabling) {
  Start();
  // Enabling as the menu's.
  for (AButtonGadget* b : Buttons()) {
    // Action() runs UpdateCommands() before it returns, so the menu state is fresh when compared.
    // A button whose command has no action is passed over.
    QAction* a = Action(b->GetCommandId());
    if (a != nullptr) {
      EXPECT_EQ(b->GetEnabled(), a->isEnabled()) << b->GetButtonText();
    }
  }
  EXPECT_FALSE(ButtonFor(CmDisconnect)->GetEnabled());
  EXPECT_TRUE(ButtonFor(CmBack)->GetEnabled());
  EXPECT_FALSE(ButtonFor(CmCut)->GetEnabled());
  FocusTreeOn(Node({"example.test"}));
  // Node() finds only children the model already holds, so each level is expanded before the next
  // one is looked up.
  Expand(Node({"example.test"}));
  Expand(Node({"example.test", "Users"}));
  FocusTreeOn(Node({"example.test", "Users", "alice@example.test"}));
  // Asked before the button on purpose: Action() refreshes the commands, while ButtonFor() only
  // looks up a gadget.
  EXPECT_TRUE(Action(CmCut)->isEnabled());
  EXPECT_TRUE(ButtonFor(CmCut)->GetEnabled());

  // A click on "Details" switches the list as the menu item does; the
  // checked view shows as a pressed button.
  AButtonGadget* details = ButtonFor(CmViewDetails);
  // Gadgets are not widgets of their own, so the click goes to the bar at the button's centre.
  QTest::mouseClick(Bar(), Qt::LeftButton, {}, details->GetBounds().center());
  Settle();
  EXPECT_EQ(Client()->ViewStyleValue(), ViewDetails);
  EXPECT_TRUE(Action(CmViewDetails)->isChecked());
  EXPECT_EQ(details->GetButtonState(), guikit::AButtonBase::Down);
  EXPECT_EQ(ButtonFor(CmViewLargeIcons)->GetButtonState(), guikit::AButtonBase::Up);
  // The pointer over a button shows its hint in the status bar.
  const QPoint over = ButtonFor(CmNewUser)->GetBounds().center();
  QMouseEvent move(QEvent::MouseMove, QPointF(over), QPointF(Bar()->mapToGlobal(over)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  // sendEvent() delivers at once and does not take ownership, so the event can live on the stack
  // and the message can be checked right after.
  QApplication::sendEvent(Bar(), &move);
  EXPECT_EQ(app_->MainWindow()->statusBar()->currentMessage(), "Adds a new user record");
}

TEST_F(MainToolBarTest, TheBarDocksLeftFloatsAndDocksBackAndKeysReachItsControls) {
  TSDIDecFrame* frame = Start();
  frame->resize(900, 560);
  Settle();
  auto* edit = new QLineEdit(Bar());
  edit->show();
  Bar()->Insert(new guikit::AControlGadget(edit, QSize(90, 22)));
  // Lays the bar out again so the inserted control gets its place.
  Bar()->LayoutSession();
  guikit::KeyRecorder keys;
  // An event filter sees the keys before the edit does, so they are recorded whatever the edit
  // makes of them.
  edit->installEventFilter(&keys);
  // Sends Return and Escape twice over: as real key presses to the native window, then as the OK
  // and Cancel commands, which the bar must hand to the focused control as keys. The edit's own
  // window is activated after the main one, because a floating bar is a separate window.
  auto typeKeys = [&] {
    Activate();
    edit->activateWindow();
    edit->setFocus();
    Settle();
    QTest::keyClick(edit->window()->windowHandle(), Qt::Key_Return);
    QTest::keyClick(edit->window()->windowHandle(), Qt::Key_Escape);
    Bar()->EvCommand(guikit::IDOK_COMMAND);
    Bar()->EvCommand(guikit::IDCANCEL_COMMAND);
  };
  typeKeys();
  // The first pair comes from the key presses, the second from IDOK_COMMAND and IDCANCEL_COMMAND.
  const std::vector<int> four = {Qt::Key_Return, Qt::Key_Escape, Qt::Key_Return, Qt::Key_Escape};
  EXPECT_EQ(keys.keys, four);

  // By its grip to the left edge.
  guikit::DragWidget(Bar(), QPoint(5, 12), HarborGlobal(6, 40));
  Settle();
  guikit::AEdgeSlip* left = ToolBar()->Harbor()->EdgeSlip(guikit::LocLeft);
  ASSERT_EQ(Bar()->parentWidget(), left);
  EXPECT_EQ(Bar()->GetDirection(), guikit::AGadgetWindow::Vertical);
  // A slip that has lost its only bar shrinks to nothing.
  EXPECT_EQ(ToolBar()->Harbor()->EdgeSlip(guikit::LocTop)->Thickness(), 0);
  EXPECT_EQ(left->Thickness(), Bar()->width() - 4);
  // Kept in global coordinates, so it can be compared after the bar has changed parents twice.
  const QRect leftPlace(Bar()->mapToGlobal(QPoint(0, 0)), Bar()->size());
  EXPECT_TRUE(guikit::SaveScreenshot(frame, "usermgr_toolbar_docked_left"));

  // Out into the window: it floats, without a grip, and keys still reach
  // the control.
  guikit::DragWidget(Bar(), QPoint(12, 5), HarborGlobal(300, 200));
  Settle();
  ASSERT_NE(Floating(), nullptr);
  EXPECT_EQ(left->Thickness(), 0);
  const guikit::ASysColors c = guikit::ASysColors::From(Bar()->palette());
  QImage floating = Bar()->grab().toImage();
  // Plain face colour near the left margin stands for the missing grip.
  EXPECT_EQ(floating.pixel(1, 10), c.face.rgb());
  EXPECT_TRUE(guikit::SaveScreenshot(Floating(), "usermgr_toolbar_floating"));
  // The recorder still holds the four keys of the docked round.
  keys.keys.clear();
  typeKeys();
  EXPECT_EQ(keys.keys, four);
  // Its commands still reach the main window.
  QTest::mouseClick(Bar(), Qt::LeftButton, {}, ButtonFor(CmViewList)->GetBounds().center());
  Settle();
  EXPECT_EQ(Client()->ViewStyleValue(), ViewList);

  // A double click on its caption docks it back on the left, where it was.
  guikit::DoubleClickAt(Floating()->Caption(), QPoint(8, 3));
  Settle();
  ASSERT_EQ(Bar()->parentWidget(), left);
  EXPECT_EQ(QRect(Bar()->mapToGlobal(QPoint(0, 0)), Bar()->size()), leftPlace);
  // And once more: off and back.
  Bar()->ToggleDocking();
  Settle();
  ASSERT_NE(Floating(), nullptr);
  Bar()->ToggleDocking();
  Settle();
  EXPECT_EQ(Bar()->parentWidget(), left);
}

}  // namespace
}  // namespace usermgr
