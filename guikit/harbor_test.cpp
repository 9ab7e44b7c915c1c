// The docking harbor on a real main window, offscreen: a bar docked at the
// top, dragged to another edge, floated, and docked back by a double click
// on its caption; commands and their enabling reaching the main window;
// Return and Escape reaching a control on the bar; the tool-bar state kept
// in the registry of a test home.
#include "guikit/harbor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTest>
#include <QTextEdit>
#include <functional>
#include <map>
#include <string>

#include "guikit/dockable_bar.h"
#include "guikit/test_services.h"
#include "guikit/toolbar_gadgets.h"
#include "platform/registry.h"
#include "tests/support/temp_home.h"

namespace guikit {
namespace {

// A main window that records the commands it gets and answers enabling
// from a table.
class RecordingFrame : public QMainWindow, public ACommandTarget {
 public:
  // The editor must be in place before the harbor is built, since the harbor takes the frame's
  // central widget as its client. The size leaves room for the drag targets of the tests, such as
  // (300, 200) in the middle.
  RecordingFrame() {
    setCentralWidget(new QTextEdit);
    resize(640, 480);
  }
  bool EvCommand(int id) override {
    commands.push_back(id);
    return true;
  }
  // The receiver is noted before the table is searched, so requests without an answer are recorded
  // too. An id missing from the table leaves the enabler untouched, which is how a test asks for
  // "nobody answered".
  void EvCommandEnable(ACommandEnabler& e) override {
    receivers.push_back(e.Receiver);
    auto it = states.find(e.GetId());
    if (it == states.end()) return;
    e.Enable(it->second.first);
    e.SetCheck(it->second.second);
  }
  std::vector<int> commands;
  std::vector<QWidget*> receivers;
  std::map<int, std::pair<bool, int>> states;  // id -> enabled, check
};

// Runs pending layout work, then the deferred deletions, which processEvents alone leaves waiting
// when called outside an event loop. The last pass handles what those deletions posted.
void Settle() {
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
}

class HarborTest : public testing::Test {
 protected:
  void SetUp() override {
    frame_ = std::make_unique<RecordingFrame>();
    harbor_ = new AHarbor(frame_.get());
    frame_->show();
    // The tests map points to the screen and send mouse input, so the window has to be up first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
  }
  // Button ids run from 100, and a 6-pixel separator precedes the second button. The default of
  // three buttons thus gives 100, separator, 101, 102. The bar is not docked yet; the test inserts
  // it.
  ADockableControlBar* MakeBar(int id, const char* caption, int buttons = 3) {
    auto* bar = new ADockableControlBar(id, caption, frame_.get());
    for (int i = 0; i < buttons; ++i) {
      if (i == 1) bar->Insert(new ASeparatorGadget(6));
      bar->Insert(new AButtonGadget("B", &strip_, 0, 20, kGlyphTransparent, 100 + i, 2, AButtonBase::Command, true));
    }
    return bar;
  }
  // Drag targets are given in harbor coordinates and turned into the screen coordinates that
  // dragging works with.
  QPoint HarborGlobal(int x, int y) { return harbor_->mapToGlobal(QPoint(x, y)); }
  QRect GlobalRect(QWidget* w) { return QRect(w->mapToGlobal(QPoint(0, 0)), w->size()); }
  // Null when the bar's parent is anything but a floating slip, so the tests also use it to check
  // that a bar floats.
  AFloatingSlip* Floating(ADockableControlBar* bar) { return qobject_cast<AFloatingSlip*>(bar->parentWidget()); }

