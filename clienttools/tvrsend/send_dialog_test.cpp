/*
 * Drives the dialogs through their controls, found by control id, and checks the outcome in the
 * stored settings, the message boxes and the mail that a local SMTP sink received. TestServices
 * stands in for the file chooser and the message boxes: answers are queued before the click that
 * needs them, and requests and boxes are recorded. Settings must be written before a dialog is
 * constructed, since the constructors read them.
 */
#include "clienttools/tvrsend/send_dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include "clienttools/help/help_window.h"
#include "clienttools/tvrsend/send_help.h"
#include "clienttools/tvrsend/send_settings.h"
#include "guikit/control_id.h"
#include "guikit/test_services.h"
#include "guikit/tool_settings.h"
#include "platform/files.h"
#include "tests/support/smtp_sink.h"
#include "tests/support/temp_home.h"

namespace tvrsend {
namespace {

using guikit::FindControl;

// Gives each test a temporary folder of its own and a job that points to it. The settings file is
// deleted first, so a test starts without stored values and has to write those it depends on.
class SendDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unlink(guikit::ToolSettingsPath().c_str());
    job_.tempFolder = dir_.path().toStdString();
    job_.localHost = "pc1.x.test";
  }
  QTemporaryDir dir_;
  guikit::TestServices services_;
  SendJob job_;
};

// Fills the fields one at a time to show that Send stays disabled until sender, recipient and text
// are all there. No relay or DNS setting is written, so the final click has to end in the
// missing-server box with the dialog still open.
TEST_F(SendDialogTest, SendNeedsFromToAndTextAndAServer) {
  WriteSendSetting("Von", "ann@x.test");
  SendDialog dialog(job_);
  dialog.show();
  auto* send = FindControl<QPushButton>(&dialog, 800);
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(FindControl<QLineEdit>(&dialog, 109)->text(), "ann@x.test");
  EXPECT_FALSE(send->isEnabled());
  QTest::keyClicks(FindControl<QLineEdit>(&dialog, 101), "bob@y.test");
  EXPECT_FALSE(send->isEnabled());
  QTest::keyClicks(FindControl<QPlainTextEdit>(&dialog, 104), "Hello Bob");
  EXPECT_TRUE(send->isEnabled());
  EXPECT_FALSE(FindControl<QPushButton>(&dialog, 107)->isEnabled());
  tavrin_test::WriteTestFile(job_.tempFolder + "/report.txt", "data");
  // The chooser takes its answer from this queue, so it must be filled before Add File is clicked.
  services_.files().answers.push_back(job_.tempFolder + "/report.txt");
  FindControl<QPushButton>(&dialog, 106)->click();
  auto* list = FindControl<QListWidget>(&dialog, 105);
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "report.txt");
  ASSERT_EQ(services_.files().requests.size(), 1u);
  EXPECT_EQ(services_.files().requests[0].filter, "All Files (*);;Text Files (*.txt)");
  // Adding a file does not select it; Delete File needs the selection.
  list->setCurrentRow(0);
  EXPECT_TRUE(FindControl<QPushButton>(&dialog, 107)->isEnabled());
  guikit::SaveScreenshot(&dialog, "tvrsend_main_dialog");

  send->click();
  ASSERT_EQ(services_.boxes().shown.size(), 1u);
  EXPECT_EQ(services_.boxes().shown[0].text, "Missing server information");
  EXPECT_TRUE(dialog.isVisible());
}

// On an 800 x 600 screen the whole dialog is in view, under a title bar:
// Send, Cancel and Options can be reached, the text box keeps some lines,
// and the dialog may still be made smaller than it opened.
TEST_F(SendDialogTest, TheDialogFitsASmallScreen) {
  SendDialog dialog(job_);
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  QScreen* screen = dialog.screen();
  ASSERT_NE(screen, nullptr);
  // The test depends on a platform screen of exactly this size and stops here on another one.
  ASSERT_EQ(screen->geometry().size(), QSize(800, 600));
  const QRect area = screen->availableGeometry();
  const int titleBar = dialog.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &dialog);
  // The title bar height is added by hand, as frameGeometry() lacks it where no window manager
  // draws one.
  EXPECT_LE(dialog.frameGeometry().height() + titleBar, area.height());
  EXPECT_TRUE(area.contains(dialog.frameGeometry())) << dialog.frameGeometry().y() << "+" << dialog.height();
  for (int id : {800, 2, 108, 110, 106}) {
    SCOPED_TRACE(id);
    auto* button = FindControl<QPushButton>(&dialog, id);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isVisible());
    const QRect global(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_TRUE(area.contains(global)) << global.y() << "+" << global.height();
    // A button squeezed out of the dialog's own area would still pass the screen check above.
    EXPECT_TRUE(dialog.rect().contains(QRect(button->mapTo(&dialog, QPoint(0, 0)), button->size())));
  }
  auto* text = FindControl<QPlainTextEdit>(&dialog, 104);
  EXPECT_GE(text->height(), 3 * text->fontMetrics().lineSpacing());
  EXPECT_LT(dialog.minimumHeight(), 600 - titleBar);
  guikit::SaveScreenshot(&dialog, "tvrsend_main_dialog_800x600");
}

