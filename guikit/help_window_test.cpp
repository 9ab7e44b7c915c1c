// The help the tools open on this desktop: the help window at a topic, the
// contents, help on help, closing it, and the message for a missing file.
#include "guikit/help_window.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>

#include "guikit/launcher.h"
#include "guikit/test_services.h"

namespace guikit {
namespace {

class HelpWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    // Long sections, so that a topic lies far below the top.
    QString page = QStringLiteral("<html><body><h1><a name=\"contents\"></a>Contents</h1>");
    for (const char* topic : {"42", "using-help"}) {
      for (int i = 0; i < 60; ++i) page += QStringLiteral("<p>Filler line %1</p>").arg(i);
      page += QStringLiteral("<h2><a name=\"%1\"></a>Topic %1</h2><p>About %1.</p>").arg(QLatin1String(topic));
    }
    for (int i = 0; i < 60; ++i) page += QStringLiteral("<p>Tail %1</p>").arg(i);
    path_ = (dir_.path() + QStringLiteral("/tool.html")).toStdString();
    QFile f(QString::fromStdString(path_));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(page.toUtf8());
    f.close();
    SetLauncher(nullptr);  // the program's own: the help window
    SetMessageBoxService(boxes_);
  }
  void TearDown() override {
    CloseHelpWindow();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    SetMessageBoxService(nullptr);
  }
  // The text at the top left of the help window's page.
  static QString TopText() {
    QTextBrowser* b = CurrentHelpWindow()->Browser();
    return b->cursorForPosition(QPoint(4, 4)).block().text();
  }

  QTemporaryDir dir_;
  std::string path_;
  std::shared_ptr<ScriptedMessageBoxes> boxes_ = std::make_shared<ScriptedMessageBoxes>();
};

TEST_F(HelpWindowTest, TopicsContentsAndHelpOnHelpOpenInOneWindow) {
  ASSERT_TRUE(OpenHelp(path_, HelpCommand::Context, 42));
  HelpWindow* w = CurrentHelpWindow();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  EXPECT_EQ(TopText(), QStringLiteral("Topic 42"));
  EXPECT_TRUE(SaveScreenshot(w, "guikit_help_window_topic"));

  ASSERT_TRUE(OpenHelp(path_, HelpCommand::HelpOnHelp));
  EXPECT_EQ(CurrentHelpWindow(), w);
  EXPECT_EQ(TopText(), QStringLiteral("Topic using-help"));

  ASSERT_TRUE(OpenHelp(path_, HelpCommand::Contents));
  EXPECT_EQ(CurrentHelpWindow(), w);
  EXPECT_EQ(w->Browser()->verticalScrollBar()->value(), 0);

  EXPECT_TRUE(OpenHelp(path_, HelpCommand::Quit));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(CurrentHelpWindow(), nullptr);
  EXPECT_TRUE(boxes_->shown.empty());
}

TEST_F(HelpWindowTest, AMissingHelpFileIsSaidInABox) {
  const std::string missing = dir_.path().toStdString() + "/gone.html";
  for (HelpCommand command : {HelpCommand::Contents, HelpCommand::Context, HelpCommand::HelpOnHelp}) {
    boxes_->shown.clear();
    EXPECT_FALSE(OpenHelp(missing, command, 7));
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_NE(boxes_->shown[0].text.find(missing), std::string::npos) << boxes_->shown[0].text;
    EXPECT_EQ(boxes_->shown[0].flags, MB_OK | MB_ICONEXCLAMATION);
    EXPECT_EQ(CurrentHelpWindow(), nullptr);
  }
}

TEST_F(HelpWindowTest, ShippedPagesAreFoundNextToThePrograms) {
  // The build copies the help folder next to the programs ($TAVRIN_BIN).
  for (const char* page : {"usermgr.html", "monitor.html", "tvrconfig.html"}) {
    const std::string found = HelpPath(page);
    EXPECT_TRUE(QFile::exists(QString::fromStdString(found))) << found;
  }
  // Not shipped: the place it belongs, so that the message names it.
  const std::string absent = HelpPath("absent.html");
  EXPECT_FALSE(QFile::exists(QString::fromStdString(absent)));
  EXPECT_NE(absent.find("/help/absent.html"), std::string::npos) << absent;
}

}  // namespace
}  // namespace guikit