  // Declared before frame_ and therefore destroyed after it: the buttons on the frame's bars are
  // given this image's address.
  QImage strip_ = [] {
    QImage s(20, 20, QImage::Format_RGB32);
    s.fill(QColor(0, 0, 255));
    return s;
  }();
  std::unique_ptr<RecordingFrame> frame_;
  // Not owned here: as the central widget it is deleted with the frame.
  AHarbor* harbor_;
};

// With all four slips at 0 the client must fill the whole harbor.
TEST_F(HarborTest, SlipsWithoutBarsAreZeroThick) {
  for (int loc : {LocTop, LocBottom, LocLeft, LocRight}) EXPECT_EQ(harbor_->EdgeSlip(loc)->Thickness(), 0) << loc;
  EXPECT_EQ(harbor_->Client()->geometry(), harbor_->rect());
}

// Follows one bar from top to left to floating and back to the left. Each step starts from the
// place the step before produced, so the order of the blocks matters.
TEST_F(HarborTest, ABarDocksDragsFloatsAndDocksBackWhereItWas) {
  ADockableControlBar* bar = MakeBar(0, "");
  harbor_->Insert(bar, LocTop);
  Settle();
  AEdgeSlip* top = harbor_->EdgeSlip(LocTop);
  ASSERT_EQ(bar->parentWidget(), top);
  // Three 26-pixel buttons and a separator, grip margin 11, others 5.
  EXPECT_EQ(bar->size(), QSize(11 + 3 * 26 + 6 + 5, 5 + 26 + 5));
  // The bar is 36 high and starts 2 pixels outside the slip, so it ends at 34; the slip is that
  // thick and the client starts there.
  EXPECT_EQ(bar->pos(), QPoint(-2, -2));
  EXPECT_EQ(top->Thickness(), 34);
  EXPECT_EQ(harbor_->Client()->y(), 34);
  EXPECT_TRUE(SaveScreenshot(frame_.get(), "guikit_harbor_top"));

  // Dragged by its grip to the left edge.
  DragWidget(bar, QPoint(5, 15), HarborGlobal(8, 200));
  Settle();
  AEdgeSlip* left = harbor_->EdgeSlip(LocLeft);
  ASSERT_EQ(bar->parentWidget(), left);
  EXPECT_EQ(bar->GetDirection(), AGadgetWindow::Vertical);
  // The same sums with the axes swapped: 36 wide and 100 high, the grip margin now at the top.
  EXPECT_EQ(bar->size(), QSize(5 + 26 + 5, 11 + 3 * 26 + 6 + 5));
  EXPECT_EQ(top->Thickness(), 0);
  // Four less than the bar's width of 36, where the top slip was two less than its height.
  EXPECT_EQ(left->Thickness(), 32);
  EXPECT_EQ(bar->pos().x(), -2);
  EXPECT_EQ(bar->CurrentLocation, LocTop);  // recorded when it left the top
  // Kept in screen coordinates for the comparison after the double click.
  const QRect leftPlace = GlobalRect(bar);
  EXPECT_TRUE(SaveScreenshot(frame_.get(), "guikit_harbor_left"));

  // Dragged into the middle: it floats there, with no grip.
  DragWidget(bar, QPoint(15, 5), HarborGlobal(300, 200));
  Settle();
  AFloatingSlip* floating = Floating(bar);
  ASSERT_NE(floating, nullptr);
  EXPECT_TRUE(floating->isVisible());
  EXPECT_EQ(left->Thickness(), 0);
  EXPECT_EQ(bar->GetDirection(), AGadgetWindow::Horizontal);
  // The wide grip margin of 11 is gone while the bar floats.
  EXPECT_EQ(bar->GetMargins(), QMargins(4, 3, 4, 3));
  // Still the edge the bar came from, not the floating state it is in now.
  EXPECT_EQ(bar->CurrentLocation, LocLeft);
  EXPECT_TRUE(SaveScreenshot(floating, "guikit_harbor_floating"));

  // The floating caption drags the window.
  const QPoint before = floating->pos();
  DragWidget(floating->Caption(), QPoint(10, 3), floating->Caption()->mapToGlobal(QPoint(40, 23)));
  // Pressed at (10, 3) and released at (40, 23) of the caption, so the window moves by the
  // difference, (30, 20).
  EXPECT_EQ(floating->pos(), before + QPoint(30, 20));

  // A double click on its caption docks it back at its place on the left.
  DoubleClickAt(floating->Caption(), QPoint(10, 3));
  Settle();
  ASSERT_EQ(bar->parentWidget(), left);
  EXPECT_EQ(GlobalRect(bar), leftPlace);
  // The emptied floating slip must be deleted, not merely hidden. Settle has already flushed any
  // deferred deletion.
  EXPECT_TRUE(harbor_->findChildren<AFloatingSlip*>().empty() && frame_->findChildren<AFloatingSlip*>().empty());
}

// A bar that starts out floating has no edge to return to. Its previous location is then the top
// and its previous place is marked as none, so the double click puts it where a first bar at the
// top goes.
TEST_F(HarborTest, AFloatingBarWithNoDockedPlaceDocksAtTheTop) {
  ADockableControlBar* bar = MakeBar(0, "Never docked");
  harbor_->Insert(bar, LocFloating);
  Settle();
  ASSERT_NE(Floating(bar), nullptr);
  EXPECT_EQ(bar->PreviousLocation, LocTop);
  EXPECT_TRUE(ADockableControlBar::IsNoPlace(bar->PreviousPlace));
  DoubleClickAt(Floating(bar)->Caption(), QPoint(10, 3));
  Settle();
  ASSERT_EQ(bar->parentWidget(), harbor_->EdgeSlip(LocTop));
  EXPECT_EQ(bar->pos(), QPoint(-2, -2));
}

TEST_F(HarborTest, OnlyADockedBarPaintsItsGrip) {
  ADockableControlBar* bar = MakeBar(0, "");
  harbor_->Insert(bar, LocTop);
  Settle();
  // Expected colours come from the bar's own palette, so the test does not depend on the desktop's
  // theme.
  const ASysColors c = ASysColors::From(bar->palette());
  QImage docked = bar->grab().toImage();
  EXPECT_EQ(docked.pixel(4, 10), c.highlight.rgb());  // the grip's left line
  EXPECT_EQ(docked.pixel(6, 10), c.shadow.rgb());     // and its right one
  EXPECT_EQ(docked.pixel(0, 10), c.shadow.rgb());     // the etched frame
  bar->ToggleDocking();
  Settle();
  ASSERT_NE(Floating(bar), nullptr);
  QImage floating = bar->grab().toImage();
  // The same three columns that showed frame and grip must now have the plain face colour.
  for (int x : {0, 4, 6}) EXPECT_EQ(floating.pixel(x, 10), c.face.rgb()) << x;
}

TEST_F(HarborTest, CommandsAndTheirEnablingReachTheMainWindow) {
  ADockableControlBar* bar = MakeBar(0, "");
  harbor_->Insert(bar, LocTop);
  Settle();
  // Three cases: 100 is disabled, 101 enabled and checked, and 102 has no entry.
  frame_->states = {{100, {false, 0}}, {101, {true, ACommandEnabler::Checked}}};
  // Asks for the states directly instead of waiting for the bar to do so by itself.
  bar->CommandEnable();
  auto* first = static_cast<AButtonGadget*>(bar->GadgetWithId(100));
  auto* second = static_cast<AButtonGadget*>(bar->GadgetWithId(101));
  auto* third = static_cast<AButtonGadget*>(bar->GadgetWithId(102));
  EXPECT_FALSE(first->GetEnabled());
  EXPECT_EQ(second->GetButtonState(), AButtonBase::Down);
  EXPECT_TRUE(third->GetEnabled());  // nobody answered: as it was
  ASSERT_FALSE(frame_->receivers.empty());
  // The enabler names the main window as its receiver, although the request starts at the bar.
  EXPECT_EQ(frame_->receivers.front(), frame_.get());

  // A click on an enabled button sends its command; a disabled one sends
  // nothing (a press there starts a drag instead).
  QTest::mouseClick(bar, Qt::LeftButton, {}, second->GetBounds().center());
  QTest::mouseClick(bar, Qt::LeftButton, {}, first->GetBounds().center());
  // Exactly one command: the second click, on the disabled button, added nothing.
  EXPECT_EQ(frame_->commands, std::vector<int>{101});
  // Also from a floating bar.
  bar->ToggleDocking();
  Settle();
  ASSERT_NE(Floating(bar), nullptr);
  // Button 102 was left enabled because nobody answered for it, so its click arrives, this time by
  // way of the floating slip.
  QTest::mouseClick(bar, Qt::LeftButton, {}, third->GetBounds().center());
  EXPECT_EQ(frame_->commands, (std::vector<int>{101, 102}));
}

// Checks two ways to the line edit: the OK and Cancel commands given to the bar, which must arrive
// as key presses, and keys typed into the window.
TEST_F(HarborTest, ReturnAndEscapeReachAControlOnTheBar) {
  auto* bar = new ADockableControlBar(0, "", frame_.get());
  auto* edit = new QLineEdit(bar);
  bar->Insert(new AControlGadget(edit, QSize(80, 22)));
  harbor_->Insert(bar, LocTop);
  Settle();
  frame_->activateWindow();
  // Keyboard focus needs an active window; without it the typed keys could miss the edit.
  ASSERT_TRUE(QTest::qWaitForWindowActive(frame_.get()));
  edit->setFocus();
  KeyRecorder counter;
  // An event filter sees the keys before the edit handles them, so the record does not depend on
  // what the edit does with them.
  edit->installEventFilter(&counter);
  bar->EvCommand(IDOK_COMMAND);
  bar->EvCommand(IDCANCEL_COMMAND);
  // Typed keys go to the control, not to the window around it.
  QTest::keyClick(frame_->windowHandle(), Qt::Key_Return);
  QTest::keyClick(frame_->windowHandle(), Qt::Key_Escape);
  // The first pair comes from the two commands, the second from typing.
  EXPECT_EQ(counter.keys, (std::vector<int>{Qt::Key_Return, Qt::Key_Escape, Qt::Key_Return, Qt::Key_Escape}));
  // The bar used up both commands for the control instead of passing them on to the main window.
  EXPECT_TRUE(frame_->commands.empty());
}

// Needs no window: the choice depends on the rectangle, thicknesses and point alone.
TEST(DockLocationTest, ThePointerPicksTheNearestEdgeArea) {
  const QRect area(100, 100, 400, 300);
  const int none[5] = {0, 0, 0, 0, 0};
  // Indexed by location; LocTop is 1, so this is a top slip 60 pixels thick.
  const int thickTop[5] = {0, 60, 0, 0, 0};
  // The area spans x 100 to 500 and y 100 to 400. Point (102, 110) is 2 from the left and 10 from
  // the top, so left wins; (110, 102) is the mirror case. Point (300, 150) is 50 down, beyond the
  // zone of 20 but inside the 60-pixel slip, while (300, 170) is 70 down and floats.
  struct {
    const char* name;
    QPoint p;
    const int* thickness;
    int location;
  } rows[] = {
      {"outside", {50, 200}, none, LocFloating},
      {"middle", {300, 250}, none, LocFloating},
      {"near the top", {300, 110}, none, LocTop},
      {"near the bottom", {300, 395}, none, LocBottom},
      {"near the left", {105, 250}, none, LocLeft},
      {"near the right", {490, 250}, none, LocRight},
      {"top-left corner, nearer the left", {102, 110}, none, LocLeft},
      {"top-left corner, nearer the top", {110, 102}, none, LocTop},
      {"within a thick top slip", {300, 150}, thickTop, LocTop},
      {"below a thick top slip", {300, 170}, thickTop, LocFloating},
  };
  for (const auto& row : rows) EXPECT_EQ(ChooseDockLocation(area, row.thickness, row.p, 20), row.location) << row.name;
}

// Adds a registry key name and two docked bars to the harbor fixture. The test home is a member,
// so it is in place before SetUp runs.
class ToolbarStateTest : public HarborTest {
 protected:
  // Replaces the base SetUp rather than calling it, because the harbor takes its key name only in
  // the constructor.
  void SetUp() override {
    frame_ = std::make_unique<RecordingFrame>();
    harbor_ = new AHarbor(frame_.get(), kKey);
    frame_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame_.get()));
    mail_ = MakeBar(7, "Mail");
    edit_ = MakeBar(9, "Edit", 2);
    // Mail goes in before Edit, the reverse of caption order, so a save that kept insertion order
    // would be noticed.
    harbor_->Insert(mail_, LocTop);
    harbor_->Insert(edit_, LocTop, nullptr);
    Settle();
  }
  // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns a
  // value. After a failed read the result normally stays at the all-ones start value, which no
  // test expects.
  static uint32_t Dword(const std::string& key, const std::string& name) {
    uint32_t v = 0xffffffff;
    EXPECT_TRUE(platform::RegReadDword(platform::Hive::CurrentUser, key, name, v)) << key << " " << name;
    return v;
  }
  static std::string Text(const std::string& key, const std::string& name) {
    std::string v;
    EXPECT_TRUE(platform::RegReadString(platform::Hive::CurrentUser, key, name, 1024, v)) << key << " " << name;
    return v;
  }
  // Writes a complete entry, so a test can spoil a single part of it. The position is text in the
  // order left, top, right, bottom.
  static void WriteBar(int id, const std::string& name, int location, const char* position, bool visible = true) {
    const std::string key = std::string(kKey) + "\\Toolbars\\T" + std::to_string(id);
    using platform::RegType;
    ASSERT_TRUE(platform::RegWriteValues(platform::Hive::CurrentUser, key,
                                         {{"Name", RegType::String, name, 0, {}},
                                          {"Visible", RegType::Dword, "", visible ? 1u : 0u, {}},
                                          {"Location", RegType::Dword, "", static_cast<uint32_t>(location), {}},
                                          {"Position", RegType::String, position, 0, {}}}));
  }
  // Takes names and numbers as given, so a test can leave gaps or claim a count that does not fit.
  static void WriteList(std::vector<std::pair<std::string, uint32_t>> values) {
    std::vector<platform::RegValue> list;
    for (auto& [name, v] : values) list.push_back({name, platform::RegType::Dword, "", v, {}});
    ASSERT_TRUE(platform::RegWriteValues(platform::Hive::CurrentUser, std::string(kKey) + "\\Toolbars", list));
  }