TEST_F(SendDialogTest, SendsThroughTheRelayAndRemembersTheOriginator) {
  tavrin_test::SmtpSink sink;
  std::string err;
  ASSERT_TRUE(sink.Start(job_.tempFolder, "127.0.0.1", err)) << err;
  WriteSendSetting("CSV", "TRUE");
  WriteSendSetting("CServer", "127.0.0.1");
  // The sink's port is known only after Start, so the setting follows it.
  WriteSendSetting("Port", std::to_string(sink.port()));
  SendDialog dialog(job_);
  dialog.show();
  FindControl<QLineEdit>(&dialog, 109)->setText("ann@x.test");
  FindControl<QLineEdit>(&dialog, 101)->setText("bob@y.test Bob@Y.test carl@y.test");
  FindControl<QLineEdit>(&dialog, 103)->setText("Greetings");
  FindControl<QPlainTextEdit>(&dialog, 104)->setPlainText("Line 1\n.\nLine 3");
  FindControl<QPushButton>(&dialog, 800)->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(SendSetting("Von"), "ann@x.test");
  std::string got = sink.Received();
  EXPECT_NE(got.find("RCPT bob@y.test carl@y.test\n"), std::string::npos) << got;
  EXPECT_NE(got.find("To: bob@y.test, carl@y.test\r\nSubject: Greetings\r\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\r\n\r\nLine 1\r\n.\r\nLine 3\r\n"), std::string::npos) << got;
  EXPECT_TRUE(services_.boxes().shown.empty());
}

// The rows build on each other: "2525" is confirmed and stored, "26" is refused and leaves "2525"
// in place, and an empty field stores "25".
TEST_F(SendDialogTest, OptionsKeepEveryDigitOfThePort) {
  WriteSendSetting("CServer", "relay.x.test");
  WriteSendSetting("CSV", "TRUE");
  struct Row {
    const char* port;
    int answer;
    const char* stored;
    bool closed;
  } rows[] = {
      {"2525", guikit::IDYES, "2525", true},
      {"26", guikit::IDNO, "2525", false},
      {"", 0, "25", true},
  };
  for (const Row& r : rows) {
    OptionsDialog options(job_);
    options.show();
    auto* port = FindControl<QLineEdit>(&options, 106);
    port->clear();
    QTest::keyClicks(port, r.port);
    // An answer of 0 marks the row in which no question is expected, so none is queued.
    if (r.answer != 0) services_.boxes().answers.push_back(r.answer);
    FindControl<QPushButton>(&options, 1)->click();
    EXPECT_EQ(SendSetting("Port"), r.stored) << r.port;
    EXPECT_EQ(options.result() == QDialog::Accepted, r.closed) << r.port;
    if (r.port == std::string("2525")) guikit::SaveScreenshot(&options, "tvrsend_options_dialog");
  }
  EXPECT_EQ(SendSetting("CSV"), "TRUE");
  // Save wrote this through the reference to job_ that the options dialog holds.
  EXPECT_EQ(job_.relayHost, "relay.x.test");
  ASSERT_FALSE(services_.boxes().shown.empty());
  EXPECT_EQ(services_.boxes().shown[0].text, "The standardport is 25.\n Are you sure to change the new entries ?");
}

TEST(SendHelp, TheHelpWindow) {
  clienttools::HelpWindow window(SendHelpPage());
  window.show();
  EXPECT_EQ(window.windowTitle(), "Tavrin eMail");
  EXPECT_EQ(window.size(), QSize(940, 680));
  guikit::SaveScreenshot(&window, "tvrsend_help");
}

}  // namespace
}  // namespace tvrsend
