// The settings dialog through the monitor's Settings command: what it shows
// of [TVRMON], what OK writes (and Cancel does not), and how the client
// applies it: the timer, the buffer size, the font of the current logs.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/eventlog.h"
#include "guikit/control_id.h"
#include "guikit/tool_settings.h"
#include "monitor/log_view.h"
#include "monitor/monitor_settings.h"
#include "monitor/monitor_test_support.h"
#include "monitor/options_dialog.h"
#include "platform/clock.h"

namespace monitor {
namespace {

using guikit::FindControl;
using monitor_test::MonitorFixture;

// What the dialog shows when it opens, and what the test does in it.
struct DialogScript {
  // RunSettings calls look first, then act, then clicks the button; a null function is skipped.
  std::function<void(QWidget* dialog)> look;
  std::function<void(QWidget* dialog)> act;
  int button = 1;  // 1 OK, 2 Cancel
};

// Drives the real dialog: RunSettings plants a script for the next modal dialog, then sends the
// Settings command and lets the script play in it. Tests then read the stored keys through
// GetMonitorString and the running state through Client().
class OptionsDialogTest : public MonitorFixture {
 protected:
  // The chooser is global and one test's lambda captures that test's locals by reference, so it
  // must not outlive the test.
  void TearDown() override {
    SetFontChooser(nullptr);
    MonitorFixture::TearDown();
  }
  void RunSettings(const DialogScript& script) {
    bool ran = false;
    // Planted before the command, since the script has to act while the dialog is up, inside the
    // Command call below. The captures by reference hold because that call has returned before ran
    // is read.
    guikit::OnNextModal([&](QWidget* d) {
      ran = true;
      if (script.look) script.look(d);
      if (script.act) script.act(d);
      // Ends the dialog by control id, so a script needs no closing step of its own.
      FindControl<QPushButton>(d, script.button)->click();
    });
    ASSERT_TRUE(Command(CmSettings));
    // Without this a command that opened no dialog would skip every check in the script and still
    // pass.
    EXPECT_TRUE(ran);
  }
  static bool Has(const char* key) { return guikit::HasToolKey(kMonitorSection, key); }
};

TEST_F(OptionsDialogTest, WithNoIntervalTheBoxIsClearAndOkWritesTwoSeconds) {
  Start();
  // Timer id 0 stands for no timer running.
  EXPECT_EQ(Client()->TimerId(), 0);
  RunSettings({[](QWidget* d) {
                 EXPECT_EQ(d->windowTitle(), QStringLiteral("Monitor Settings"));
                 EXPECT_FALSE(FindControl<QCheckBox>(d, 100)->isChecked());
                 EXPECT_FALSE(FindControl<QLineEdit>(d, 110)->isEnabled());
                 EXPECT_FALSE(FindControl<QLabel>(d, 111)->isEnabled());
                 // The interval edit is filled even while disabled, so ticking the box and
                 // pressing OK is enough to write "2".
                 EXPECT_EQ(FindControl<QLineEdit>(d, 110)->text(), QStringLiteral("2"));
                 EXPECT_EQ(FindControl<QLineEdit>(d, 200)->text(), QStringLiteral("12"));
               },
               [](QWidget* d) {
                 FindControl<QCheckBox>(d, 100)->click();
                 EXPECT_TRUE(FindControl<QLineEdit>(d, 110)->isEnabled());
                 EXPECT_TRUE(FindControl<QLabel>(d, 111)->isEnabled());
               }});
  EXPECT_EQ(GetMonitorString("Interval"), "2");
  EXPECT_EQ(Client()->TimerId(), kRefreshTimerId);
  // The key holds seconds and the timer milliseconds: "2" gives 2000.
  EXPECT_EQ(Client()->TimerInterval(), 2000);
}

TEST_F(OptionsDialogTest, OkWritesAllFourKeysAndCancelNothing) {
  Start();
  // Cancel after changes: nothing is written, nothing changes.
  RunSettings({nullptr,
               [](QWidget* d) {
                 FindControl<QCheckBox>(d, 100)->click();
                 FindControl<QLineEdit>(d, 110)->setText("30");
                 FindControl<QLineEdit>(d, 200)->setText("4");
               },
               2});
  // Checks that the keys are absent, not just unchanged: nothing has written them since the start.
  for (const char* key : {"Interval", "BufferSize", "FontFace", "FontSize"}) EXPECT_FALSE(Has(key)) << key;
  EXPECT_EQ(Client()->TimerId(), 0);

  // OK untouched: all four keys as shown.
  std::string face;
  // The label goes away with the dialog, so its text is copied out for the comparison after OK.
  RunSettings({[&](QWidget* d) {
                 face = FindControl<QLabel>(d, 300)->text().toStdString();
                 EXPECT_TRUE(guikit::SaveScreenshot(d, "monitor_settings_dialog"));
               },
               nullptr});
  EXPECT_EQ(GetMonitorString("Interval"), "0");
  EXPECT_EQ(GetMonitorString("BufferSize"), "12");
  // The size is stored as a negative height in pixels, not in points.
  EXPECT_EQ(GetMonitorString("FontSize"), "-16");
  EXPECT_FALSE(GetMonitorString("FontFace").empty());
  // "face, points": -16 pixels at the screen's resolution.
  EXPECT_EQ(face.substr(0, face.find(',')), GetMonitorString("FontFace"));

  // Changed from 0 to 30: the timer starts at once; the box cleared writes
  // "0" whatever the edit holds, and the timer stops.
  RunSettings({nullptr, [](QWidget* d) {
                 // A click toggles the box. It was clear because the run before stored "0", so
                 // this one ticks it.
                 FindControl<QCheckBox>(d, 100)->click();
                 FindControl<QLineEdit>(d, 110)->setText("30");
                 FindControl<QLineEdit>(d, 200)->setText("abc");
               }});
  EXPECT_EQ(GetMonitorString("Interval"), "30");
  EXPECT_EQ(GetMonitorString("BufferSize"), "abc");  // written as typed
  EXPECT_EQ(Client()->TimerInterval(), 30000);
  EXPECT_EQ(Client()->BufferKB(), 1);                 // read as below 1
  // Opens on the stored 30 with the box ticked, so the single click in act clears it.
  RunSettings({[](QWidget* d) {
                 EXPECT_TRUE(FindControl<QCheckBox>(d, 100)->isChecked());
                 EXPECT_EQ(FindControl<QLineEdit>(d, 110)->text(), QStringLiteral("30"));
               },
               [](QWidget* d) { FindControl<QCheckBox>(d, 100)->click(); }});
  EXPECT_EQ(GetMonitorString("Interval"), "0");
  EXPECT_EQ(Client()->TimerId(), 0);
}

TEST_F(OptionsDialogTest, TheFontReachesTheOpenCurrentLogs) {
  // Both keys are stored before Start and before a log opens, so the views begin with this font
  // and not the default.
  ASSERT_TRUE(WriteMonitorString("FontFace", "Some Face"));
  ASSERT_TRUE(WriteMonitorString("FontSize", "-24"));
  tavrin_test::WriteTestFile(LogFilePath("s", platform::Now()), "a line\r\n");
  Start();
  ASSERT_TRUE(Command(CmSmtpLogView));
  auto* current = qobject_cast<TLogMDIChild*>(Client()->FixedView(CmSmtpLogView));
  // This test writes no such file; only the font of the view matters here. It is opened by path,
  // unlike the fixed view above, which the command opened.
  auto* dated = static_cast<TLogMDIChild*>(Client()->OpenFileView(home_ / "log/s000101.txt", "SMTP Log at y"));
  ASSERT_NE(current, nullptr);
  EXPECT_EQ(current->Log()->font().family(), QStringLiteral("Some Face"));
  // The sign is dropped on the way to the widget: "-24" gives 24 pixels.
  EXPECT_EQ(current->Log()->font().pixelSize(), 24);

  LogFontDesc offered;
  // Stands in for the font dialog: it records the font it was offered, changes it through the
  // reference and returns true to accept.
  SetFontChooser([&](QWidget*, LogFontDesc& font) {
    offered = font;
    // Face names are cut to 31 characters, which for this one leaves "A Face Name Longer Than
    // Thirty-", hyphen included.
    font.face = "A Face Name Longer Than Thirty-One Characters";
    font.height = -20;
    return true;
  });
  RunSettings({nullptr, [](QWidget* d) {
                 FindControl<QPushButton>(d, 310)->click();
                 // The label follows the choice at once, before OK, and shows the cut name. Its
                 // points depend on the dialog's own resolution.
                 EXPECT_EQ(FindControl<QLabel>(d, 300)->text(),
                           QString::fromStdString(FontDisplayText({"A Face Name Longer Than Thirty-", -20},
                                                                  d->logicalDpiY())));
               }});
  EXPECT_EQ(offered.face, "Some Face");
  EXPECT_EQ(offered.height, -24);
  EXPECT_EQ(GetMonitorString("FontFace"), "A Face Name Longer Than Thirty-");
  EXPECT_EQ(GetMonitorString("FontSize"), "-20");
  EXPECT_EQ(current->Log()->font().pixelSize(), 20);
  EXPECT_EQ(dated->Log()->font().pixelSize(), 24);  // other views keep theirs
}

TEST_F(OptionsDialogTest, TheFontDialogOffersFixedPitchFontsOnlyAndCancelChangesNothing) {
  Start();
  bool offered = false;
  QString shown;
  RunSettings({nullptr,
               [&](QWidget* d) {
                 shown = FindControl<QLabel>(d, 300)->text();
                 // No chooser is set here, so the button opens the real font dialog. Its script is
                 // planted from inside the settings dialog's script, because only then is the font
                 // dialog the next modal one.
                 guikit::OnNextModal([&](QWidget* fonts) {
                   auto* dialog = qobject_cast<QFontDialog*>(fonts);
                   ASSERT_NE(dialog, nullptr);
                   offered = dialog->testOption(QFontDialog::MonospacedFonts);
                   dialog->reject();
                 });
                 FindControl<QPushButton>(d, 310)->click();
                 // The click returns once the font dialog is rejected, so the label can be
                 // compared straight away.
                 EXPECT_EQ(FindControl<QLabel>(d, 300)->text(), shown);
               },
               2});
  // Stays false if the font dialog never appeared, so this also proves that its script ran.
  EXPECT_TRUE(offered);
  EXPECT_FALSE(Has("FontFace"));
}

// Points are the height times -72 over the resolution, rounded to the nearest: -13 at 96 dpi is
// 9.75 and shows 10, -16 at 120 dpi is 9.6 and shows 10, -11 at 96 dpi is 8.25 and shows 8. A
// positive height comes out negative.
TEST(FontDisplayTest, PointsFromTheHeight) {
  struct Case {
    int height;
    int dpi;
    const char* text;
  };
  const Case cases[] = {{-16, 96, "Mono, 12"}, {-13, 96, "Mono, 10"}, {-16, 120, "Mono, 10"},
                        {-11, 96, "Mono, 8"},  {16, 96, "Mono, -12"}};
  for (const Case& c : cases) EXPECT_EQ(FontDisplayText({"Mono", c.height}, c.dpi), c.text) << c.height;
}

}  // namespace
}  // namespace monitor