  static constexpr const char* kKey = "Software\\TAVRIN\\Toolbar test";
  tavrin_test::TempHome home_;
  ADockableControlBar* mail_;
  ADockableControlBar* edit_;
};

// Saves twice: first the plain list and entries, then again with a hidden bar and a stray number
// to be cleared.
TEST_F(ToolbarStateTest, SaveWritesTheBarsInCaptionOrder) {
  harbor_->SaveToolbars();
  const std::string list = std::string(kKey) + "\\Toolbars";
  EXPECT_EQ(Dword(list, "Count"), 2u);
  EXPECT_EQ(Dword(list, "1"), 9u);  // Edit before Mail
  EXPECT_EQ(Dword(list, "2"), 7u);
  const std::string t9 = list + "\\T9";
  EXPECT_EQ(Text(t9, "Name"), "Edit");
  EXPECT_EQ(Dword(t9, "Visible"), 1u);
  EXPECT_EQ(Dword(t9, "Location"), 1u);
  // Right and bottom are x + width and y + height; QRect's own right() and bottom() would be one
  // less.
  const QRect r = GlobalRect(edit_);
  EXPECT_EQ(Text(t9, "Position"), QStringLiteral("%1 %2 %3 %4")
                                      .arg(r.x())
                                      .arg(r.y())
                                      .arg(r.x() + r.width())
                                      .arg(r.y() + r.height())
                                      .toStdString());
  EXPECT_EQ(Text(list + "\\T7", "Name"), "Mail");

  // A second save starts the list afresh.
  edit_->HideBar();
  // Plants a number such as a longer list would have left.
  WriteList({{"5", 42}});
  harbor_->SaveToolbars();
  // The hidden bar still counts; only its Visible value changes to 0.
  EXPECT_EQ(Dword(list, "Count"), 2u);
  EXPECT_EQ(Dword(t9, "Visible"), 0u);
  EXPECT_EQ(platform::RegValueType(platform::Hive::CurrentUser, list, "5"), platform::RegType::None);
}

