// The record pane framework driven through real widgets: F1 help by the
// pane's form number, Return and Escape kept inside the pane, the Save button
// following the modified flag and the pane's validity, the host's ownership.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QVBoxLayout>

#include "guikit/control_id.h"
#include "guikit/pane.h"
#include "guikit/test_services.h"

namespace guikit {
namespace {

// A minimal pane with one line edit on the first of its two tabs, bound to a string the test owns.
// The pane keeps only the pointer, so that string must stay alive until the last SetupWindow or
// SaveRecord call.
class NamePane : public TPaneDialog {
 public:
  explicit NamePane(std::string* record) : TPaneDialog(5000), record_(record) {
    LoadTabs("General;Extended");
    edit_ = SetControlId(new QLineEdit, 5001);
    auto* box = new QVBoxLayout(TabPage(0));
    box->addWidget(edit_);
    box->addStretch();
    WatchInput(edit_);
  }
  void SetupWindow() override {
    Header()->setText(QStringLiteral("User: %1").arg(QString::fromStdString(*record_)));
    edit_->setText(QString::fromStdString(*record_));
    RecordDialogSize();
    // Comes last so that a freshly loaded pane starts unmodified, with Save disabled, whatever the
    // steps above did.
    SetModified(false);
  }
  bool IsValid() const override { return !edit_->text().isEmpty(); }
  bool SaveRecord() override {
    // Counted before the modified check, so a test sees even a save that writes nothing.
    ++saves;
    if (!IsModified()) return true;
    *record_ = edit_->text().toStdString();
    SetModified(false);
    return true;
  }
  QLineEdit* edit_;
  int saves = 0;

 private:
  std::string* record_;
};

class PaneTest : public testing::Test {
 protected:
  // Builds a window with a plain line edit above the pane host, so that tests can send keys both
  // inside and outside the pane.
  void SetUp() override {
    TPaneDialog::SetHelpFile("/opt/tavrin/tavrin.hlp");
    window_.resize(640, 400);
    auto* central = new QWidget;
    outside_ = new QLineEdit(central);
    host_ = new TPaneControl(central);
    auto* box = new QVBoxLayout(central);
    box->addWidget(outside_);
    box->addWidget(host_, 1);
    window_.setCentralWidget(central);
    // A rival for F1: the window's own shortcut counts into mainHelp_, which must stay 0 as long
    // as the key is pressed inside the pane.
    help_ = new QAction(QStringLiteral("&Contents"), &window_);
    help_->setShortcut(Qt::Key_F1);
    window_.addAction(help_);
    QObject::connect(help_, &QAction::triggered, [this] { ++mainHelp_; });
    pane_ = new NamePane(&record_);
    host_->SetPane(pane_);
    window_.show();
    window_.activateWindow();
    // Shortcuts and keyboard focus need an active window, so the wait comes before setFocus and
    // ends the test if activation fails.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    pane_->edit_->setFocus();
  }

