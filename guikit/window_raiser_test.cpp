// The window channel's Qt side, driven offscreen: a request brings the
// program's dialog to the front from behind another window (here one of
// the test's own) or from the task bar, and its modal box when one is open.
#include "guikit/window_raiser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "guikit/test_services.h"
#include "platform/window_channel.h"
#include "tests/support/temp_home.h"

namespace guikit {
namespace {

class WindowRaiserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = platform::WindowChannelPath("tvrconfig");
    ASSERT_EQ(raiser_.Open(path_), platform::WindowChannel::Listen::Ok);
    mine_.setWindowTitle(QStringLiteral("TAVRIN Configuration"));
    mine_.resize(320, 200);
    new QLabel(QStringLiteral("this home's dialog"), &mine_);
    other_.setWindowTitle(QStringLiteral("another program"));
    other_.resize(320, 200);
  }
  // Another window takes the front, as another program's would.
  bool OtherInFront() {
    other_.show();
    other_.activateWindow();
    return QTest::qWaitForWindowActive(&other_);
  }
  // Asks as the tray does and waits until the request was served.
  QWidget* Ask() {
    QSignalSpy spy(&raiser_, &WindowRaiser::raised);
    EXPECT_TRUE(platform::RaiseChannelWindow(path_));
    if (!spy.wait()) return nullptr;
    return spy.takeFirst().at(0).value<QWidget*>();
  }
  tavrin_test::TempHome home_;
  std::string path_;
  WindowRaiser raiser_;
  QDialog mine_;
  QLabel other_{QStringLiteral("a window in front")};
};

TEST_F(WindowRaiserTest, ARequestBringsTheWindowToTheFront) {
  mine_.show();
  ASSERT_TRUE(OtherInFront());
  EXPECT_EQ(Ask(), &mine_);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&mine_));
  EXPECT_TRUE(SaveScreenshot(&mine_, "tvrconfig_raised"));

  // From the task bar: shown again.
  mine_.showMinimized();
  ASSERT_TRUE(OtherInFront());
  EXPECT_EQ(Ask(), &mine_);
  EXPECT_FALSE(mine_.isMinimized());
  EXPECT_TRUE(QTest::qWaitForWindowActive(&mine_));
}

TEST_F(WindowRaiserTest, AnOpenModalDialogComesToTheFront) {
  mine_.show();
  QDialog box(&mine_);
  box.setWindowTitle(QStringLiteral("Question"));
  box.setWindowModality(Qt::WindowModal);  // the other program stays usable
  box.show();
  ASSERT_TRUE(OtherInFront());
  EXPECT_EQ(Ask(), &box);
  EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
}

}  // namespace
}  // namespace guikit