TEST_F(ToolbarStateTest, LoadStopsAtTheFirstMissingPosition) {
  // Position 2 is missing, so loading handles bar 7 and stops. Bar 9 at position 3 is not reached,
  // although its entry below is complete.
  WriteList({{"Count", 3}, {"1", 7}, {"3", 9}});
  WriteBar(7, "Mail bar", LocLeft, "0 0 40 120");
  WriteBar(9, "Edit bar", LocBottom, "0 0 40 120");
  harbor_->LoadToolbars();
  Settle();
  EXPECT_EQ(mail_->parentWidget(), harbor_->EdgeSlip(LocLeft));
  EXPECT_EQ(mail_->GetCaption(), "Mail bar");
  EXPECT_EQ(edit_->parentWidget(), harbor_->EdgeSlip(LocTop));
  EXPECT_EQ(edit_->GetCaption(), "Edit");
}

// The harbor has bars 7 and 9 only, so id 12 makes it build a bar of its own.
TEST_F(ToolbarStateTest, AnUnknownIdBecomesANewFloatingBar) {
  WriteList({{"Count", 1}, {"1", 12}});
  const QPoint at = frame_->mapToGlobal(QPoint(100, 100));
  WriteBar(12, "Extra", LocFloating,
           QStringLiteral("%1 %2 %3 %4").arg(at.x()).arg(at.y()).arg(at.x() + 200).arg(at.y() + 60).toLatin1());
  harbor_->LoadToolbars();
  Settle();
  ADockableControlBar* extra = nullptr;
  // The search has to go below direct children, because the new bar is a child of its floating
  // slip.
  for (auto* bar : frame_->findChildren<ADockableControlBar*>())
    if (bar->GetId() == 12) extra = bar;
  ASSERT_NE(extra, nullptr);
  EXPECT_EQ(extra->GetCaption(), "Extra");
  ASSERT_NE(Floating(extra), nullptr);
  // The stored rectangle is that of the whole floating window, caption and border included, not of
  // the bar inside.
  EXPECT_EQ(Floating(extra)->frameGeometry(), QRect(at, QSize(200, 60)));
}