  // Declared before the window, so it is destroyed after it and is still there while the widgets
  // go.
  TestServices services_;
  QMainWindow window_;
  // outside_, host_ and help_ are plain pointers into the window's object tree, which deletes
  // them.
  QLineEdit* outside_ = nullptr;
  TPaneControl* host_ = nullptr;
  QAction* help_ = nullptr;
  int mainHelp_ = 0;
  std::string record_ = "alice";
  NamePane* pane_ = nullptr;
};

TEST_F(PaneTest, F1InAnyControlOpensThePanesHelpContext) {
  EXPECT_EQ(FindControl<QLineEdit>(&window_, 5001), pane_->edit_);
  QTest::keyClick(pane_->edit_, Qt::Key_F1);
  ASSERT_EQ(services_.launcher().help.size(), 1u);
  EXPECT_EQ(services_.launcher().help[0].file, "/opt/tavrin/tavrin.hlp");
  EXPECT_EQ(services_.launcher().help[0].command, HelpCommand::Context);
  // The context is the form number given to the constructor, 5000, and not the edit's own id 5001.
  EXPECT_EQ(services_.launcher().help[0].context, 5000);
  EXPECT_EQ(mainHelp_, 0);

  QTest::keyClick(FindControl<QTabWidget>(pane_, kPaneTabsId), Qt::Key_F1);
  EXPECT_EQ(services_.launcher().help.size(), 2u);
  EXPECT_EQ(mainHelp_, 0);

  // Outside the pane F1 is the window's own help command.
  outside_->setFocus();
  QTest::keyClick(outside_, Qt::Key_F1);
  EXPECT_EQ(mainHelp_, 1);
  EXPECT_EQ(services_.launcher().help.size(), 2u);
}

TEST_F(PaneTest, ReturnAndEscapeNeitherSaveNorClose) {
  QTest::keyClicks(pane_->edit_, "x");
  ASSERT_TRUE(pane_->IsModified());
  ASSERT_TRUE(pane_->SaveButton()->isEnabled());
  QTest::keyClick(pane_->edit_, Qt::Key_Return);
  // Return is the main key and Enter the keypad's; Qt reports them as different keys, so both are
  // tried.
  QTest::keyClick(pane_->edit_, Qt::Key_Enter);
  QTest::keyClick(pane_->edit_, Qt::Key_Escape);
  // Repeats the keys with the focus on the button itself, where a dialog's default-button handling
  // would turn Return into a click.
  pane_->SaveButton()->setFocus();
  QTest::keyClick(pane_->SaveButton(), Qt::Key_Return);
  QTest::keyClick(pane_->SaveButton(), Qt::Key_Escape);
  EXPECT_EQ(pane_->saves, 0);
  EXPECT_EQ(record_, "alice");
  EXPECT_TRUE(pane_->isVisible());
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(host_->Pane(), pane_);
  EXPECT_TRUE(pane_->IsModified());

  QTest::mouseClick(pane_->SaveButton(), Qt::LeftButton);
  EXPECT_EQ(pane_->saves, 1);
  EXPECT_EQ(record_, "alicex");
  EXPECT_FALSE(pane_->IsModified());
  EXPECT_FALSE(pane_->SaveButton()->isEnabled());
}

TEST_F(PaneTest, AnInvalidPaneIsNotModifiedAndCannotBeSaved) {
  EXPECT_FALSE(pane_->IsModified());
  EXPECT_FALSE(pane_->SaveButton()->isEnabled());
  // Emptying the edit is a real user change, yet IsModified must stay false while IsValid rejects
  // the empty text.
  pane_->edit_->selectAll();
  QTest::keyClick(pane_->edit_, Qt::Key_Delete);
  EXPECT_FALSE(pane_->IsValid());
  EXPECT_FALSE(pane_->IsModified());
  EXPECT_FALSE(pane_->SaveButton()->isEnabled());
  QTest::keyClicks(pane_->edit_, "bob");
  EXPECT_TRUE(pane_->IsModified());
  EXPECT_TRUE(pane_->SaveButton()->isEnabled());
  // Filling an input from code is no change of the user's.
  pane_->SetModified(false);
  pane_->edit_->setText("carol");
  EXPECT_FALSE(pane_->IsModified());
}

TEST_F(PaneTest, TheHostOwnsOnePaneAtATime) {
  int w = 0, h = 0;
  ASSERT_TRUE(pane_->GetDialogSize(w, h));
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  EXPECT_EQ(pane_->Tabs()->count(), 2);
  EXPECT_EQ(pane_->Tabs()->tabText(1), "Extended");
  EXPECT_EQ(pane_->Header()->text(), "User: alice");
  EXPECT_EQ(ControlId(pane_->Header()), kPaneHeaderId);
  EXPECT_FALSE(pane_->SaveButton()->autoDefault());
  SaveScreenshot(&window_, "guikit_pane");

  // QPointer turns null when its object is destroyed, which shows the deletion without touching
  // freed memory.
  QPointer<NamePane> first = pane_;
  std::string other = "dave";
  auto* second = new NamePane(&other);
  host_->SetPane(second);
  EXPECT_EQ(host_->Pane(), second);
  // No event loop runs here, so an object handed to deleteLater would linger; this delivers its
  // deletion now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(first.isNull());
  EXPECT_TRUE(second->isVisible());

  QPointer<NamePane> last = second;
  host_->SetPane(nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(last.isNull());
  EXPECT_EQ(host_->Pane(), nullptr);
  EXPECT_EQ(host_->minimumWidth(), 0);
}

TEST_F(PaneTest, AHostSmallerThanItsPaneGrowsTheWindowByWhatIsMissing) {
  const QSize pane = pane_->DialogSize();
  // The host asks for no minimum of its own (a splitter beside it stays
  // movable); the room comes from the window.
  EXPECT_LT(host_->minimumSizeHint().width(), pane.width());
  window_.resize(pane.width() / 2, pane.height() / 2);
  // Polls with events running, since the window's growth need not be finished when resize returns.
  ASSERT_TRUE(QTest::qWaitFor([&] { return host_->width() >= pane.width() && host_->height() >= pane.height(); }));
  EXPECT_GT(window_.width(), pane.width() / 2);

  // A minimised window is left alone.
  window_.showMinimized();
  QCoreApplication::processEvents();
  const QSize before = window_.size();
  // Again leaves the host smaller than its pane, the condition that made the visible window grow
  // above.
  host_->resize(pane / 2);
  QCoreApplication::processEvents();
  EXPECT_EQ(window_.size(), before);
}

}  // namespace
}  // namespace guikit