// Each entry asks for the left edge and another caption, so a partly applied one would show in the
// location or the name.
TEST_F(ToolbarStateTest, ABadOrIncompleteEntryLeavesTheBarAsItWas) {
  const std::string t7 = std::string(kKey) + "\\Toolbars\\T7";
  struct {
    const char* name;
    std::function<void()> write;
  } rows[] = {
      {"a Name over 255 bytes", [] { WriteBar(7, std::string(256, 'x'), LocLeft, "0 0 10 10"); }},
      {"no Visible",
       [&] {
         WriteBar(7, "Mail bar", LocLeft, "0 0 10 10");
         // The entry is written whole first and then loses one value, so that is all it lacks.
         ASSERT_TRUE(platform::RegDeleteValue(platform::Hive::CurrentUser, t7, "Visible"));
       }},
      {"a Position over 127 bytes", [] { WriteBar(7, "Mail bar", LocLeft, std::string(128, '1').c_str()); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears what the row before wrote; otherwise its values could fill the gap this row is about.
    platform::RegDeleteKey(platform::Hive::CurrentUser, kKey);
    WriteList({{"Count", 1}, {"1", 7}});
    row.write();
    harbor_->LoadToolbars();
    Settle();
    EXPECT_EQ(mail_->parentWidget(), harbor_->EdgeSlip(LocTop));
    EXPECT_EQ(mail_->GetCaption(), "Mail");
  }
  // A 255-byte name still fits.
  WriteBar(7, std::string(255, 'y'), LocTop, "0 0 10 10");
  harbor_->LoadToolbars();
  EXPECT_EQ(mail_->GetCaption(), std::string(255, 'y'));
}

}  // namespace
}  // namespace guikit
